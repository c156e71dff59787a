#pragma once

#include "base/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

struct KeyframeList {
  // Seconds from the start of the file, sorted, each once.
  std::vector<double> times;
  // Set when the file could be read only in part: `times` holds what came
  // before the damage.
  std::optional<std::string> error;
};

// Fraction of the file read, for a pass that reads the packets.
using ReadProgress = std::function<void(double fraction)>;

// The keyframes of the video stream the probe reports (the first that is
// not a cover picture). From the container's index where it has one (MP4
// and MOV sample tables, Matroska cues) without reading the media, else by
// one pass over the packets. No video gives an empty list.
Result<KeyframeList> read_keyframes(const std::string &path,
                                    const ReadProgress &progress);

} // namespace snip::media
