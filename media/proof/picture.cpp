/*
 * Turns a decoded picture into a small upright JPEG, delivered as a data URL. A frame is first
 * scaled to its shown proportions in full-range 4:2:0, then turned by the stream's rotation, and
 * only then encoded and written as base64. Sizes are worked out before the turn, so a quarter turn
 * swaps them. Failures travel as a null frame or an empty string, with no error text.
 */
#include "media/proof/picture.hpp"

#include "media/libav/packet.hpp"
#include "media/libav/scale.hpp"
#include "media/libav/streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/base64.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace snip::media {

namespace {

// Wide enough for the done box's two pictures side by side.
constexpr int kWidth = 320;

// Null when either the frame or its buffer can't be allocated. Rows may be padded, so walk them by
// linesize, not by width.
FramePtr new_frame(int width, int height) {
  FramePtr f(av_frame_alloc());
  if (!f) {
    return f;
  }
  f->format = AV_PIX_FMT_YUVJ420P;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f.get(), 0) < 0) {
    f.reset();
  }
  return f;
}

// The picture turned clockwise by `degrees` (90, 180 or 270), plane by
// plane.
FramePtr turned(const AVFrame *in, int degrees) {
  // Any angle other than 90 or 270 is handled as 180 here, so 0 must not reach this function.
  const bool quarter = degrees != 180;
  FramePtr out = quarter ? new_frame(in->height, in->width)
                         : new_frame(in->width, in->height);
  if (!out) {
    return out;
  }
  for (int p = 0; p < 3; ++p) {
    // Chroma planes are half size, rounded up: a 5-pixel-wide picture has 3 chroma columns.
    const int w = p == 0 ? in->width : (in->width + 1) / 2;
    const int h = p == 0 ? in->height : (in->height + 1) / 2;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t *row =
          in->data[p] + static_cast<std::ptrdiff_t>(y) * in->linesize[p];
      for (int x = 0; x < w; ++x) {
        int tx = w - 1 - x;
        int ty = h - 1 - y;
        // At 90 degrees the top-left pixel (0, 0) lands at (h - 1, 0), the top right; at 270 it
        // lands at (0, w - 1), the bottom left.
        if (degrees == 90) {
          tx = h - 1 - y;
          ty = x;
        } else if (degrees == 270) {
          tx = y;
          ty = w - 1 - x;
        }
        out->data[p][static_cast<std::ptrdiff_t>(ty) * out->linesize[p] + tx] =
            row[x];
      }
    }
  }
  return out;
}

std::string jpeg_of(const AVFrame *picture) {
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) {
    return {};
  }
  const CodecPtr c(avcodec_alloc_context3(codec));
  if (!c) {
    return {};
  }
  c->width = picture->width;
  c->height = picture->height;
  c->pix_fmt = AV_PIX_FMT_YUVJ420P;
  c->time_base = AVRational{1, 25};
  // With this flag the encoder holds a fixed quantiser, taken from the quality set below and on
  // the frame, instead of aiming at a bit rate.
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * 4;
  c->thread_count = 1;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) {
    return {};
  }
  // The clone shares the pixels but has its own fields, so setting the quality leaves the caller's
  // const picture untouched.
  FramePtr frame(av_frame_clone(picture));
  const PacketPtr pkt(av_packet_alloc());
  if (!frame || !pkt) {
    return {};
  }
  frame->quality = c->global_quality;
  // The null frame ends the input, so the single packet comes out even if the encoder holds frames
  // back.
  if (avcodec_send_frame(c.get(), frame.get()) < 0 ||
      avcodec_send_frame(c.get(), nullptr) < 0 ||
      avcodec_receive_packet(c.get(), pkt.get()) < 0) {
    return {};
  }
  return {reinterpret_cast<const char *>(pkt->data),
          static_cast<std::size_t>(pkt->size)};
}

} // namespace

namespace {

// Shown width: the stored one stretched by the pixel aspect.
double shown_width(const AVFrame *frame) {
  AVRational sar = frame->sample_aspect_ratio;
  // An unset aspect is 0/1, which would make the width zero and the callers' divisions
  // meaningless; it counts as square pixels.
  if (sar.num <= 0 || sar.den <= 0) {
    sar = AVRational{1, 1};
  }
  return frame->width * av_q2d(sar);
}

// The picture at `width` by `height` (before the stream's rotation), then
// turned as the stream says.
FramePtr scaled_and_turned(const AVFrame *frame, const AVStream *st, int width,
                           int height) {
  const SwsPtr sws(sws_getContext(frame->width, frame->height,
                                  static_cast<AVPixelFormat>(frame->format),
                                  width, height, AV_PIX_FMT_YUVJ420P,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr));
  FramePtr small = new_frame(width, height);
  if (!sws || !small ||
      sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height,
                small->data, small->linesize) <= 0) {
    return nullptr;
  }
  const int degrees = rotation_of(st);
  return degrees != 0 ? turned(small.get(), degrees) : std::move(small);
}

// Rounds to the nearest integer, then down to even, and never below 2: 568.9 gives 569, then 568.
int even(double v) {
  return std::max(2, static_cast<int>(std::lround(v)) & ~1);
}

} // namespace

FramePtr small_picture(const AVFrame *frame, const AVStream *st) {
  if (frame->width <= 0 || frame->height <= 0) {
    return nullptr;
  }
  const double shown = shown_width(frame);
  // Narrower pictures aren't enlarged. 1440x1080 with 4:3 pixels is shown 1920 wide, so it becomes
  // 320x180.
  const int width = std::max(2, std::min(kWidth, static_cast<int>(shown)) & ~1);
  const int height = std::max(
      2, static_cast<int>(std::lround(width * frame->height / shown)) & ~1);
  return scaled_and_turned(frame, st, width, height);
}

FramePtr picture_of_height(const AVFrame *frame, const AVStream *st,
                           int height) {
  if (frame->width <= 0 || frame->height <= 0 || height < 2) {
    return nullptr;
  }
  const double shown = shown_width(frame);
  const int degrees = rotation_of(st);
  const bool quarter = degrees == 90 || degrees == 270;
  // The height asked is the one shown, after a quarter turn the width.
  const double scale = height / (quarter ? shown : frame->height);
  // For 1920x1080 turned by 90 and a height of 480, the scale is 480 / 1920 = 0.25: it is scaled
  // to 480x270, then turned to 270x480.
  return scaled_and_turned(frame, st, even(shown * scale),
                           even(frame->height * scale));
}

std::string picture_url(const AVFrame *small) {
  if (small == nullptr) {
    return {};
  }
  const std::string jpeg = jpeg_of(small);
  if (jpeg.empty()) {
    return {};
  }
  // The size macro counts the terminating zero, which the string built from this buffer relies on.
  std::vector<char> text(AV_BASE64_SIZE(jpeg.size()));
  if (av_base64_encode(text.data(), static_cast<int>(text.size()),
                       reinterpret_cast<const std::uint8_t *>(jpeg.data()),
                       static_cast<int>(jpeg.size())) == nullptr) {
    return {};
  }
  return "data:image/jpeg;base64," + std::string(text.data());
}

// A null from the scaling passes straight through and comes out as an empty string.
std::string picture_url(const AVFrame *frame, const AVStream *st) {
  return picture_url(small_picture(frame, st).get());
}

} // namespace snip::media
