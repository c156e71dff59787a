/*
 * Ties libavcodec's packets, frames and codec contexts to unique_ptr, so each is freed by its
 * matching function, and shows packet and configuration bytes as string views. The views copy
 * nothing and hold only while the owner keeps its buffer.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <memory>
#include <string_view>

namespace snip::media {

// Small holders and views for libavcodec's packets, frames, codecs and
// codec parameters.

struct PacketFree {
  // The function wants the pointer's address so it can null it; here that is the parameter's own
  // copy.
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct FrameFree {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct CodecFree {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

inline std::string_view bytes_of(const AVPacket *p) {
  return {reinterpret_cast<const char *>(p->data),
          static_cast<std::size_t>(p->size)};
}

inline std::string_view extradata_of(const AVCodecParameters *par) {
  // A negative size would become a huge length once unsigned, so it counts as empty.
  return {reinterpret_cast<const char *>(par->extradata),
          static_cast<std::size_t>(std::max(par->extradata_size, 0))};
}

} // namespace snip::media
