#pragma once

#include "base/result.hpp"
#include "media/libav/bsf.hpp"

#include <memory>

struct AVBSFContext;
struct AVCodecParameters;
struct AVPacket;

namespace snip::media {

// Video packets one for each frame shown. Some muxers store a VP9 frame
// that is never shown (a reference for later ones) as a packet of its
// own, with a time of its own; an exact cut counts frames shown, so such
// a frame is joined to the next one shown, as a superframe (libavcodec's
// vp9_superframe), which is how VP9 is stored elsewhere. Other video
// passes as it is.
class ShownFrames {
public:
  static Result<ShownFrames> open(const AVCodecParameters *par);
  ShownFrames(ShownFrames &&) noexcept = default;
  ShownFrames &operator=(ShownFrames &&) noexcept = default;
  ShownFrames(const ShownFrames &) = delete;
  ShownFrames &operator=(const ShownFrames &) = delete;
  ~ShownFrames() = default;

  // True where `p` now holds a frame shown (with those held before it);
  // false where it was held, and `p` is left empty.
  Result<bool> take(AVPacket *p);

private:
  explicit ShownFrames(BsfPtr bsf) : bsf_(std::move(bsf)) {}
  BsfPtr bsf_;
};

} // namespace snip::media
