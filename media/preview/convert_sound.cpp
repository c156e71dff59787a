// Sound the preview's fragments cannot carry (PCM, FLAC, Vorbis, DTS,
// TrueHD...) decoded and made again as AAC, one segment at a time.
#include "media/libav/input.hpp"
#include "media/preview/convert.hpp"
#include "media/preview/convert_parts.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace snip::media {

namespace {

// AAC's frame, in samples.
constexpr int kFrame = 1024;

struct SwrFree {
  void operator()(SwrContext *s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

struct FifoFree {
  void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;

// The source's rate where AAC has it, else 48 kHz (TrueHD at 192 kHz).
int rate_for(const AVCodec *aac, int source) {
  for (const int *r = aac->supported_samplerates; r != nullptr && *r != 0;
       ++r) {
    if (*r == source) {
      return source;
    }
  }
  return 48000;
}

Result<CodecPtr> open_aac(const AVCodec *aac, int rate,
                          const AVChannelLayout &layout) {
  CodecPtr c(avcodec_alloc_context3(aac));
  if (!c || av_channel_layout_copy(&c->ch_layout, &layout) < 0) {
    return Error{"Out of memory"};
  }
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = rate;
  c->time_base = AVRational{1, rate};
  c->bit_rate = 80000L * layout.nb_channels;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the sample entry's esds
  c->thread_count = 1;
  if (const int rc = avcodec_open2(c.get(), aac, nullptr); rc < 0) {
    return Error{"Failed to open the preview's AAC encoder: " +
                 libav_error(rc)};
  }
  return c;
}

// A decoded frame's samples in the segment's buffer, and where its time
// puts it on the grid (in samples; none where it has no time).
struct Piece {
  std::size_t at;
  int count;
  std::optional<double> place;
};

// One segment's sound: all of it decoded and resampled to the encoder's
// form, then placed on the grid of AAC frames counted from the stretch's
// origin, and encoded. Container times are rounded (to the millisecond in
// Matroska, a twentieth of a frame): a run of frames that follow each
// other is placed where it agrees with all their times, so that two
// segments decoded from different points place it alike, sample for
// sample, and their frames meet at the seam.
class SoundRun {
public:
  SoundRun(const AVStream *in, CodecPtr decoder, CodecPtr encoder,
           const Stretch &stretch)
      : in_(in), decoder_(std::move(decoder)), encoder_(std::move(encoder)),
        stretch_(stretch), rate_(encoder_->sample_rate),
        pcm_(static_cast<std::size_t>(encoder_->ch_layout.nb_channels)) {}

  Result<std::vector<PacketPtr>>
  run(const std::vector<const AVPacket *> &packets) {
    if (auto s = decode_all(decoder_.get(), packets,
                            [this](const AVFrame *f) { return take(f); });
        !s) {
      return s.failure();
    }
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP,
                                    encoder_->ch_layout.nb_channels, kFrame));
    if (!fifo_) {
      return Error{"Out of memory"};
    }
    const std::vector<std::int64_t> places = placed();
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      if (auto s = queue(pieces_[i], places[i]); !s) {
        return s.failure();
      }
      if (auto s = encode_whole_frames(); !s) {
        return s.failure();
      }
    }
    if (auto s = finish(); !s) {
      return s.failure();
    }
    return std::move(out_);
  }

private:
  // Where the frame's time puts it on the grid, in samples.
  [[nodiscard]] std::optional<double> place_of(const AVFrame *frame) const {
    const std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                ? frame->best_effort_timestamp
                                : frame->pts;
    if (ts == AV_NOPTS_VALUE) {
      return std::nullopt;
    }
    return (static_cast<double>(ts) * av_q2d(in_->time_base) -
            static_cast<double>(stretch_.origin) / 1e6) *
           rate_;
  }

  // The frame resampled onto the end of the buffer.
  Status take(const AVFrame *frame) {
    if (!swr_) {
      SwrContext *s = nullptr;
      if (swr_alloc_set_opts2(&s, &encoder_->ch_layout, AV_SAMPLE_FMT_FLTP,
                              rate_,
                              const_cast<AVChannelLayout *>(&frame->ch_layout),
                              static_cast<AVSampleFormat>(frame->format),
                              frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(s) < 0) {
        swr_free(&s);
        return Error{"Failed to convert the preview's sound"};
      }
      swr_.reset(s);
    }
    const int room = swr_get_out_samples(swr_.get(), frame->nb_samples);
    const std::size_t at = pcm_[0].size();
    std::vector<std::uint8_t *> to(pcm_.size());
    for (std::size_t c = 0; c < pcm_.size(); ++c) {
      pcm_[c].resize(at + static_cast<std::size_t>(std::max(room, 0)));
      to[c] = reinterpret_cast<std::uint8_t *>(pcm_[c].data() + at);
    }
    const int n =
        swr_convert(swr_.get(), to.data(), room,
                    const_cast<const std::uint8_t **>(frame->extended_data),
                    frame->nb_samples);
    if (n < 0) {
      return Error{"Failed to convert the preview's sound"};
    }
    for (auto &channel : pcm_) {
      channel.resize(at + static_cast<std::size_t>(n));
    }
    if (n > 0) {
      pieces_.push_back({at, n, place_of(frame)});
    }
    return ok_status();
  }

  // Each piece's first sample on the grid. A run of pieces whose times
  // agree, to within their rounding, with one start goes from that start;
  // a time that does not starts another run.
  [[nodiscard]] std::vector<std::int64_t> placed() const {
    // Half a tick of the source's clock, in samples, and a sample more.
    const double half = 0.5 * av_q2d(in_->time_base) * rate_ + 1.0;
    std::vector<std::int64_t> out(pieces_.size());
    std::size_t run = 0;
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    const auto settle = [&](std::size_t end) {
      const double start = std::isfinite(lo) && std::isfinite(hi)
                               ? (lo + hi) / 2
                           : std::isfinite(lo) ? lo
                                               : 0.0;
      for (std::size_t i = run; i < end; ++i) {
        out[i] = std::llround(start) +
                 static_cast<std::int64_t>(pieces_[i].at - pieces_[run].at);
      }
    };
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      if (!pieces_[i].place) {
        continue;
      }
      const double start = *pieces_[i].place -
                           static_cast<double>(pieces_[i].at - pieces_[run].at);
      if (start + half < lo || start - half > hi) {
        settle(i);
        run = i;
        lo = *pieces_[i].place - half;
        hi = *pieces_[i].place + half;
        continue;
      }
      lo = std::max(lo, start - half);
      hi = std::min(hi, start + half);
    }
    settle(pieces_.size());
    return out;
  }

  // A piece into the queue at `at`: after silence where it starts past
  // the queue's end, its first samples left out where it starts before.
  Status queue(const Piece &piece, std::int64_t at) {
    if (!started_) {
      started_ = true;
      next_ = at;
    }
    const std::int64_t end = next_ + av_audio_fifo_size(fifo_.get());
    if (at > end) {
      if (auto s = silence(at - end); !s) {
        return s;
      }
    }
    const auto skip =
        static_cast<int>(std::clamp<std::int64_t>(end - at, 0, piece.count));
    std::vector<void *> from(pcm_.size());
    for (std::size_t c = 0; c < pcm_.size(); ++c) {
      from[c] = const_cast<float *>(pcm_[c].data() + piece.at + skip);
    }
    const int n = piece.count - skip;
    if (n > 0 && av_audio_fifo_write(fifo_.get(), from.data(), n) < n) {
      return Error{"Out of memory"};
    }
    return ok_status();
  }

  Status silence(std::int64_t samples) {
    // A hole longer than a segment is not filled.
    samples = std::min<std::int64_t>(samples, 30LL * rate_);
    const std::vector<float> zero(kFrame, 0.0F);
    std::vector<void *> from(pcm_.size(), const_cast<float *>(zero.data()));
    while (samples > 0) {
      const auto n = static_cast<int>(std::min<std::int64_t>(samples, kFrame));
      if (av_audio_fifo_write(fifo_.get(), from.data(), n) < n) {
        return Error{"Out of memory"};
      }
      samples -= n;
    }
    return ok_status();
  }

  // Each whole frame on the grid to the encoder.
  Status encode_whole_frames() {
    // The queue's head onto the grid: a frame starts at a multiple of it.
    const std::int64_t off = ((next_ % kFrame) + kFrame) % kFrame;
    if (off != 0) {
      const auto drop = static_cast<int>(std::min<std::int64_t>(
          kFrame - off, av_audio_fifo_size(fifo_.get())));
      av_audio_fifo_drain(fifo_.get(), drop);
      next_ += drop;
    }
    while (av_audio_fifo_size(fifo_.get()) >= kFrame) {
      const FramePtr frame(av_frame_alloc());
      if (!frame) {
        return Error{"Out of memory"};
      }
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->nb_samples = kFrame;
      frame->sample_rate = rate_;
      if (av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout) < 0 ||
          av_frame_get_buffer(frame.get(), 0) < 0) {
        return Error{"Out of memory"};
      }
      av_audio_fifo_read(
          fifo_.get(), reinterpret_cast<void **>(frame->extended_data), kFrame);
      frame->pts = next_;
      next_ += kFrame;
      if (auto s = encode(frame.get()); !s) {
        return s;
      }
    }
    return ok_status();
  }

  // The last samples padded to a whole frame, then what the encoder holds.
  Status finish() {
    const int left = av_audio_fifo_size(fifo_.get());
    if (left > 0) {
      if (auto s = silence(kFrame - left); !s) {
        return s;
      }
      if (auto s = encode_whole_frames(); !s) {
        return s;
      }
    }
    return encode(nullptr);
  }

  // `frame` in (nullptr: the end), and the packets shown in the stretch
  // kept, on the source's clock.
  Status encode(const AVFrame *frame) {
    if (const int rc = avcodec_send_frame(encoder_.get(), frame); rc < 0) {
      return Error{"Failed to encode the preview's sound: " + libav_error(rc)};
    }
    for (;;) {
      PacketPtr p(av_packet_alloc());
      if (!p) {
        return Error{"Out of memory"};
      }
      if (avcodec_receive_packet(encoder_.get(), p.get()) < 0) {
        return ok_status();
      }
      const std::int64_t at =
          stretch_.origin + av_rescale(p->pts, 1000000, rate_);
      const std::int64_t end =
          stretch_.origin + av_rescale(p->pts + kFrame, 1000000, rate_);
      if (at >= stretch_.from && at < stretch_.to) {
        p->pts = at;
        p->dts = at;
        p->duration = end - at;
        p->flags |= AV_PKT_FLAG_KEY;
        out_.push_back(std::move(p));
      }
    }
  }

  const AVStream *in_;
  CodecPtr decoder_;
  CodecPtr encoder_;
  Stretch stretch_;
  int rate_;
  SwrPtr swr_;
  std::vector<std::vector<float>> pcm_; // a channel each
  std::vector<Piece> pieces_;
  FifoPtr fifo_;
  bool started_ = false;
  std::int64_t next_ = 0; // the grid's sample at the queue's head
  std::vector<PacketPtr> out_;
};

class SoundConversion final : public Conversion {
public:
  SoundConversion(const AVStream *in, const AVCodec *aac, int rate,
                  AVChannelLayout layout)
      : in_(in), aac_(aac), rate_(rate), layout_(layout) {}

  Status start() {
    auto encoder = open_aac(aac_, rate_, layout_);
    if (!encoder) {
      return encoder.failure();
    }
    return describe(encoder->get());
  }

  Result<std::vector<PacketPtr>>
  convert(const std::vector<const AVPacket *> &packets,
          const Stretch &stretch) override {
    return run_fresh<SoundRun>(
        in_, 1, [&] { return open_aac(aac_, rate_, layout_); }, packets,
        stretch);
  }

private:
  const AVStream *in_;
  const AVCodec *aac_;
  int rate_;
  AVChannelLayout layout_;
};

} // namespace

// Mono stays mono; the rest is heard in stereo.
Result<std::unique_ptr<Conversion>> open_sound_conversion(const AVStream *in) {
  const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) {
    return Error{"The preview has no AAC encoder"};
  }
  AVChannelLayout layout{};
  av_channel_layout_default(&layout,
                            in->codecpar->ch_layout.nb_channels == 1 ? 1 : 2);
  auto conversion = std::make_unique<SoundConversion>(
      in, aac, rate_for(aac, in->codecpar->sample_rate), layout);
  if (auto s = conversion->start(); !s) {
    return s.failure();
  }
  return std::unique_ptr<Conversion>(std::move(conversion));
}

} // namespace snip::media
