/*
 * Runs a scripted child program through Command and checks what the runner reports about it.
 * spawn() gives a stream of events, read with next() until it is empty: output lines first, the
 * Exit last. run() gives the collected bytes of both streams and the exit code instead. Most
 * scripts are written into a fresh TempDir, which has to outlive the child. The tests on failure
 * and on kill also compare the process's resources before and after, so handles must be gone by
 * the time of the second count.
 */
#include "process/runner.hpp"
#include "support.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace snip;
using namespace snip::process;
using snip::test::TempDir;

namespace {

// Blocks until the stream ends, so the child has to finish or be killed, or this does not return.
// The extra next() checks that an ended stream stays ended.
std::vector<ChildEvent> all_events(ChildEvents &events) {
  std::vector<ChildEvent> out;
  while (auto e = events.next()) {
    out.push_back(std::move(*e));
  }
  EXPECT_FALSE(events.next().has_value()) << "nothing after the end";
  return out;
}

// In a script, a real line feed ends a command, while the two characters \n or \r stand for a byte
// the child prints. In C++ source that makes "out b\\n\n" one command that prints b and a line
// feed.
Command scripted(const TempDir &dir, const std::string &script) {
  test::write_file(dir / "script", script);
  return Command(FAKE_CHILD).arg(dir / "script");
}

// std::get throws on another kind of event, so a stderr line or an Exit in this place fails the
// test.
std::string stdout_of(const ChildEvent &e) {
  return std::get<StdoutLine>(e).bytes;
}

} // namespace

// A carriage return directly before a line feed does not cut: a\r\n stays one line. A lone one
// does, so x\ry gives "x\r" and then "y", the unended rest, which is delivered when the stream
// closes.
TEST(Runner, CutsLinesAtLineFeedsThenLoneCarriageReturns) {
  const struct {
    const char *script;
    std::vector<std::string> lines;
  } cases[] = {
      {"out a\\r\\nb\\n\n", {"a\r\n", "b\n"}},
      {"out x\\ry\n", {"x\r", "y"}},
      // Progress-style output: carriage returns cut while no line feed waits.
      {"out 1\\r2\\r\nsleep_ms 20\nout 3\\n\n", {"1\r", "2\r", "3\n"}},
  };
  for (const auto &c : cases) {
    const TempDir dir;
    auto spawned = scripted(dir, c.script).spawn();
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    const auto events = all_events(spawned->events);
    // One more than the lines, for the Exit. Fatal, because the loop indexes events by the number
    // of expected lines.
    ASSERT_EQ(events.size(), c.lines.size() + 1) << c.script;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(stdout_of(events[i]), c.lines[i]);
    }
    EXPECT_EQ(std::get<Exit>(events.back()).code, 0);
  }
}

TEST(Runner, ALongLineHasNoLengthLimit) {
  const TempDir dir;
  // More than a Linux pipe holds by default (64 KiB), so the line has to be put together from
  // several reads.
  const std::string big(100'000, 'z');
  auto spawned = scripted(dir, "out " + big + "\\n\n").spawn();
  ASSERT_TRUE(spawned.ok());
  const auto events = all_events(spawned->events);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(stdout_of(events[0]), big + "\n");
}

TEST(Runner, SilentChildGivesOnlyItsExit) {
  const TempDir dir;
  auto spawned = scripted(dir, "exit 3\n").spawn();
  ASSERT_TRUE(spawned.ok());
  const auto events = all_events(spawned->events);
  ASSERT_EQ(events.size(), 1U);
  const auto &exit = std::get<Exit>(events[0]);
  EXPECT_EQ(exit.code, 3);
  EXPECT_FALSE(exit.signal.has_value());
}

TEST(Runner, RunCollectsBothStreamsAsWritten) {
  const TempDir dir;
  auto out =
      scripted(dir, "out ok\\n\nerr e1\\re2\\n\nout no end\nexit 5\n").run();
  ASSERT_TRUE(out.ok());
  // No cutting shows here: the lone carriage return stays inside the stderr text, and "no end"
  // gets no line feed added.
  EXPECT_EQ(out->stdout_bytes, "ok\nno end");
  EXPECT_EQ(out->stderr_bytes, "e1\re2\n");
  EXPECT_EQ(out->exit_code, 5);
}

TEST(Runner, AProcessTheChildLeftBehindDoesNotHoldTheEndBack) {
  // A daemon started by the child inherits its pipes; the child's own
  // lines and exit still come, and the run ends when the child does.
  const TempDir dir;
  const std::string release = dir / "release";
  auto out = scripted(dir, "out before\\n\nleave_behind " + release +
                               "\nerr gone\nexit 4\n")
                 .run(std::chrono::seconds(20));
  // Written only after run() has returned, so the result cannot depend on it, and before the
  // checks, so that a failed one does not skip it.
  test::write_file(release, "");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "before\n");
  EXPECT_EQ(out->stderr_bytes, "gone");
  EXPECT_EQ(out->exit_code, 4);
}

TEST(Runner, ArgumentsReachTheChildUnchanged) {
  const TempDir dir;
  // Under this name the child gets no script argument; what it was given is read back from
  // args.txt beside it, one argument to a line. An empty argument shows as an empty line.
  std::filesystem::copy_file(FAKE_CHILD, dir / "ffmpeg");
  test::write_file(dir / "script", "");
  const std::vector<std::string> args = {
      "two words", "it's \"quoted\"", "$(touch pwned)", "; ls",
      "",          "n\xC3\xA4me"};
  auto out = Command(dir / "ffmpeg").args(args).run();
  ASSERT_TRUE(out.ok());
  std::string expected;
  for (const auto &a : args) {
    expected += a + "\n";
  }
  EXPECT_EQ(test::read_file(dir / "args.txt"), expected);
  // A relative path, so this looks in the working directory, where a shell expanding $(touch
  // pwned) would have left the file.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Runner, MissingExecutableFailsWithTheSystemMessage) {
  const TempDir dir;
  const auto before = test::ProcessResources::now();
  auto spawned = Command(dir / "ffmpeg").spawn();
  // The failure comes from spawn() itself, not as an Exit event later. run() has to give the same
  // text, and neither may leave a descriptor or child behind.
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error(), "No such file or directory (os error 2)");
  auto ran = Command(dir / "ffmpeg").arg("-i").run();
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(test::resources_back_to(before));
  EXPECT_TRUE(test::no_children());
}

TEST(Runner, KillEndsTheChildAndItIsReaped) {
  const TempDir dir;
  // ThreadSanitizer starts a thread of its own with the process's first
  // one; that thread is not ours to count.
  std::thread([] {}).join();
  const auto before = test::ProcessResources::now();
  {
    auto spawned = scripted(dir, "out started\\n\nhang\n").spawn();
    ASSERT_TRUE(spawned.ok());
    // Waiting for this line makes sure that the script is running before the kill.
    auto first = spawned->events.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(stdout_of(*first), "started\n");
    // Killed from another thread while this one waits for events.
    std::thread killer([child = std::move(spawned->child)]() mutable {
      EXPECT_TRUE(std::move(child).kill().ok());
    });
    const auto rest = all_events(spawned->events);
    killer.join();
    ASSERT_EQ(rest.size(), 1U);
    const auto &exit = std::get<Exit>(rest[0]);
    // A child ended by a signal has no exit code; 9 is SIGKILL.
    EXPECT_FALSE(exit.code.has_value());
    EXPECT_EQ(exit.signal, 9);
  }
  // Checked after the inner scope, when the events and the thread are gone and no longer count as
  // resources in use.
  EXPECT_TRUE(test::no_children());
  EXPECT_TRUE(test::resources_back_to(before));
}

TEST(Runner, KillAfterTheEndSucceedsAndChangesNothing) {
  const TempDir dir;
  auto spawned = scripted(dir, "exit 0\n").spawn();
  ASSERT_TRUE(spawned.ok());
  const auto events = all_events(spawned->events);
  EXPECT_EQ(std::get<Exit>(events.back()).code, 0);
  EXPECT_TRUE(std::move(spawned->child).kill().ok());
}

TEST(Runner, ReleasingTheHandleDoesNotStopTheChild) {
  const TempDir dir;
  // The pause keeps the child running while its handle is destroyed, so the line it prints comes
  // after the release.
  auto spawned = scripted(dir, "sleep_ms 100\nout still here\\n\n").spawn();
  ASSERT_TRUE(spawned.ok());
  { const Child dropped = std::move(spawned->child); }
  const auto events = all_events(spawned->events);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(stdout_of(events[0]), "still here\n");
  EXPECT_EQ(std::get<Exit>(events[1]).code, 0);
}

namespace {
// Peak resident size of this process, or -1 if the line is not there. substr(6) drops "VmHWM:";
// stol then skips the blanks and stops before the unit.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}
} // namespace

// gcc says __SANITIZE_ADDRESS__, clang __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

TEST(Runner, AFloodOfOutputKeepsMemoryFlat) {
  const TempDir dir;
  // Reset the peak so that only this run counts.
  test::write_file("/proc/self/clear_refs", "5");
  [[maybe_unused]] const long base = peak_rss_kib();
  const long long bytes = 1LL << 30;
  auto spawned =
      scripted(dir, "flood_err " + std::to_string(bytes) + " 65536\n").spawn();
  ASSERT_TRUE(spawned.ok());
  // Lines are counted and dropped, so memory stays flat only if the runner does not pile them up
  // either. The limit of 16 MiB is a 64th of the 1 GiB sent.
  long long seen = 0;
  while (auto e = spawned->events.next()) {
    if (const auto *line = std::get_if<StderrLine>(&*e)) {
      seen += static_cast<long long>(line->bytes.size());
    }
  }
  EXPECT_EQ(seen, bytes);
// AddressSanitizer's quarantine keeps freed memory resident.
#ifndef UNDER_ASAN
  EXPECT_LT(peak_rss_kib() - base, 16 * 1024) << "KiB above the start";
#endif
}
