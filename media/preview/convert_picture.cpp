// Video no player here shows (MPEG-1, VC-1) decoded and made again as
// H.264 at preview size, one segment at a time: each starts on a keyframe
// of its own.
#include "media/libav/input.hpp"
#include "media/libav/scale.hpp"
#include "media/preview/convert.hpp"
#include "media/preview/convert_parts.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <optional>

namespace snip::media {

namespace {

// The preview's picture fits in 720p: a player's window seldom shows more.
constexpr int kMostWidth = 1280;
// Together with the width, bounds a box that a picture is shrunk into with its shape kept, so
// usually just one of the two limits decides the size.
constexpr int kMostHeight = 720;

struct Size {
  int width, height;
};

// The source's size, or less to fit the preview, even on both sides.
Size preview_size(int width, int height) {
  // The 1.0 keeps a small picture from being enlarged, and std::max(…, 1) avoids dividing by zero.
  // 1440x1080 gives min(1.0, 0.889, 0.667), so it becomes 960x720.
  const double scale =
      std::min({1.0, static_cast<double>(kMostWidth) / std::max(width, 1),
                static_cast<double>(kMostHeight) / std::max(height, 1)});
  const auto even = [](double v) {
    // Halving, truncating and doubling rounds down to an even number, as YUV420P has one chroma
    // sample for two pixels each way: 405 becomes 404. A side of zero becomes 2.
    return std::max(2, static_cast<int>(v / 2) * 2);
  };
  return {even(width * scale), even(height * scale)};
}

// Called once by start() to describe the track and again for each segment, so the settings must
// depend on nothing but `in` and `size`: the packets have to match the description already given.
Result<CodecPtr> open_h264(const AVStream *in, Size size) {
  const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    return Error{"The preview has no H.264 encoder"};
  }
  CodecPtr c(avcodec_alloc_context3(codec));
  if (!c) {
    return Error{"Out of memory"};
  }
  c->width = size.width;
  c->height = size.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // Both sides shrink by the same factor, so the source's pixel shape still holds, apart from the
  // rounding to even.
  c->sample_aspect_ratio = in->codecpar->sample_aspect_ratio;
  // take() stamps its frames in this unit, so the two must change together.
  c->time_base = kMicroseconds;
  c->framerate =
      in->avg_frame_rate.num > 0 ? in->avg_frame_rate : AVRational{25, 1};
  c->gop_size = 1000;  // one keyframe a segment, its first
  c->max_b_frames = 0; // shown as decoded: times the source's
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the sample entry's avcC
  c->thread_count = 0;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "crf", "20", 0);
  // Every setting above has to be in place before this call, which fixes them for the encoder's
  // life.
  if (const int rc = avcodec_open2(c.get(), codec, nullptr); rc < 0) {
    return Error{"Failed to open the preview's H.264 encoder: " +
                 libav_error(rc)};
  }
  return c;
}

// One segment's pictures: decoded, those shown in the stretch scaled and
// encoded, the first as a keyframe.
class PictureRun {
public:
  // Takes over both codecs and serves for one run(): by its end the encoder is drained and the
  // packets are moved out.
  PictureRun(const AVStream *in, CodecPtr decoder, CodecPtr encoder,
             const Stretch &stretch)
      : in_(in), decoder_(std::move(decoder)), encoder_(std::move(encoder)),
        stretch_(stretch) {}

  Result<std::vector<PacketPtr>>
  run(const std::vector<const AVPacket *> &packets) {
    if (auto s = decode_all(decoder_.get(), packets,
                            [this](const AVFrame *f) { return take(f); });
        !s) {
      return s.failure();
    }
    // A null frame marks the end, so the encoder gives up the packets it still holds. It takes no
    // more frames afterwards.
    if (auto s = encode(nullptr); !s) {
      return s.failure();
    }
    return std::move(out_);
  }

private:
  Status take(const AVFrame *frame) {
    const std::int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) {
      return ok_status();
    }
    // From the stream's ticks to the clock of the stretch: with a time base of 1/90000, 180000
    // becomes 2000000.
    const std::int64_t us = av_rescale_q(ts, in_->time_base, kMicroseconds);
    // Shown in another segment, or again at a time already shown.
    if (us < stretch_.from || us >= stretch_.to || (last_ && us <= *last_)) {
      // The end is exclusive, so a frame exactly at `to` belongs to the next segment and is not
      // shown twice. Refusing times that do not rise also keeps the encoder's pts strictly
      // increasing.
      return ok_status();
    }
    last_ = us;
    // The call reuses the old context or frees it and makes another, so ownership is released to
    // it first. Passing the frame's own size and format each time lets the source change them
    // midway.
    sws_.reset(sws_getCachedContext(sws_.release(), frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format),
                                    encoder_->width, encoder_->height,
                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr));
    const FramePtr scaled(av_frame_alloc());
    if (!sws_ || !scaled) {
      return Error{"Failed to scale the preview's picture"};
    }
    // av_frame_get_buffer works out the planes from the format and size, so these come first.
    scaled->format = AV_PIX_FMT_YUV420P;
    scaled->width = encoder_->width;
    scaled->height = encoder_->height;
    if (av_frame_get_buffer(scaled.get(), 0) < 0) {
      return Error{"Out of memory"};
    }
    sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height,
              scaled->data, scaled->linesize);
    scaled->pts = us;
    // `sent_` marks the first frame even if the encoder returns no packet for it at once, when
    // `out_` would still be empty.
    if (out_.empty() && !sent_) {
      scaled->pict_type = AV_PICTURE_TYPE_I;
    }
    sent_ = true;
    return encode(scaled.get());
  }

  // Shared by take() and the final flush: one frame in, then every packet that is ready out.
  Status encode(const AVFrame *frame) {
    if (const int rc = avcodec_send_frame(encoder_.get(), frame); rc < 0) {
      return Error{"Failed to encode the preview's picture: " +
                   libav_error(rc)};
    }
    for (;;) {
      PacketPtr p(av_packet_alloc());
      if (!p) {
        return Error{"Out of memory"};
      }
      // A negative result is also the normal way out: the encoder wants another frame, or has been
      // drained.
      if (avcodec_receive_packet(encoder_.get(), p.get()) < 0) {
        return ok_status();
      }
      // A packet without a length gets one frame's worth: at 25 frames a second, 40000
      // microseconds.
      if (p->duration <= 0) {
        p->duration =
            av_rescale_q(1, av_inv_q(encoder_->framerate), kMicroseconds);
      }
      out_.push_back(std::move(p));
    }
  }

  // Borrowed: the input that holds the stream must outlive the run.
  const AVStream *in_;
  CodecPtr decoder_;
  CodecPtr encoder_;
  Stretch stretch_;
  SwsPtr sws_;
  // The time of the last frame accepted, empty until there is one, so that a first frame at any
  // time in the stretch passes.
  std::optional<std::int64_t> last_;
  bool sent_ = false;
  std::vector<PacketPtr> out_;
};

// Keeps just the stream and the size between segments; the codecs live no longer than one
// convert().
class PictureConversion final : public Conversion {
public:
  PictureConversion(const AVStream *in, Size size) : in_(in), size_(size) {}

  // Opens an encoder only to copy its parameters into `params_`, then lets it go. It has to
  // succeed before params() describes the track.
  Status start() {
    auto encoder = open_h264(in_, size_);
    if (!encoder) {
      return encoder.failure();
    }
    return describe(encoder->get());
  }

  Result<std::vector<PacketPtr>>
  convert(const std::vector<const AVPacket *> &packets,
          const Stretch &stretch) override {
    // The size is the one start() used, so each segment's pictures fit the track described.
    return run_fresh<PictureRun>(
        in_, 0, [&] { return open_h264(in_, size_); }, packets, stretch);
  }

private:
  const AVStream *in_;
  Size size_;
};

} // namespace

Result<std::unique_ptr<Conversion>>
open_picture_conversion(const AVStream *in) {
  auto conversion = std::make_unique<PictureConversion>(
      in, preview_size(in->codecpar->width, in->codecpar->height));
  if (auto s = conversion->start(); !s) {
    return s.failure();
  }
  return std::unique_ptr<Conversion>(std::move(conversion));
}

} // namespace snip::media
