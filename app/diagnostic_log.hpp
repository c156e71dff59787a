#pragma once

#include "base/result.hpp"

#include <ctime>
#include <string>
#include <string_view>

namespace snip {

// The folder of debug.log under the per-user data folder:
// <data home>/com.snipwright.desktop/logs.
std::string log_dir_in(const std::string &data_home);
// Full path of debug.log in `dir`; looks at nothing on disk.
std::string log_path_in(const std::string &dir);
// Appends "<HH:MM:SS.mmm> <message>\n" to debug.log in `dir`, creating
// folder (0700) and file (0600) as needed. A line feed or carriage return
// in the message is written as "\n" or "\r", so one call is one line.
Status write_log(const std::string &dir, const std::string &message);

// The message with its line ends escaped.
std::string one_line(std::string_view message);

// "HH:MM:SS.mmm" of a local time and the nanoseconds of its second; the
// milliseconds are cut, not rounded.
std::string format_log_time(const std::tm &local, long nanoseconds);

// The per-user data folder: on Linux the XDG data home ($XDG_DATA_HOME
// when absolute, else ~/.local/share), on Windows %LOCALAPPDATA%.
Result<std::string> user_data_home();

} // namespace snip
