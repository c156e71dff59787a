#pragma once

#include "base/result.hpp"

#include <string>

namespace snip::media {

// Where ffmpeg lies for an executable at `exe`: beside it, or beside the
// folder above when the executable sits in a folder named "deps".
Result<std::string> ffmpeg_path_for(const std::string &exe);

// A path as FFmpeg must read it: always a file, so that a name such as
// "-x.mp4", "a:b.mp4" or "pipe:0" is not an option or a protocol.
inline std::string file_argument(const std::string &path) {
  return "file:" + path;
}

} // namespace snip::media
