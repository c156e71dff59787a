// Windows command lines: each argument quoted so that the system's parser
// gives it back unchanged. Built on both platforms; on Windows (under Wine
// here) each line also goes through CommandLineToArgvW.
#include "process/command_line.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "base/text_win32.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

using snip::process::quote_windows_argument;
using snip::process::windows_command_line;

TEST(WindowsCommandLine, EachArgumentComesBackExactly) {
  // Backslashes matter only where they run into a double quote. Two before an inner quote become
  // four, plus one to escape the quote: five. Two at the end of an argument with a space become
  // four, so that the closing quote still closes. `end\\` needs no quotes, so its two stay two.
  const struct {
    const char *arg, *quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\path\to\file.mp4)", R"(C:\path\to\file.mp4)"},
      {R"(C:\with space\)", R"("C:\with space\\")"},
      {R"(back\"quote)", R"("back\\\"quote")"},
      {R"(two\\"quotes)", R"("two\\\\\"quotes")"},
      {R"(end\\)", R"(end\\)"},
      {R"(a b\\)", R"("a b\\\\")"},
      {"n\xC3\xA4me \xE6\x97\xA5\xE6\x9C\xAC",
       "\"n\xC3\xA4me \xE6\x97\xA5\xE6\x9C\xAC\""},
      {"-x.mp4", "-x.mp4"},
      {"file:a&b|c^d<e>f%PATH%.mp4", "file:a&b|c^d<e>f%PATH%.mp4"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
  }
#ifdef _WIN32
  std::vector<std::string> args;
  for (const auto &c : cases) {
    args.emplace_back(c.arg);
  }
  // The program path has a space of its own, so it must be quoted as well. It comes back as
  // parsed[0], which shifts args[i] to parsed[i + 1].
  const std::string line =
      windows_command_line(R"(C:\Program Files\ffmpeg.exe)", args);
  int n = 0;
  wchar_t **parsed = CommandLineToArgvW(snip::to_wide(line).c_str(), &n);
  ASSERT_NE(parsed, nullptr);
  // Fatal on a mismatch, since the loop below indexes parsed by the size of args.
  ASSERT_EQ(n, static_cast<int>(args.size()) + 1) << line;
  EXPECT_EQ(snip::from_wide(parsed[0]), R"(C:\Program Files\ffmpeg.exe)");
  for (std::size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(snip::from_wide(parsed[i + 1]), args[i]) << line;
  }
  LocalFree(parsed);
#endif
}
