#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <string>

namespace snip {

// The page's choices kept between runs (how to cut, say), as one JSON
// object in a small file in the program's data folder. The page owns the
// keys; the core only keeps the object whole.

// <data home>/com.snipwright.desktop/settings.json
std::string settings_file_in(const std::string &data_home);

// What was saved: an empty object when nothing was, or when the file is
// unreadable or holds anything but an object.
Json read_settings(const std::string &file);

// Replaces what was saved; refuses anything but an object, and one whose
// text exceeds kMaxSettingsBytes.
Status save_settings(const std::string &file, const Json &settings);

inline constexpr std::size_t kMaxSettingsBytes = std::size_t{64} * 1024;

} // namespace snip
