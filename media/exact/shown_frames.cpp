/*
 * Non-VP9 video has no filter, and take() hands its packets straight back. A VP9 packet is sent
 * into the filter and then overwritten with what comes out.
 */
#include "media/exact/shown_frames.hpp"

#include "media/libav/input.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

namespace snip::media {

Result<ShownFrames> ShownFrames::open(const AVCodecParameters *par) {
  if (par->codec_id != AV_CODEC_ID_VP9) {
    return ShownFrames(BsfPtr());
  }
  auto bsf = open_bsf("vp9_superframe", par, AVRational{0, 0},
                      "Failed to read the VP9 video");
  if (!bsf) {
    return bsf.failure();
  }
  return ShownFrames(std::move(*bsf));
}

Result<bool> ShownFrames::take(AVPacket *p) {
  if (!bsf_) {
    return true;
  }
  if (const int rc = av_bsf_send_packet(bsf_.get(), p); rc < 0) {
    return Error{"A video packet is damaged: " + libav_error(rc)};
  }
  // Sending moved the packet's data into the filter, so the same packet can receive the output.
  // EAGAIN means the filter needs another packet first.
  const int rc = av_bsf_receive_packet(bsf_.get(), p);
  if (rc == AVERROR(EAGAIN)) {
    return false;
  }
  if (rc < 0) {
    return Error{"A video packet is damaged: " + libav_error(rc)};
  }
  return true;
}

} // namespace snip::media
