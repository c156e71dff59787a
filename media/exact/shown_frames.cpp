#include "media/exact/shown_frames.hpp"

#include "media/libav/input.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

namespace snip::media {

void ShownFrames::Free::operator()(AVBSFContext *c) const { av_bsf_free(&c); }

Result<ShownFrames> ShownFrames::open(const AVCodecParameters *par) {
  if (par->codec_id != AV_CODEC_ID_VP9) {
    return ShownFrames(nullptr);
  }
  const AVBitStreamFilter *filter = av_bsf_get_by_name("vp9_superframe");
  AVBSFContext *raw = nullptr;
  if (filter == nullptr || av_bsf_alloc(filter, &raw) < 0) {
    return Error{"This FFmpeg has no vp9_superframe filter"};
  }
  ShownFrames out(raw);
  if (avcodec_parameters_copy(raw->par_in, par) < 0) {
    return Error{"Out of memory"};
  }
  if (const int rc = av_bsf_init(raw); rc < 0) {
    return Error{"Failed to read the VP9 video: " + libav_error(rc)};
  }
  return out;
}

Result<bool> ShownFrames::take(AVPacket *p) {
  if (!bsf_) {
    return true;
  }
  if (const int rc = av_bsf_send_packet(bsf_.get(), p); rc < 0) {
    return Error{"A video packet is damaged: " + libav_error(rc)};
  }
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
