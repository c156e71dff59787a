#pragma once

#include "base/result.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace snip {

// The folders trims have written to, kept in a small file in the program's
// data folder so that a temporary clip left by a killed run can be found
// again without ever scanning the disk.

// <data home>/com.snipwright.desktop/output-folders
std::string output_folders_file_in(const std::string &data_home);

// Adds the folder of `output` to the list (the newest last, at most
// kMaxOutputFolders kept).
Status remember_output_folder(const std::string &list_file,
                              const std::string &output);

// Removes the temporary clips (".snipwright-*") left over in the listed
// folders: those no live process holds, and where that cannot be told
// (Windows), those older than `age` (a running trim writes to its file, so
// none it owns is that old). Answers the paths removed.
std::vector<std::string> sweep_stale_clips(const std::string &list_file,
                                           std::chrono::seconds age);

inline constexpr std::size_t kMaxOutputFolders = 64;
inline constexpr std::chrono::hours kStaleClipAge{24};

} // namespace snip
