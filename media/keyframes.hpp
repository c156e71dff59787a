#pragma once

#include "base/result.hpp"

#include <algorithm>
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

// Fraction of the file read, for a pass that reads the packets. Called
// every hundredth of the file or every few megabytes, whichever is
// sooner: a caller may also pause the pass in it.
using ReadProgress = std::function<void(double fraction)>;

// Bytes read between two calls of a pass's ReadProgress.
inline long long report_step(long long size) {
  return std::clamp(size / 100, 1LL, 4LL << 20);
}

// The keyframes of the video stream the probe reports (the first that is
// not a cover picture). From the container's index where it has one (MP4
// and MOV sample tables, Matroska cues) without reading the media, else by
// one pass over the packets. No video gives an empty list.
Result<KeyframeList> read_keyframes(const std::string &path,
                                    const ReadProgress &progress);

// The main video's frames around a time, for stepping frame by frame:
// what the packets say, without decoding.
struct FrameTimes {
  // When each frame is first shown, in seconds from the file's start,
  // sorted, each once; about two seconds either side of the time asked.
  std::vector<double> times;
  bool from_first = false; // `times` begins with the video's first frame
  // Where the last frame stops being shown, when `times` ends with it.
  std::optional<double> end;
};

Result<FrameTimes> read_frame_times(const std::string &path, double at_secs);

} // namespace snip::media
