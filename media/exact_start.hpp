#pragma once

#include "media/trim.hpp"

#include <optional>
#include <string>

namespace snip::media {

// A clip that starts on the exact frame at the in point: the pictures from
// there to the first clean keyframe are encoded again, everything from
// that keyframe on is copied, and the two are joined in one file.

// Runs the exact start to its end, as trim_video does a copy (the caller has
// checked the range and claimed the slot).
Status trim_exact(const std::string &ffmpeg, TrimProcess &slot,
                  const TrimRequest &request, const ProgressSink &send);

} // namespace snip::media
