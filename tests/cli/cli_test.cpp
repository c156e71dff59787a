// snipwright-cli end to end, with the real ffmpeg beside it.

#include "base/json.hpp"
#include "base/text.hpp"
#include "media/generate.hpp"
#include "process/runner.hpp"
#include "support.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace snip;
using snip::process::Command;

namespace {

// Shares one folder and one three-second clip among the tests of the suite, as encoding it for
// each test would be slow. Files made by one test stay visible to the next, so each test needs its
// own names. At 25 frames a second, -g 25 puts key frames at most one second apart.
class Cli : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::make_video(path("clip.mp4"),
                     "-c:v libx264 -preset ultrafast -g 25 -c:a aac", 3,
                     "testsrc=size=320x240:rate=25");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string &name) { return *dir_ / name; }
  // A pointer, so that the folder is made and deleted by the suite's set-up and tear-down and not
  // during static initialisation and destruction.
  static test::TempDir *dir_;
};

test::TempDir *Cli::dir_ = nullptr;

// An empty code equals no number, so a run without an exit code fails any comparison with one.
struct CliRun {
  std::optional<int> code;
  std::string out, err;
};

// Blocks until the CLI has ended, so it suits only runs that end by themselves; start_cli is for
// those that a test must signal.
CliRun cli(const std::vector<std::string> &args) {
  auto r = Command(CLI_PATH).args(args).run();
  EXPECT_TRUE(r.ok());
  return {r->exit_code, r->stdout_bytes, r->stderr_bytes};
}

// The CLI started by hand: in `cwd`, its standard output on a pipe.
struct Started {
  // The caller has to reap this process with waitpid.
  pid_t pid = -1;
  // The caller has to close this, either directly or through read_all.
  int out = -1; // read end
};

// Forks by hand so that the test gets the process id to signal and can choose the working folder.
// The child changes folder before execv, so a relative CLI_PATH would be looked up from `cwd`.
Started start_cli(const std::vector<std::string> &args,
                  const std::string &cwd = ".") {
  std::vector<std::string> all = {CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of `all`, which must not grow or change from here on. All
  // of it is built before the fork, leaving the child only system calls to make.
  std::vector<char *> argv;
  for (auto &a : all) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  int fds[2];
  // Both ends close on exec, but the copy that dup2 puts on descriptor 1 does not inherit the
  // flag. The CLI thus holds the write end only as its standard output, and the reader sees the
  // end of the data once that is closed.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it never runs the exit handlers or flushes the buffers it
  // copied from the test process.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Returns when the last write end has closed, so it waits for a CLI that is still running. It
// closes `fd`, so it can be called only once for each run.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The process ids of `pid`'s children.
std::vector<pid_t> children_of(pid_t pid) {
  // Linux lists children per thread, under the thread that started them, so every thread of the
  // process has to be visited. With the error code, a process that has gone gives an empty list
  // and no exception.
  std::vector<pid_t> out;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto &t : std::filesystem::directory_iterator(task, ec)) {
    std::ifstream in(t.path() / "children");
    for (pid_t c = 0; in >> c;) {
      out.push_back(c);
    }
  }
  return out;
}

// A zombie counts as ended: it runs no more and only waits to be reaped by its parent.
bool gone_or_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return true;
  }
  // The line reads like "42 (name) Z 1", and the name may itself hold blanks and parentheses. The
  // state is therefore found two characters after the last ")".
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() &&
         line[close + 2] == 'Z';
}

Json trim_args(const std::string &in, const std::string &out, double end = 2) {
  return {{"inputPath", in},
          {"outputPath", out},
          {"startSecs", 0},
          {"endSecs", end},
          {"removeAudio", false}};
}

} // namespace
TEST_F(Cli, AnswersOnStdoutAndFailsOnStderr) {
  const Json probe_args = {{"filePath", path("clip.mp4")}};
  const auto probe = cli({"probe_video", dump_json(probe_args)});
  EXPECT_EQ(probe.code, 0);
  // Only the whole seconds are compared, as the fraction depends on how the streams were packed.
  EXPECT_EQ(probe.out.find(R"({"duration_secs":3.)"), 0U) << probe.out;
  EXPECT_NE(probe.out.find(R"("codec":"h264","width":320,"height":240,)"),
            std::string::npos)
      << probe.out;
  EXPECT_EQ(probe.out.back(), '\n');

  const auto trim =
      cli({"trim_video",
           dump_json(trim_args(path("clip.mp4"), path("cli-out.mp4")))});
  EXPECT_EQ(trim.code, 0) << trim.err;
  const auto lines = text::lines(trim.out);
  // Progress messages come first, one JSON object a line, and the command's own answer is last.
  // The final message is thus the last line but one.
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines.back(), "null");
  EXPECT_NE(lines[lines.size() - 2].find(R"("status":"done")"),
            std::string::npos);

  // Exit code 1 means the command was refused or failed, 2 that the command line itself could not
  // be used. In both cases standard output stays empty, so a script never takes an error for an
  // answer.
  const struct {
    std::vector<std::string> args;
    int code;
    const char *err;
  } failures[] = {
      {{"trim_video",
        R"({"inputPath":"/i","outputPath":"/o","startSecs":"1","endSecs":2,"removeAudio":false})"},
       1,
       "startSecs"},
      {{"trim_video",
        R"({"inputPath":"/i","outputPath":"/o","startSecs":3,"endSecs":2,"removeAudio":false})"},
       1,
       "End time must be after start time"},
      {{"cancel_trim"}, 1, "No trim process running"},
      {{"Probe_video", "{}"}, 1, "Unknown command: Probe_video"},
      {{"probe_video", "{not json"}, 2, "not valid JSON"},
      {{}, 2, "Usage: snipwright-cli"},
  };
  for (const auto &f : failures) {
    const auto r = cli(f.args);
    EXPECT_EQ(r.code, f.code) << r.err;
    EXPECT_NE(r.err.find(f.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const auto help = cli({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.find("Usage: snipwright-cli"), 0U);
}

TEST_F(Cli, ACutListFileCutsEachSegmentIntoItsFile) {
  const std::string folder = path("cuts");
  std::filesystem::create_directory(folder);
  const std::string list = path("cuts.csv");
  // The last one is a chapter-style clock time, as a CSV time.
  std::ofstream(list) << "start,end,label\n0,1,first\n0:00:01.5,2.5,\n";
  const Json args = {{"inputPath", path("clip.mp4")},
                     {"mode", "separate"},
                     {"outputFolder", folder},
                     {"removeAudio", false}};
  const auto run =
      cli({"export_segments", "--segments", list, dump_json(args)});
  EXPECT_EQ(run.code, 0) << run.err;
  const auto lines = text::lines(run.out);
  ASSERT_GE(lines.size(), 2U);
  const Json done = Json::parse(lines[lines.size() - 2]);
  EXPECT_EQ(done.at("status"), "done");
  // A name is built from the input's name, the segment's number and its label. The second segment
  // has no label, so nothing follows its number.
  EXPECT_EQ(done.at("outputs"), Json::array({folder + "/clip-1-first.mp4",
                                             folder + "/clip-2.mp4"}));
  EXPECT_TRUE(std::filesystem::exists(folder + "/clip-2.mp4"));

  // A bad line is named, and nothing runs.
  std::ofstream(list) << "0,1\n2,x\n";
  // The first line is good, so the message has to count lines to name the second.
  const auto bad =
      cli({"export_segments", "--segments", list, dump_json(args)});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("Line 2: \"x\" is not a time"), std::string::npos)
      << bad.err;
  // The option does not belong to this command, which makes it a usage error with code 2.
  const auto misplaced = cli({"trim_video", "--segments", list, "{}"});
  EXPECT_EQ(misplaced.code, 2);
}

// One cut list over two files and one that is not there: each progress
// line names its input, the last lists what was written and what failed.
TEST_F(Cli, ABatchOverACutListFileNamesEachInput) {
  const std::string folder = path("batch");
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(path("clip.mp4"), path("second.mp4"),
                             std::filesystem::copy_options::skip_existing);
  const std::string list = path("batch.csv");
  // The clip lasts three seconds, so the segment from 2 to 9 is cut short at its end. That gives
  // one note for each of the two readable inputs.
  std::ofstream(list) << "0,1,a\n2,9,\n";
  const Json args = {
      {"inputPaths",
       {path("clip.mp4"), path("missing.mp4"), path("second.mp4")}},
      {"mode", "separate"},
      {"outputFolder", folder}};
  const auto run = cli({"export_batch", "--segments", list, dump_json(args)});
  // One failed input does not fail the batch; it is only reported in "failed".
  EXPECT_EQ(run.code, 0) << run.err;
  const auto lines = text::lines(run.out);
  ASSERT_GE(lines.size(), 2U);
  // Stops before the last two lines, the final message and the answer. Inputs count from 1, and
  // the missing file, number 2, never gets a progress line.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    const Json m = Json::parse(lines[i]);
    EXPECT_TRUE(m.at("input") == 1 || m.at("input") == 3) << lines[i];
  }
  const Json done = Json::parse(lines[lines.size() - 2]);
  EXPECT_EQ(done.at("status"), "done");
  // Two readable inputs times two segments.
  EXPECT_EQ(done.at("outputs").size(), 4U);
  ASSERT_EQ(done.at("failed").size(), 1U);
  EXPECT_EQ(done.at("failed")[0].at("inputPath"), path("missing.mp4"));
  EXPECT_EQ(done.at("notes").size(), 2U) << "the second segment clipped";
}

TEST_F(Cli, EveryStoppingSignalCancelsTheTrim) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // FFmpeg blocks reading a FIFO, so the trim runs until cancelled.
    const std::string fifo = path("input.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = path("cancelled.mkv");
    const auto run =
        start_cli({"trim_video", dump_json(trim_args(fifo, out, 5))});
    // Opening the FIFO for writing returns once FFmpeg has opened it.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    // The writer stays open until the CLI has been reaped. Closing it sooner would give FFmpeg the
    // end of its input, and the trim could end without the signal.
    ASSERT_GE(writer, 0);
    int status = 0;
    ::kill(run.pid, sig);
    ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
    ::close(writer);
    // Read only after the CLI has ended, which works because these few lines fit in the pipe's
    // buffer; a larger output would block the CLI and waitpid with it.
    const std::string printed = read_all(run.out);
    ::unlink(fifo.c_str());
    // The CLI has to catch the signal and exit by itself; dying from it would fail here.
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    // A run that ended with "error" tells scripts so.
    EXPECT_EQ(WEXITSTATUS(status), 1) << sig;
    // Nothing half-written is left.
    EXPECT_FALSE(std::filesystem::exists(out));
    // The whole output is compared, so a second message would fail too. No data ever went into the
    // FIFO, hence the zero progress and time.
    EXPECT_EQ(
        printed,
        R"({"status":"error","progress":0.0,"speed":"","out_time_secs":0.0,)"
        R"("error":"ffmpeg exited with code None","output_path":null})"
        "\nnull\n")
        << sig;
  }
  EXPECT_TRUE(test::no_children());
}

TEST_F(Cli, AStopSignalAtAnyMomentAfterTheStartIsNeverLost) {
  // From the moment the CLI runs to well after the trim was dispatched: a
  // stop either ends the CLI before it set up its signals, or cancels the
  // trim; it never lets the clip be written.
  // The input is a FIFO nobody writes: the trim cannot end on its own
  // before the stop, however fast it starts and however late the stop
  // comes on a busy machine.
  const test::TempDir folder;
  const std::string out = folder / "never.mp4";
  const std::string fifo = path("never-written.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int i = 0; i < 50; ++i) {
    const auto run =
        start_cli({"trim_video", dump_json(trim_args(fifo, out, 3))});
    // The 50 waits spread evenly from 0 to 40 ms: run 1 waits 816 microseconds and run 49 waits
    // 40000.
    std::this_thread::sleep_for(std::chrono::microseconds(i * 40'000 / 49));
    ::kill(run.pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
    const std::string printed = read_all(run.out);
    EXPECT_EQ(printed.find(R"("status":"done")"), std::string::npos)
        << "signal after " << i * 40 / 49 << " ms: " << printed;
    EXPECT_FALSE(std::filesystem::exists(out)) << i;
    // Death by the signal is accepted, since the stop may come before the handlers are set up.
    // Only a successful exit is wrong.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  }
  ::unlink(fifo.c_str());
  // The FIFO lies in the suite's folder, so this one must be empty; that rules out temporary files
  // as well as the clip.
  EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{});
  EXPECT_TRUE(test::no_children());
}

TEST_F(Cli, AStopAtARandomMomentOfATrimOfARealFileIsNeverLost) {
  // A trim that reads a file runs to its end unless the stop reaches it,
  // however early the stop comes: even before the trim's task has claimed
  // the slot. The clip is a few hundred megabytes, longer to copy than the
  // stops are late. SNIP_STOP_RUNS sets the count (200 for the long run).
  const std::string big = path("big.mkv");
  // A raw yuv420p frame of this size takes 1280 * 720 * 1.5 = 1382400 bytes, so 200 frames come to
  // about 276 MB.
  test::make_video(big, "-c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le", 8,
                   "testsrc2=size=1280x720:rate=25");
  const char *runs_text = std::getenv("SNIP_STOP_RUNS");
  const int runs = runs_text != nullptr ? std::atoi(runs_text) : 30;
  // The stops sweep the first 40 ms evenly, from a random phase.
  std::mt19937 random(std::random_device{}());
  // In microseconds: 30 runs give steps of 1333, 200 runs give 200. The count divides here, so it
  // must be at least 1.
  const int step = 40'000 / runs;
  // The phase is at most one step, so different test runs probe different moments while the
  // spacing stays even.
  const int phase = std::uniform_int_distribution<int>(0, step)(random);
  const test::TempDir folder;
  const std::string out = folder / "never.mkv";
  for (int i = 0; i < runs; ++i) {
    const int after = phase + i * step;
    const auto run =
        start_cli({"trim_video", dump_json(trim_args(big, out, 7.5))});
    std::this_thread::sleep_for(std::chrono::microseconds(after));
    ::kill(run.pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
    const std::string printed = read_all(run.out);
    EXPECT_EQ(printed.find(R"("status":"done")"), std::string::npos)
        << "stopped after " << after << " us: " << printed;
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  }
  EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{});
  EXPECT_TRUE(test::no_children());
}

TEST_F(Cli, FfmpegDiesWithTheCliHoweverItEnds) {
  const std::string fifo = path("held.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto run = start_cli(
      {"trim_video", dump_json(trim_args(fifo, path("never.mkv"), 5))});
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The FIFO could be opened for writing only because FFmpeg had opened it for reading, so the
  // child surely exists by now.
  const auto ffmpeg = children_of(run.pid);
  ASSERT_EQ(ffmpeg.size(), 1U);
  ::kill(run.pid, SIGKILL);
  // SIGKILL cannot be caught, so no clean-up code in the CLI can be what ends FFmpeg.
  int status = 0;
  ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
  const auto killed = std::chrono::steady_clock::now();
  // FFmpeg is the CLI's child and not this process's, so its end is polled for up to a second. The
  // writer is still open, so FFmpeg cannot have ended for want of input.
  while (!gone_or_zombie(ffmpeg[0]) &&
         std::chrono::steady_clock::now() - killed < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone_or_zombie(ffmpeg[0])) << "FFmpeg outlived the CLI";
  ::close(writer);
  ::close(run.out);
  ::unlink(fifo.c_str());
}

TEST_F(Cli, AClosedStandardOutputDoesNotKillTheCli) {
  const std::string out = path("unread.mp4");
  const auto run =
      start_cli({"trim_video", dump_json(trim_args(path("clip.mp4"), out))});
  ::close(run.out); // the reader goes away before the first message
  int status = 0;
  ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
  // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the answer could not be printed";
  EXPECT_TRUE(std::filesystem::exists(out)) << "the trim ran to its end";
  EXPECT_TRUE(test::no_children());
}

// An input that cannot be read is found only once the trim runs, so the error arrives as a message
// on standard output, followed by the usual answer. Refused arguments go to standard error
// instead.
TEST_F(Cli, AFailedRunExitsWithOne) {
  const auto r = cli(
      {"trim_video", dump_json(trim_args(path("missing.mp4"), path("x.mp4")))});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find(R"("status":"error")"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("null\n")) << r.out;
}

TEST_F(Cli, NamesThatLookLikeOptionsOrProtocolsAreFiles) {
  // The CLI runs inside this folder so that the bare names reach it; a full path would start with
  // "/" and hide the dash or the "pipe:" prefix.
  const test::TempDir work;
  std::filesystem::copy_file(path("clip.mp4"), work / "-in.mp4");
  std::filesystem::copy_file(path("clip.mp4"), work / "pipe:0");
  for (const auto &[in, out] : std::vector<std::pair<std::string, std::string>>{
           {"-in.mp4", "-out.mp4"}, {"pipe:0", "a:b.mp4"}}) {
    const auto probe = start_cli(
        {"probe_video", dump_json(Json{{"filePath", in}})}, work.path());
    // The output is drained before waitpid, so its length cannot block the CLI.
    const std::string probed = read_all(probe.out);
    int status = 0;
    ASSERT_EQ(::waitpid(probe.pid, &status, 0), probe.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << in;
    EXPECT_NE(probed.find(R"("file_name":)" + Json(in).dump()),
              std::string::npos)
        << probed;
    // The copy, and the exact start and end, whose steps read and write
    // in process as well as through FFmpeg.
    for (const char *exact : {"", "exactStart", "exactEnd"}) {
      Json args = trim_args(in, out);
      // Lies between the key frames at 0 and 1 second, so a plain copy and an exact start have
      // different work to do.
      args["startSecs"] = 0.5;
      // The empty name stands for the plain copy, with neither option set.
      if (*exact != 0) {
        args[exact] = true;
      }
      const auto trim = start_cli({"trim_video", dump_json(args)}, work.path());
      const std::string printed = read_all(trim.out);
      ASSERT_EQ(::waitpid(trim.pid, &status, 0), trim.pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
      EXPECT_NE(printed.find(R"("status":"done")"), std::string::npos)
          << printed;
      EXPECT_GT(std::filesystem::file_size(work / out), 1000U) << out;
      // Removed so that the next variant has to write the file itself and cannot pass on this one.
      std::filesystem::remove(work / out);
    }
  }
}
