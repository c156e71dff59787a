#include "media/proof/decode.hpp"

#include "media/libav/shown_frames.hpp"

#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/streams.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace snip::media {

Result<LibavInput> open_for_proof(const std::string &path,
                                  const std::atomic<bool> *stop,
                                  LibavInput::Probing how) {
  auto input = LibavInput::open(path);
  if (!input) {
    return input;
  }
  if (stop != nullptr) {
    input->get()->interrupt_callback = AVIOInterruptCB{
        [](void *flag) -> int {
          return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0;
        },
        const_cast<std::atomic<bool> *>(stop)};
  }
  const AVFormatContext *f = input->get();
  const int v = main_video(f);
  // Its pixel format is left to the decoder: finding it here would decode
  // pictures (tens of milliseconds on a large one) for nothing.
  const bool described =
      v >= 0 && f->streams[v]->codecpar->width > 0 &&
      f->streams[v]->codecpar->codec_id != AV_CODEC_ID_NONE &&
      std::string_view(f->iformat->name).find("mov") != std::string_view::npos;
  if (!described) {
    // A transport stream says what it holds in its first packets; other
    // containers' headers say more, and a frame rate a short probe may
    // miss matters to them.
    const bool ts = std::string_view(f->iformat->name) == "mpegts";
    if (auto probed =
            input->find_stream_info(ts ? how : LibavInput::Probing::Thorough);
        !probed) {
      return probed.failure();
    }
  }
  return input;
}

Result<StreamDecoder> StreamDecoder::open(const AVStream *st, int threads) {
  const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) {
    return Error{std::string("No decoder for ") +
                 avcodec_get_name(st->codecpar->codec_id)};
  }
  AVCodecContext *c = avcodec_alloc_context3(codec);
  if (c == nullptr) {
    return Error{"Out of memory"};
  }
  // From here d holds the context, so the early returns below need no free of their own.
  StreamDecoder d(c, st->time_base);
  if (avcodec_parameters_to_context(c, st->codecpar) < 0) {
    return Error{"Out of memory"};
  }
  c->pkt_timebase = st->time_base;
  // Must be set before avcodec_open2, which sets up the decoder's threads.
  c->thread_count = threads;
  if (const int rc = avcodec_open2(c, codec, nullptr); rc < 0) {
    return Error{"Failed to open the decoder: " + libav_error(rc)};
  }
  return d;
}

void StreamDecoder::fault(std::int64_t ts, const std::string &what) {
  // A seek by bytes may land inside a group of pictures: what the decoder
  // says before its first picture is the landing, not the file. And a
  // damaged stream reports the same fault on every frame: a few say it.
  constexpr std::size_t kMaxFaults = 8;
  if (!pictured_ || faults_.size() >= kMaxFaults) {
    return;
  }
  // The timestamp is in stream units: 90000 in a 1/90000 time base reads " at 1.000000 s".
  const std::string at =
      ts != AV_NOPTS_VALUE
          ? " at " +
                std::to_string(static_cast<double>(ts) * av_q2d(time_base_)) +
                " s"
          : "";
  faults_.push_back({ts, what + at});
}

std::vector<std::string> StreamDecoder::errors() const {
  return errors_through(std::numeric_limits<std::int64_t>::max());
}

// Keeps faults in the order they were recorded and includes those stamped exactly ts.
std::vector<std::string> StreamDecoder::errors_through(std::int64_t ts) const {
  std::vector<std::string> out;
  for (const Fault &f : faults_) {
    // A fault without a time belongs to no picture in particular.
    if (f.ts == AV_NOPTS_VALUE || f.ts <= ts) {
      out.push_back(f.text);
    }
  }
  return out;
}

Status seek_to_start(AVFormatContext *f, int stream) {
  // A transport or program stream is read from its first byte: a seek by
  // time there lands by bytes, past what comes first.
  if (seeks_by_bytes(f) && av_seek_frame(f, -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
    return ok_status();
  }
  const AVStream *st = f->streams[stream];
  return seek_before_or_start(
      f, stream, st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
}

Status StreamDecoder::run(AVFormatContext *f, int stream, std::int64_t from,
                          std::int64_t until,
                          const std::function<bool(const AVFrame *)> &take,
                          const std::function<void(const AVPacket *)> &packet) {
  if (auto sought = from == kFromStart ? seek_to_start(f, stream)
                                       : seek_before_or_start(f, stream, from);
      !sought) {
    return sought;
  }
  avcodec_flush_buffers(codec_.get());
  pictured_ = false;
  const PacketPtr pkt(av_packet_alloc());
  const FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) {
    return Error{"Out of memory"};
  }
  // False once the pictures asked for have all come out.
  const auto drain = [&]() -> bool {
    for (;;) {
      const int rc = avcodec_receive_frame(codec_.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
        return true;
      }
      if (rc < 0) {
        fault(AV_NOPTS_VALUE, "Decoding failed: " + libav_error(rc));
        return true;
      }
      const std::int64_t ts = frame->best_effort_timestamp;
      pictured_ = true;
      if (frame->decode_error_flags != 0 ||
          (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        fault(ts, "A damaged picture");
      }
      const bool more = take(frame.get());
      av_frame_unref(frame.get());
      if (!more || (ts != AV_NOPTS_VALUE && ts >= until)) {
        return false;
      }
    }
  };
  // One packet to the decoder; false once the pictures asked for are out.
  const auto feed = [&](AVPacket *p) -> bool {
    const std::int64_t ts = p->pts;
    if (packet) {
      packet(p);
    }
    const int sent = avcodec_send_packet(codec_.get(), p);
    av_packet_unref(p);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      fault(ts, "Decoding failed: " + libav_error(sent));
    }
    return drain();
  };
  // Where the file keeps no times shown (AVI), the packets get them.
  auto reader = ShownReader::open(f, stream, ShownFrames::Hidden::AsStored);
  if (!reader) {
    return reader.failure();
  }
  for (;;) {
    const int rc = reader->read(pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read: " + libav_error(rc)};
    }
    if (pkt->stream_index != stream) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (!feed(pkt.get())) {
      return ok_status();
    }
  }
  avcodec_send_packet(codec_.get(), nullptr);
  drain();
  return ok_status();
}

// Whole 32-byte blocks go through the lanes, the rest byte by byte: 70 bytes make two blocks and a
// tail of 6. Words are read in the host's byte order, so prints compare only between machines that
// share it.
PacketPrint print_of(const AVPacket *p) {
  // Four lanes of 64-bit words, each mixed as xxHash64's rounds mix them:
  // a packet's bytes are read at memory speed, where one byte at a time
  // made hashing the read-back's largest cost after decoding.
  constexpr std::uint64_t kP1 = 11400714785074694791ULL;
  constexpr std::uint64_t kP2 = 14029467366897019727ULL;
  const auto round = [](std::uint64_t acc, std::uint64_t word) {
    acc += word * kP2;
    acc = (acc << 31) | (acc >> 33);
    return acc * kP1;
  };
  std::array<std::uint64_t, 4> lanes{kP1 + kP2, kP2, 0, 0 - kP1};
  const std::uint8_t *data = p->data;
  const std::size_t size = p->size > 0 ? static_cast<std::size_t>(p->size) : 0;
  std::size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    for (std::size_t l = 0; l < lanes.size(); ++l) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + at + (8 * l), sizeof word);
      lanes[l] = round(lanes[l], word);
    }
  }
  // Starting from the size makes the length part of the hash, even for a packet too short to fill
  // one block.
  std::uint64_t h = static_cast<std::uint64_t>(size);
  for (const std::uint64_t lane : lanes) {
    h = round(h, lane);
  }
  for (; at < size; ++at) {
    h = (h ^ data[at]) * 1099511628211ULL;
  }
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  return {p->size, h};
}

LumaSample sample_of(const AVFrame *frame) {
  LumaSample out;
  const AVPixFmtDescriptor *desc =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // Hardware frames hold no pixels readable through data, so they give an empty sample, which
  // sample_distance puts infinitely far from everything.
  if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) {
    return out;
  }
  constexpr int kStep = 4;
  const bool wide = desc->comp[0].depth > 8;
  const int shift = std::max(0, desc->comp[0].depth - 8);
  out.width = frame->width;
  out.height = frame->height;
  // Takes every fourth pixel of every fourth row: 1920x1080 gives 480 by 270, or 129600 values.
  for (int y = 0; y < frame->height; y += kStep) {
    const std::uint8_t *row =
        frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < frame->width; x += kStep) {
      const int at = desc->comp[0].step * x;
      // Deeper samples are two bytes, low byte first, scaled down to 8 bits: a 10-bit 940 is
      // stored as 172, 3 and becomes 940 >> 2 = 235.
      const int v = wide ? (row[at] | (row[at + 1] << 8)) : row[at];
      out.values.push_back(
          static_cast<std::uint8_t>(std::min(255, v >> shift)));
    }
  }
  return out;
}

// Mean squared difference, from 0 for equal samples up to 65025 (255 squared); differences of 2
// and 4 over two values give (4 + 16) / 2 = 10. Samples that cannot be compared, two empty ones
// included, give infinity, so they never pass as a close match.
double sample_distance(const LumaSample &a, const LumaSample &b) {
  if (a.values.empty() || a.width != b.width || a.height != b.height ||
      a.values.size() != b.values.size()) {
    return std::numeric_limits<double>::infinity();
  }
  double sum = 0;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const double d = static_cast<double>(a.values[i]) - b.values[i];
    sum += d * d;
  }
  return sum / static_cast<double>(a.values.size());
}

Result<CodecPtr> open_decoder(const AVStream *st, const std::string &what,
                              bool keyframes_only) {
  const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
  CodecPtr c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
  if (!c || avcodec_parameters_to_context(c.get(), st->codecpar) < 0) {
    return Error{"No decoder for " + what};
  }
  c->pkt_timebase = st->time_base;
  c->thread_count = 1;
  if (keyframes_only) {
    c->skip_frame = AVDISCARD_NONKEY;
  }
  if (const int rc = avcodec_open2(c.get(), codec, nullptr); rc < 0) {
    return Error{"Failed to open the decoder of " + what + ": " +
                 libav_error(rc)};
  }
  return c;
}

} // namespace snip::media
