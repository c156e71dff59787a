#include "process/command_line.hpp"

namespace snip::process {

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() &&
      arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and
    // the quote itself is escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, too.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(const std::string &program,
                                 const std::vector<std::string> &args) {
  // The program name is read by other rules (no backslash escapes); a path
  // holds no quotes, so quoting it whole is enough.
  std::string line = "\"" + program + "\"";
  for (const std::string &a : args) {
    line += ' ';
    line += quote_windows_argument(a);
  }
  return line;
}

} // namespace snip::process
