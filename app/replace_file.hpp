#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace snip {

// Puts `contents` in the file at `path`, making its folder: written beside
// and renamed over, so a crash never leaves half a file.
Status replace_file(const std::string &path, std::string_view contents);

} // namespace snip
