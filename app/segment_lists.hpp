#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <string>

namespace snip {

// The segment list last made for each input file, kept in the program's
// data folder so that it can be offered back when the file is opened
// again. A list belongs to the file as it was: a file whose size or
// modification time changed gets none.

// <data home>/com.snipwright.desktop/segments
std::string segment_lists_in(const std::string &data_home);

// The kept list ({"segments": [...]}, as the cut list's JSON) for the
// file, or null when there is none for it as it is now.
Json recall_segments(const std::string &folder, const std::string &input);

// Keeps `segments` for the file as it is now; an empty list forgets it.
Status remember_segments(const std::string &folder, const std::string &input,
                         const Json &segments);

} // namespace snip
