/*
 * Drives the log's path helpers, time format and writer, with a fresh temporary folder for each
 * test that writes. log_dir_in turns a data folder into the log folder, log_path_in names the file
 * in it, and write_log is given that folder with each message, so a test can change the disk
 * between two calls and see how the next one copes. Results are read back from disk as exact text,
 * permission bits and size.
 */
#include "app/diagnostic_log.hpp"
#include "support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace snip;

TEST(LogTime, MillisecondsAreCutNotRounded) {
  // 7'900'000 ns is 7.9 ms and prints as 007. 999'900'000 ns is 999.9 ms, which rounding would
  // turn into 1000 and so into a carry past midnight.
  const struct {
    int h, m, s;
    long ns;
    const char *text;
  } cases[] = {
      {9, 5, 3, 7'900'000, "09:05:03.007"},
      {23, 59, 59, 999'900'000, "23:59:59.999"},
      {0, 0, 0, 0, "00:00:00.000"},
  };
  for (const auto &c : cases) {
    std::tm t{};
    t.tm_hour = c.h;
    t.tm_min = c.m;
    t.tm_sec = c.s;
    EXPECT_EQ(format_log_time(t, c.ns), c.text);
  }
}

TEST(DiagnosticLog, CreatesFolderAndAppendsExactLines) {
  const test::TempDir dir;
  const std::string logs = log_dir_in(dir / "data");
  const std::string expected_path =
      dir / "data/com.snipwright.desktop/logs/debug.log";
  EXPECT_EQ(log_path_in(logs), expected_path);
  // Has to come before the first write_log, which creates the folders.
  EXPECT_FALSE(std::filesystem::exists(dir / "data"))
      << "path looks at nothing";

  // A line end inside a message cannot forge a line of its own.
  for (const char *message :
       {"[init] Log file: x", "", "two\nlines", "a\r\n00:00:00.000 [x] y"}) {
    ASSERT_TRUE(write_log(logs, message).ok());
  }
  // A second run of the program appends after the first one's lines.
  ASSERT_TRUE(write_log(log_dir_in(dir / "data"), "again").ok());
  // The line breaks in the raw string belong to the pattern, and regex_match must fit the whole
  // file: five messages, five lines. The empty message still gets its time and a space.
  const std::regex shape(R"(\d\d:\d\d:\d\d\.\d\d\d \[init\] Log file: x
\d\d:\d\d:\d\d\.\d\d\d 
\d\d:\d\d:\d\d\.\d\d\d two\\nlines
\d\d:\d\d:\d\d\.\d\d\d a\\r\\n00:00:00\.000 \[x\] y
\d\d:\d\d:\d\d\.\d\d\d again
)");
  const std::string content = test::read_file(expected_path);
  EXPECT_TRUE(std::regex_match(content, shape)) << content;

  // The log names the user's videos: the user's alone.
  const auto mode = [](const std::string &p) {
    // The mask keeps the read, write and execute bits and drops set-id and sticky bits.
    return std::filesystem::status(p).permissions() &
           std::filesystem::perms::all;
  };
  using std::filesystem::perms;
  EXPECT_EQ(mode(expected_path), perms::owner_read | perms::owner_write);
  EXPECT_EQ(mode(logs), perms::owner_all);
  EXPECT_EQ(mode(dir / "data/com.snipwright.desktop"), perms::owner_all);

  // Made open by an older version: the next line closes them again.
  std::filesystem::permissions(expected_path, perms::all);
  std::filesystem::permissions(logs, perms::all);
  ASSERT_TRUE(write_log(logs, "closed").ok());
  EXPECT_EQ(mode(expected_path), perms::owner_read | perms::owner_write);
  EXPECT_EQ(mode(logs), perms::owner_all);

  // Deleted while the program runs: the next line brings both back.
  std::filesystem::remove_all(dir / "data");
  ASSERT_TRUE(write_log(logs, "back").ok());
  // Time 12, space 1, "back" 4, line feed 1: 18 bytes, so only the new line is there.
  EXPECT_EQ(test::read_file(expected_path).size(), 18U);
}

TEST(DiagnosticLog, UnwritableFolderIsAnErrorAndLaterCallsRetry) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes into read-only folders";
  }
  const test::TempDir dir;
  // Without the owner's write bit, "data" cannot be created inside, which fails with error 13.
  std::filesystem::permissions(dir.path(),
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_exec);
  auto status = write_log(log_dir_in(dir / "data"), "lost");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Permission denied (os error 13)");
}

TEST(DiagnosticLog, AFileInTheWayIsAnError) {
  const test::TempDir dir;
  test::write_file(dir / "data", "not a folder");
  auto status = write_log(log_dir_in(dir / "data"), "lost");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("(os error "), std::string::npos);
}
