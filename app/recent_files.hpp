#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <string>
#include <vector>

// The videos opened last, newest first, kept between runs for File > Open
// Recent.
namespace snip {

inline constexpr std::size_t kRecentFiles = 10;

// <data home>/com.snipwright.desktop/recent.json
std::string recent_files_in(const std::string &data_home);

// The list as kept; empty when there is none or the file is damaged.
std::vector<std::string> read_recent(const std::string &file);

// The list with `path` first and only once, cut to kRecentFiles, and kept.
Result<std::vector<std::string>> add_recent(const std::string &file,
                                            const std::string &path);

} // namespace snip
