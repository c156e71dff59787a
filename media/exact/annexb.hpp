#pragma once

#include "base/result.hpp"
#include "media/libav/bsf.hpp"
#include "media/nal/nal.hpp"

#include <memory>

struct AVBSFContext;
struct AVCodecParameters;
struct AVPacket;

namespace snip::media {

// Video packets of one stream in Annex B form, as libavcodec's
// h264_mp4toannexb and hevc_mp4toannexb write them: start codes, and the
// parameter sets put in front of each IDR (H.264) or random access point
// (HEVC) that lacks them. Packets already in Annex B pass as they are.
// The filters would refuse a stream without a configuration record.
class AnnexB {
public:
  static Result<AnnexB> open(const AVCodecParameters *par);
  AnnexB(AnnexB &&) noexcept = default;
  AnnexB &operator=(AnnexB &&) noexcept = default;
  AnnexB(const AnnexB &) = delete;
  AnnexB &operator=(const AnnexB &) = delete;
  ~AnnexB() = default;

  // Rewrites the packet in place.
  Status convert(AVPacket *p);

private:
  explicit AnnexB(BsfPtr bsf) : bsf_(std::move(bsf)) {}
  BsfPtr bsf_;
};

// Relabels a HEVC random access point in an Annex B packet as one without
// leading pictures, which the bitstream filters cannot do: the copy starts
// there and the pictures that lead it are not in the clip.
Status drop_leading_pictures(AVPacket *p);

// Has the H.264 parameter sets in an Annex B packet say that a decoder
// holds back `reorder` pictures (see nal::with_reorder), as the copy they
// go before does; an SPS that cannot say it stays as it was.
Status declare_reorder(AVPacket *p, unsigned reorder);

} // namespace snip::media
