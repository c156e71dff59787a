#pragma once

#include "base/result.hpp"
#include "media/nal/nal.hpp"
#include "media/trim.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

class LibavInput;

// The video an exact cut encodes again: H.264 and HEVC are joined by
// their NAL units and parameter sets, VP8, VP9 and AV1 frame by frame
// (each keyframe resets every reference and carries what the decoder
// needs: AV1's its sequence header), MPEG-2 by its pictures, the copy's
// first group closed where the head replaces the pictures that led it,
// and MPEG-4 Part 2 by its pictures, each part after its own VOL header.
enum class ExactCodec { H264, Hevc, Vp8, Vp9, Av1, Mpeg2, Mpeg4 };

// The NAL form of H.264 and HEVC; nothing for the others.
inline std::optional<nal::Codec> nal_of(ExactCodec c) {
  switch (c) {
  case ExactCodec::H264:
    return nal::Codec::H264;
  case ExactCodec::Hevc:
    return nal::Codec::Hevc;
  default:
    return std::nullopt;
  }
}

// What the encoder must match so that one decoder plays both parts.
struct HeadEncoding {
  std::string encoder; // "libx264", "libx265", "libvpx", "libvpx-vp9"...
  std::string pix_fmt;
  std::string profile; // empty: the encoder's choice for the pixel format
  std::string level;   // e.g. "4.1"; empty when unknown
  std::string color_primaries, color_trc, colorspace, color_range;
  // Interlaced video: the field that comes first, "tt" (top) or "bb";
  // empty for progressive.
  std::string field_order;
};

// Frames encoded again, by their source timestamps in display order, with
// where the encoder's input opens (at or before the keyframe it decodes
// from) and the stream time (seconds, the file's own clock) from which it
// keeps frames: just before the first of them.
struct EncodedSpan {
  std::vector<std::int64_t> pts;
  double input_seek_secs = 0;
  double select_from = 0;
  double secs = 0; // how long its frames are shown, for the progress bar
};

struct ExactPlan {
  int video_stream = 0;
  ExactCodec codec = ExactCodec::H264;
  // Seconds from the file's start: the clip's first frame, and the keyframe
  // the copy starts from (the out point when there is none).
  double start_secs = 0;
  double keyframe_secs = 0;
  // The frames up to the copy's keyframe (exact start), and those after
  // the copy up to the out point (exact end).
  EncodedSpan head, tail;
  bool copies = false; // false: the whole clip is encoded
  std::int64_t key_pts = 0;
  std::int64_t key_dts = 0;
  std::int64_t start_pts = 0;
  // Exact end: the copied video stops before the packet shown at this time
  // (decode order), and the picture ends at `end_pts`, where the first
  // frame left out is shown; the other streams end there too. Without it
  // the copy keeps what the frames before the out point refer to.
  bool exact_end = false;
  std::optional<std::int64_t> copy_until;
  std::int64_t end_pts = 0;
  HeadEncoding encoding;
  // The encodings' expected shares of the whole run's time, for one
  // progress bar over every step.
  double head_weight = 0;
  double tail_weight = 0;
};

// A timestamp a packet does not carry (libavformat's AV_NOPTS_VALUE).
inline constexpr std::int64_t kNoTime =
    std::numeric_limits<std::int64_t>::min();

// One video packet read around the in point.
struct FrameSeen {
  std::int64_t pts = 0;
  std::int64_t dts = kNoTime;
  bool key = false;
  bool clean = false;        // a keyframe a decoder can start from on its own
  std::int64_t duration = 0; // 0: not known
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

// Where a copy that ends exactly stops.
struct EndChoice {
  // The copy stops before the packet shown at this time; nothing: it runs
  // through every packet read (the file ended).
  std::optional<std::int64_t> copy_until;
  // Frames after the copy and before the out point: encoded again.
  std::vector<std::int64_t> tail_pts;
  // The last frame the copy shows.
  std::optional<std::int64_t> last_copied;
};

// The latest point in decode order, at index `first_split` or after, where
// every frame decoded before it is shown before every frame decoded after
// it and before `out_ts`: the copy stops there and holds each frame shown
// before the out point once, and no other. `seen` runs in decode order
// from a keyframe to the first packet decoded at or after the out point;
// stopping before that keyframe counts only when it is clean and nothing
// after it is shown before it.
std::optional<EndChoice> choose_end(const std::vector<FrameSeen> &seen,
                                    std::size_t first_split,
                                    std::int64_t out_ts);

// Reads the video around the in and out points and decides what is
// encoded and what is copied; `input` is probed and stays open for the
// join.
Result<ExactPlan> plan_exact(LibavInput &input, const TrimRequest &request);

} // namespace snip::media
