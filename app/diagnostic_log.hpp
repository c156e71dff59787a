#pragma once

#include "base/result.hpp"

#include <ctime>
#include <string>

namespace snip {

// The folder of debug.log under the per-user data folder:
// <data home>/com.snipwright.desktop/logs.
std::string log_dir_in(const std::string &data_home);
// Full path of debug.log in `dir`; looks at nothing on disk.
std::string log_path_in(const std::string &dir);
// Appends "<HH:MM:SS.mmm> <message>\n" to debug.log in `dir`, creating
// folder and file as needed.
Status write_log(const std::string &dir, const std::string &message);

// "HH:MM:SS.mmm" of a local time and the nanoseconds of its second; the
// milliseconds are cut, not rounded.
std::string format_log_time(const std::tm &local, long nanoseconds);

// XDG data home: $XDG_DATA_HOME when absolute, else ~/.local/share.
Result<std::string> xdg_data_home();

} // namespace snip
