#pragma once

#include "base/result.hpp"

#include <string>

namespace snip::media {

struct CaptureRequest {
  std::string path;
  double time_secs = 0;    // from the file's start
  std::string output_path; // .png or .jpg (.jpeg)
};

// The frame shown at the time (the one first shown at or before it) saved
// at full size, turned as the player shows it and with square pixels, as
// PNG or JPEG by the output's extension: written under a temporary name,
// then put in the output's place.
Status capture_frame(const std::string &ffmpeg, const CaptureRequest &request);

} // namespace snip::media
