#pragma once

#include "core/app_handle.hpp"
#include "core/result.hpp"

#include <ctime>
#include <string>

namespace snip {

// The folder of debug.log: <local data>/com.snipwright.desktop/logs.
Result<std::string> log_dir(const AppHandle &app);
// Full path of debug.log; looks at nothing on disk.
Result<std::string> get_log_path(const AppHandle &app);
// Appends "<HH:MM:SS.mmm> <message>\n", creating folder and file as needed.
Status write_log(const AppHandle &app, const std::string &message);

// "HH:MM:SS.mmm" of a local time and the nanoseconds of its second; the
// milliseconds are cut, not rounded.
std::string format_log_time(const std::tm &local, long nanoseconds);

// XDG data home: $XDG_DATA_HOME when absolute, else ~/.local/share.
Result<std::string> xdg_data_home();

} // namespace snip
