#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <functional>
#include <string>
#include <vector>

namespace snip::media {

// A picture for the timeline: the keyframe at or before a time.
struct Thumbnail {
  double time_secs = 0;     // the time asked for
  double keyframe_secs = 0; // where its keyframe is shown
  std::string picture;      // a JPEG data: URL; empty where none was made
};
Json to_json(const Thumbnail &t);

// Told the share of the pictures made.
using ThumbnailProgress = std::function<void(double fraction)>;

// The keyframe at or before each of `times` (seconds from the file's
// start), each keyframe decoded once (`keyframes`: the file's, when
// already read; empty: read here), `height` pixels high as shown. Only
// keyframes are decoded, on as many threads as the processor has, each
// with its own opening of the file and its run of keyframes in order.
// `progress` may be called from any of them.
Result<std::vector<Thumbnail>>
probe_thumbnails(const std::string &path, const std::vector<double> &times,
                 int height, const std::vector<double> &keyframes,
                 const ThumbnailProgress &progress);

} // namespace snip::media
