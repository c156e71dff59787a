#pragma once

#include "base/result.hpp"
#include "media/trim.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

// What a copy trim asks FFmpeg to keep, chosen from the packets
// themselves: FFmpeg's own seek lands past the keyframe in a transport
// stream and a keyframe early where B-frames make it back off. Times are
// the input's own timestamps in microseconds (FFmpeg's -seek_timestamp).
struct CopyWindow {
  // Where FFmpeg's seek before the input goes. With `from_us`, a point its
  // demuxer is known to land before the keyframe from; without, one it
  // lands on that keyframe exactly.
  std::int64_t seek_us = 0;
  // Kept from the first video packet decoded at or after this (and every
  // other stream's from this time): halfway between the packet decoded
  // before the keyframe and the keyframe.
  std::optional<std::int64_t> from_us;
  // Stops before the first packet decoded at or after this: halfway past
  // the first point in decode order that splits the frames cleanly after
  // every frame shown before the out point. None: to the input's end.
  std::optional<std::int64_t> to_us;
  // The clip's first frame and the keyframe it starts on, on the core's
  // clock (seconds from the file's start).
  double keyframe_secs = 0;
  // Where no tracks were chosen and FFmpeg's own choice would take
  // another video (a motion photo's still, a larger second angle): the
  // streams to map instead, the main video and FFmpeg's choice of sound.
  std::vector<int> streams;
};

// The window for a copy of `request`'s points; nothing where the file
// gives no times to choose by (no video, frames without timestamps), and
// the trim then leaves the choice to FFmpeg.
Result<std::optional<CopyWindow>> plan_copy(const TrimRequest &request);

// What a copy written in process wrote.
struct CopyWritten {
  std::size_t frames = 0; // video packets
  double out_secs = 0;    // the picture's length in the clip
};

// Told how far the copy has come (seconds of the clip); false stops it.
using CopyProgress = std::function<bool(double out_secs)>;

// A copy trim planned over one open input, written in process: no second
// program opens and probes the file again, and the copy keeps exactly the
// packets its window names.
class PlannedCopy {
public:
  PlannedCopy() = default;
  PlannedCopy(const PlannedCopy &) = delete;
  PlannedCopy &operator=(const PlannedCopy &) = delete;
  virtual ~PlannedCopy() = default;
  [[nodiscard]] virtual const CopyWindow &window() const = 0;
  // Writes the clip to `to`, its container named by the request's output.
  virtual Result<CopyWritten> write(const std::string &to,
                                    const CopyProgress &progress) = 0;
};

// The copy of `request`'s points; nothing where plan_copy gives no window.
Result<std::unique_ptr<PlannedCopy>> open_copy(const TrimRequest &request);

} // namespace snip::media
