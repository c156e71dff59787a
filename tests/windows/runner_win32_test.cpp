// The runner on Windows, against the fake child built for Windows, under
// Wine here: arguments, lines, exit codes, a kill, a missing program.
#include "process/runner.hpp"
#include "windows/folder.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace snip;
using namespace snip::process;

using namespace snip::wintest;

namespace {

std::string fake_child() { return built(FAKE_CHILD); }

// Drains the stream until next() comes back empty, so it returns only once the events have ended.
std::vector<ChildEvent> all_events(ChildEvents &events) {
  std::vector<ChildEvent> out;
  while (auto e = events.next()) {
    out.push_back(std::move(*e));
  }
  return out;
}

} // namespace

TEST(WindowsRunner, ArgumentsReachTheChildUnchanged) {
  const Folder dir;
  // No script path is passed here, because it would show up among the arguments being compared.
  // The script lies beside the copied program instead, and args.txt is read from that same folder.
  fs::copy_file(fake_child(), path_from_utf8(dir / "ffmpeg.exe"));
  write(dir / "script", "");
  // Each entry strains the quoting differently: a space, inner quotes, a last backslash that would
  // escape a closing quote put after it, shell characters, an empty string and non-ASCII UTF-8.
  const std::vector<std::string> args = {
      "two words",
      "it's \"quoted\"",
      R"(C:\trailing\)",
      "a&b|c",
      "",
      "n\xC3\xA4me \xE6\x97\xA5\xE6\x9C\xAC"};
  auto out = Command(dir / "ffmpeg.exe").args(args).run();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  std::string expected;
  // One line per argument, so the empty one must appear as a bare newline, and a split "two words"
  // would add a line.
  for (const auto &a : args) {
    expected += a + "\n";
  }
  EXPECT_EQ(read(dir / "args.txt"), expected);
}

TEST(WindowsRunner, StreamsAndTheExitCodeComeBackAsWritten) {
  const Folder dir;
  // The doubled backslashes put a literal \n or \r in the script for the child to decode, while a
  // real newline ends a script line. "three" has no decoded newline after it, so the next output
  // joins it as "three50%".
  write(dir / "script",
        "out one\\ntwo\\r\\nthree\nerr oops\\n\nout 50%\\rdone\\n\nexit 3\n");
  auto out = Command(fake_child()).arg(dir / "script").run();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->exit_code, 3);
  // As on Linux: the bytes as the child wrote them, no line ends added.
  EXPECT_EQ(out->stdout_bytes, "one\ntwo\r\nthree50%\rdone\n");
  EXPECT_EQ(out->stderr_bytes, "oops\n");
}

TEST(WindowsRunner, KillEndsTheChildWithExitCodeOne) {
  const Folder dir;
  write(dir / "script", "out started\\n\nhang\n");
  auto spawned = Command(fake_child()).arg(dir / "script").spawn();
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  // Waiting for this line makes sure the child is running before the kill.
  auto first = spawned->events.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<StdoutLine>(*first).bytes, "started\n");
  std::thread killer([child = std::move(spawned->child)]() mutable {
    EXPECT_TRUE(std::move(child).kill().ok());
  });
  const auto rest = all_events(spawned->events);
  killer.join();
  // The first line is already taken and the hanging child writes no more, so only the exit is
  // left.
  ASSERT_EQ(rest.size(), 1U);
  EXPECT_EQ(std::get<Exit>(rest[0]).code, 1);
}

TEST(WindowsRunner, AMissingProgramFailsWithTheSystemMessage) {
  const Folder dir;
  auto spawned = Command(dir / "ffmpeg.exe").spawn();
  ASSERT_FALSE(spawned.ok());
  // Error 2 is the Windows code for a file not found; the fresh folder holds no ffmpeg.exe.
  EXPECT_NE(spawned.error().find("(os error 2)"), std::string::npos)
      << spawned.error();
}
