#pragma once

#include "base/result.hpp"
#include "media/nal.hpp"
#include "media/trim.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct AVStream;

namespace snip::media {

// A clip that starts on the exact frame at the in point: the pictures from
// there to the first clean keyframe are encoded again, everything from
// that keyframe on is copied, and the two are joined in one file.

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

// Why the exact start cannot be offered for this video stream, or nothing
// when it can.
std::optional<std::string> exact_start_refusal(const AVStream *video);
// The same, for the output the clip is saved to.
std::optional<std::string> exact_start_output_refusal(const std::string &path);

// Reads the video around the in point and decides what is encoded and
// what is copied.
Result<ExactPlan> plan_exact_start(const TrimRequest &request);

// The FFmpeg arguments that encode the plan's head into `write_to`.
std::vector<std::string> head_arguments(const TrimRequest &request,
                                        const ExactPlan &plan,
                                        const std::string &write_to);

// The error a join told to stop ends with.
inline constexpr const char *kTrimCancelled = "Trim cancelled";

// Runs the exact start to its end, as trim_video does a copy (the caller has
// checked the range and claimed the slot).
Status trim_exact(const std::string &ffmpeg, TrimProcess &slot,
                  const TrimRequest &request, const ProgressSink &send);

// Told the fraction done; answers false to stop.
using JoinProgress = std::function<bool(double fraction)>;

// Writes the clip: the encoded head (read from `head_path`, absent when the
// plan encodes nothing) and the copied rest of the video, with every other
// kept stream copied from the in point to the out point.
Status join_exact(const TrimRequest &request, const ExactPlan &plan,
                  const std::optional<std::string> &head_path,
                  const std::string &write_to, const JoinProgress &progress);

} // namespace snip::media
