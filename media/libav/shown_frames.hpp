#pragma once

#include "base/result.hpp"
#include "media/libav/bsf.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/show_times.hpp"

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
// decoder shows it at; so are the pictures of MPEG-1 and MPEG-2 in a
// program stream that come without one. Other video passes as it is.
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
  // Whether this changes a stream's packets at all.
  static bool changes(const AVFormatContext *f, const AVStream *st,
                      Hidden hidden);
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
  ShownFrames(BsfPtr bsf, std::optional<ShowTimes> times)
      : bsf_(std::move(bsf)), times_(std::move(times)) {}
  // What the filter has let out goes to the show times.
  Status timed();

  BsfPtr bsf_;
  std::optional<ShowTimes> times_;
  PacketPtr passed_; // without a filter or times: the one packet sent
};

// A file's packets from where it stands, its video stream's as
// ShownFrames gives them (the other streams' as read, a few packets ahead
// of the video where it holds some back): read as av_read_frame reads.
class ShownReader {
public:
  // `video`: the stream to give as shown; negative: none, every packet as
  // read (as for a read that leaves the packets' bodies unread).
  static Result<ShownReader> open(AVFormatContext *f, int video,
                                  ShownFrames::Hidden hidden);
  // The next packet into `p`: 0 with one, AVERROR_EOF at the file's end,
  // libav's error code where a read fails (a packet the filters refuse
  // is invalid data).
  int read(AVPacket *p);

private:
  ShownReader(AVFormatContext *f, int video, std::optional<ShownFrames> shown)
      : f_(f), video_(video), shown_(std::move(shown)) {}

  AVFormatContext *f_;
  int video_;
  std::optional<ShownFrames> shown_; // none: every packet as read
  bool ended_ = false;
};

} // namespace snip::media
