#pragma once

#include "base/result.hpp"

#include <string>

namespace snip::media {

// Where ffmpeg lies for an executable at `exe`: beside it, or beside the
// folder above when the executable sits in a folder named "deps".
Result<std::string> ffmpeg_path_for(const std::string &exe);

} // namespace snip::media
