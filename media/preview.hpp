#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace snip::media {

// How the player gets a file: straight from the media server, or as
// fragmented MP4 segments the core remuxes from the source on demand,
// which a MediaSource plays. The cut always reads the source itself.
struct PreviewPlan {
  bool segments = false; // false: the direct path
  std::string reason;    // why this path, for the log
  // The MediaSource type, 'video/mp4; codecs="avc1.64001f,mp4a.40.2"'.
  std::string mime;
  // Where the core's clock starts, in the source's own seconds. The
  // segments are on the core's clock already (the source's times less
  // this); no decode time lies before zero (the first frames' are moved
  // up to it, in their order).
  double origin = 0;
  // On the direct path, how far the player's clock runs ahead of the
  // core's: WebKit's demuxers count an MP4's or MOV's timestamps as they
  // stand, and a Matroska file's from its start when that is past zero
  // (a WebM with Opus starts below it, at -0.007 s, and is counted as it
  // stands). 0 on the segment path, which comes on the core's clock.
  double clock_offset = 0;
  double duration = 0;
  // Segment i shows the core's clock from segment_start + i *
  // segment_secs for segment_secs (segment 0 from zero), from the keyframe
  // at or before its start to the keyframe at or after its end: neighbours
  // overlap where a keyframe interval crosses a boundary, and a MediaSource
  // replaces what it holds. segment_start is where the video's first frame
  // lies, so that keyframes at a steady pace fall on the boundaries.
  double segment_secs = 0;
  double segment_start = 0;
  std::size_t count = 0;
  // Whether the first segment's opening frames come alone too (the head):
  // the whole first segment takes a while to reach the player.
  bool head = false;
  // The video as FFmpeg's report names it (the first video stream that is
  // not a cover picture), and the duration as the report gives it, to a
  // hundredth (0: not known): the probe's figures, read from the same
  // opening of the file.
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double reported_duration = 0;
};

Json to_json(const PreviewPlan &plan);

// One source opened for the preview; segments are made one at a time.
class PreviewSource {
public:
  PreviewSource() = default;
  PreviewSource(const PreviewSource &) = delete;
  PreviewSource &operator=(const PreviewSource &) = delete;
  virtual ~PreviewSource() = default;

  [[nodiscard]] virtual const PreviewPlan &plan() const = 0;
  // The initialisation segment (ftyp and moov).
  virtual Result<std::string> init_segment() = 0;
  // Media segment `index` (moof and mdat boxes).
  virtual Result<std::string> media_segment(std::size_t index) = 0;
  // The first segment's opening frames, a media segment of their own.
  virtual Result<std::string> head_segment() = 0;
  // Segment `index` up to the frames decoded by `secs` on the core's clock
  // and a quarter second on: what a seek there shows first. The whole
  // segment is kept for the next media_segment(index).
  virtual Result<std::string> media_segment_until(std::size_t index,
                                                  double secs) = 0;
};

// The sound a preview plays: the file's own choice.
inline constexpr int kDefaultSound = -1;

// Opens `path` and decides its path. A file on the direct path opens too
// (its plan says so); one whose streams no MediaSource here takes fails
// with the reason. `sound` is the audio stream to hear, as probe_tracks
// numbers it.
Result<std::unique_ptr<PreviewSource>> open_preview(const std::string &path,
                                                    int sound = kDefaultSound);

// A fragmented MP4 of two tiny H.264 frames, whole (init and media
// segment), and its MediaSource type: the page plays it once at start-up,
// so that the player's decoding side is built before the first file.
struct WarmUpClip {
  std::string bytes;
  std::string mime;
};
Result<WarmUpClip> warm_up_clip();

// For a file neither path can show: the frame at `secs` on the core's
// clock, decoded by the ffmpeg program, as a JPEG at most 1280 pixels wide.
Result<std::string> still_frame(const std::string &ffmpeg,
                                const std::string &path, double secs);

} // namespace snip::media
