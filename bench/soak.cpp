// Soak: many trims through the core, every other one cancelled at a random
// moment (the starting window included); the process's descriptors,
// threads, children and resident memory must come back to where they were,
// and the output folder must hold nothing but the clip.
// Usage: soak BUILD_DIR [COUNT]   (default 1000)

#include "app/command_table.hpp"
#include "process/runner.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace snip;

namespace {

// One snapshot of the process, taken before and after the measured trims so that main can compare
// the two.
struct Figures {
  std::size_t fds = 0;
  std::size_t threads = 0;
  bool children = false;
  long rss_kib = 0;
};

// On /proc/self/fd the iterator's own open descriptor is in the count. It is there in both
// snapshots, so it cancels out in the comparison.
std::size_t count(const char *dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir)) {
    ++n;
  }
  return n;
}

Figures now() {
  Figures f;
  f.fds = count("/proc/self/fd");
  f.threads = count("/proc/self/task");
  siginfo_t info{};
  // waitid fails with ECHILD when there is no child at all, running or ended. WNOHANG keeps it
  // from blocking on a running child, and WNOWAIT leaves an ended one unreaped, so that looking
  // changes nothing.
  f.children = !(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
                 errno == ECHILD);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) {
      // For "VmRSS:     5120 kB", substr(6) drops the label, and stol skips the blanks and stops
      // at " kB", giving 5120.
      f.rss_kib = std::stol(line.substr(6));
    }
  }
  return f;
}

// A task thread that has answered may still be on its way out: the
// figures once only the main thread is left (or a second has passed).
Figures settled() {
  // Threads that outstay the wait are left in the figures returned, so they show up in the
  // comparison instead of hanging the program.
  Figures f = now();
  for (int i = 0; i < 100 && f.threads != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    f = now();
  }
  return f;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: soak BUILD_DIR [COUNT]\n");
    return 2;
  }
  const std::string build = argv[1];
  const int total = argc > 2 ? std::stoi(argv[2]) : 1000;
  // The process id keeps two soaks running at once out of each other's folder.
  const fs::path work =
      fs::temp_directory_path() / ("snip-soak-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string clip = work / "clip.mkv";
  // A clip of 4 seconds at 25 frames a second with a keyframe at least every 25 frames, so the
  // trims' range of 0.5 to 3.5 lies well inside it.
  auto made = process::Command(build + "/ffmpeg")
                  .args({"-v",        "error",   "-f",
                         "lavfi",     "-i",      "testsrc=size=320x240:rate=25",
                         "-f",        "lavfi",   "-i",
                         "sine",      "-t",      "4",
                         "-c:v",      "libx264", "-preset",
                         "ultrafast", "-g",      "25",
                         "-c:a",      "aac",     clip})
                  .run();
  if (!made || made->exit_code != 0) {
    std::fprintf(stderr, "cannot make the test clip\n");
    return 1;
  }

  // The message callback holds references to both counters, so they are declared before the table
  // and outlive it. They are atomic because messages may come from a task's thread.
  std::atomic<int> done = 0;
  std::atomic<int> errors = 0;
  auto tasks = std::make_shared<TaskRunner>();
  const CommandTable table(
      make_context(build + "/soak", (work / "data").string(),
                   [&](std::uint64_t, const Json &message) {
                     // A message with another status, or with none, adds to neither counter, so
                     // progress messages are not counted.
                     const std::string status = message.value("status", "");
                     done += status == "done" ? 1 : 0;
                     errors += status == "error" ? 1 : 0;
                     return true;
                   }),
      tasks);
  const Json args = {{"inputPath", clip},
                     {"outputPath", (work / "out.mkv").string()},
                     {"startSecs", 0.5},
                     {"endSecs", 3.5},
                     {"removeAudio", false}};
  // The fixed seed gives the same sequence of delays on each run of the program; how they fall
  // against FFmpeg's progress still varies.
  std::mt19937 random(42);
  // One trim from call to rest; gives whether its reply was a value rather than an error. The
  // reply callback refers to the promise on this frame, so run must not return before the answer
  // has come.
  const auto run = [&](int i) {
    std::promise<Reply> answer;
    table.dispatch(Call{"trim_video", args, 1},
                   [&](Reply r) { answer.set_value(std::move(r)); });
    // Odd runs are the cancelled ones: 500 of the default 1000, and 10 of the 20 warm-up runs.
    if (i % 2 == 1) {
      // Anywhere from before FFmpeg starts to after it ends.
      std::this_thread::sleep_for(std::chrono::microseconds(
          std::uniform_int_distribution<int>(0, 40'000)(random)));
      // The trim may have ended by now, so the reply to the cancel tells nothing about the soak
      // and is ignored.
      table.dispatch(Call{"cancel_trim", Json::object(), std::nullopt},
                     [](const Reply &) {});
    }
    const Reply r = answer.get_future().get();
    // The answer can come while tasks are still finishing, the cancel's among them. Waiting here
    // keeps one run's cancel from reaching the next run's trim.
    tasks->wait_idle();
    return r.ok();
  };

  for (int i = 0; i < 20; ++i) { // warm up the allocator and the loader
    run(i);
  }
  const Figures before = settled();
  const auto start = std::chrono::steady_clock::now();
  int refused = 0;
  // The warm-up runs have counted too; without the reset, done + errors would exceed total.
  done = 0;
  errors = 0;
  for (int i = 0; i < total; ++i) {
    if (!run(i)) {
      ++refused;
    }
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const Figures after = settled();
  std::size_t leftovers = 0;
  for (const auto &e : fs::directory_iterator(work)) {
    const auto name = e.path().filename().string();
    // Each comparison result adds 0 or 1. The names left out are the input, the output that each
    // run writes again, and the folder given to make_context.
    leftovers += name != "clip.mkv" && name != "out.mkv" && name != "data";
  }
  fs::remove_all(work);

  std::printf("%d trims in %.1f s: %d done, %d ended in error (cancelled or "
              "not), %d refused\n",
              total, secs, done.load(), errors.load(), refused);
  std::printf("%-18s %8s %8s\n", "", "before", "after");
  std::printf("%-18s %8zu %8zu\n", "open descriptors", before.fds, after.fds);
  std::printf("%-18s %8zu %8zu\n", "threads", before.threads, after.threads);
  std::printf("%-18s %8s %8s\n", "children", before.children ? "yes" : "none",
              after.children ? "yes" : "none");
  std::printf("%-18s %7ldK %7ldK\n", "resident memory", before.rss_kib,
              after.rss_kib);
  std::printf("%-18s %8zu\n", "files left behind", leftovers);
  // Descriptors and threads must match exactly, while resident memory may grow by less than 4096
  // KiB, or shrink. The last term wants one final message per trim on balance: 1000 trims with 620
  // done and 380 errors pass, 620 and 379 do not.
  const bool flat = after.fds == before.fds &&
                    after.threads == before.threads && !after.children &&
                    after.rss_kib - before.rss_kib < 4096 && leftovers == 0 &&
                    refused == 0 && done + errors == total;
  std::printf("%s\n", flat ? "flat" : "NOT FLAT");
  return flat ? 0 : 1;
}
