#pragma once

#include "base/result.hpp"
#include "media/libav/bsf.hpp"
#include "media/libav/mpeg4_show_times.hpp"
#include "media/libav/packet.hpp"

#include <optional>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace snip::media {

// Video packets one for each frame shown, each with the time it is shown.
// Some muxers store a VP9 frame that is never shown (a reference for
// later ones) as a packet of its own, with a time of its own; an exact
// cut counts frames shown, so such a frame is joined to the next one
// shown, as a superframe (libavcodec's vp9_superframe), which is how VP9
// is stored elsewhere. MPEG-4 Part 2 with B-frames in AVI, which keeps
// decode times only, is unpacked where the B-frames ride in other
// pictures' packets (mpeg4_unpack_bframes) and given the times FFmpeg's
// decoder shows it at. Other video passes as it is.
class ShownFrames {
public:
  // `hidden`: whether VP9's hidden frames are joined to the next one
  // shown, or kept as stored.
  enum class Hidden { Joined, AsStored };
  static Result<ShownFrames> open(const AVFormatContext *f,
                                  const AVStream *video,
                                  Hidden hidden = Hidden::Joined);
  // Whether a stream's packets come without the times they are shown,
  // which this gives them.
  static bool retimes(const AVFormatContext *f, const AVStream *st);
  ShownFrames(ShownFrames &&) noexcept = default;
  ShownFrames &operator=(ShownFrames &&) noexcept = default;
  ShownFrames(const ShownFrames &) = delete;
  ShownFrames &operator=(const ShownFrames &) = delete;
  ~ShownFrames() = default;

  // Takes the packet in `p` (in decode order), leaving `p` empty; null:
  // the stream has ended.
  Status send(AVPacket *p);
  // The next packet out, in decode order; false while none is ready.
  Result<bool> receive(AVPacket *p);

private:
  ShownFrames(BsfPtr bsf, bool times)
      : bsf_(std::move(bsf)),
        times_(times ? std::optional<Mpeg4ShowTimes>(std::in_place)
                     : std::nullopt) {}
  // What the filter has let out goes to the show times.
  Status timed();

  BsfPtr bsf_;
  std::optional<Mpeg4ShowTimes> times_;
  PacketPtr passed_; // without a filter: the one packet sent
};

} // namespace snip::media
