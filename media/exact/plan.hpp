#pragma once

#include "base/result.hpp"
#include "media/exact/nal.hpp"
#include "media/trim.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

class LibavInput;

// What the encoder must match so that one decoder plays both parts.
struct HeadEncoding {
  std::string encoder; // "libx264" or "libx265"
  std::string pix_fmt;
  std::string profile; // empty: the encoder's choice for the pixel format
  std::string level;   // e.g. "4.1"; empty when unknown
  std::string color_primaries, color_trc, colorspace, color_range;
};

struct ExactPlan {
  int video_stream = 0;
  nal::Codec codec = nal::Codec::H264;
  // Seconds from the file's start: the frame shown at the in point, where
  // the encoder's input is opened (at or before the keyframe it decodes
  // from), and the keyframe the copy starts from (the out point when there
  // is none).
  double start_secs = 0;
  double input_seek_secs = 0;
  double keyframe_secs = 0;
  // The stream time (seconds, the file's own clock) from which the encoder
  // keeps frames: just before the in point's frame.
  double select_from = 0;
  // The frames to encode, by their source timestamps in display order.
  std::vector<std::int64_t> head_pts;
  bool copies = false; // false: the whole clip is encoded
  std::int64_t key_pts = 0;
  std::int64_t key_dts = 0;
  std::int64_t start_pts = 0;
  HeadEncoding encoding;
  // The encoding's expected share of the whole run's time, for one
  // progress bar over both steps.
  double head_weight = 0;
};

// A timestamp a packet does not carry (libavformat's AV_NOPTS_VALUE).
inline constexpr std::int64_t kNoTime =
    std::numeric_limits<std::int64_t>::min();

// One video packet read around the in point.
struct FrameSeen {
  std::int64_t pts = 0;
  std::int64_t dts = kNoTime;
  bool key = false;
  bool clean = false; // a keyframe a decoder can start from on its own
};

// Which frames are encoded and which copied.
struct FrameChoice {
  std::int64_t start_pts = 0; // the frame shown at the in point
  // The frame shown just before it, and the keyframe at or before it.
  std::optional<std::int64_t> before, keyframe_before;
  bool copies = false; // a clean keyframe lies between the two points
  std::int64_t key_pts = 0, key_dts = 0;
  std::vector<std::int64_t> head_pts; // sorted, each once
};

// The choice for an in point at `in_ts` and an out point at `out_ts` (the
// stream's time base), from the packets read around them. Nothing when no
// frame lies between the two.
std::optional<FrameChoice> choose_frames(const std::vector<FrameSeen> &seen,
                                         std::int64_t in_ts,
                                         std::int64_t out_ts);

// Reads the video around the in point and decides what is encoded and
// what is copied; `input` is probed and stays open for the join.
Result<ExactPlan> plan_exact_start(LibavInput &input,
                                   const TrimRequest &request);

} // namespace snip::media
