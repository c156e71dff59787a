#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace snip::process {

// One argument quoted for a Windows command line, so that
// CommandLineToArgvW (and the C runtime's own parser) gives it back
// exactly: spaces, tabs, quotes, backslashes before a quote or the end,
// and the empty argument. Works on UTF-8 bytes; the caller converts the
// whole line to UTF-16.
std::string quote_windows_argument(std::string_view arg);

// The program and its arguments as one command line.
std::string windows_command_line(const std::string &program,
                                 const std::vector<std::string> &args);

} // namespace snip::process
