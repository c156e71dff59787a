#include "media/waveform.hpp"
#include "media/libav/module.hpp"

#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/read.hpp"
#include "media/libav/streams.hpp"
#include "media/proof/decode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

// The sound's outline for the timeline: the part asked for cut into as
// many pieces as there are cores, each decoded on its own thread from its
// own opening of the file, its peaks told as soon as it is done.
namespace snip::media {

namespace {

// Decoded before a piece starts, so that its first samples come out of a
// decoder that has settled (AAC's frames overlap).
constexpr double kPreroll = 0.25;
constexpr double kShortestPiece = 20;
constexpr std::size_t kMostPeaks = 4'000'000;

struct Piece {
  double from = 0, to = 0;    // seconds on the core's clock
  std::int64_t first_bin = 0; // the bin `from` falls in
  Waveform wave;              // its peaks, from that bin
};

// No sample has reached it yet.
constexpr Peak kUnset{std::numeric_limits<float>::max(),
                      -std::numeric_limits<float>::max()};

Piece piece_of(double from, double to, double pps) {
  Piece p{from, to, static_cast<std::int64_t>(std::floor(from * pps)), {}};
  const auto last = static_cast<std::int64_t>(std::ceil(to * pps));
  p.wave.peaks_per_second = pps;
  p.wave.start_secs = static_cast<double>(p.first_bin) / pps;
  p.wave.peaks.assign(
      static_cast<std::size_t>(std::max<std::int64_t>(1, last - p.first_bin)),
      kUnset);
  return p;
}

// Bins no sample reached are silent.
void settle(Waveform &w) {
  for (Peak &peak : w.peaks) {
    if (peak.low > peak.high) {
      peak = Peak{};
    }
  }
}

// A stretch of a frame's samples, one channel's, as floats from -1 to 1.
template <typename T>
void add_samples(const AVFrame *frame, double first_bin, double bins_per_sample,
                 Piece &p, float scale, float offset) {
  const bool planar =
      av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) != 0;
  const int channels = frame->ch_layout.nb_channels;
  const auto base = static_cast<double>(p.first_bin);
  const auto bins = static_cast<std::int64_t>(p.wave.peaks.size());
  for (int i = 0; i < frame->nb_samples; ++i) {
    const auto bin = static_cast<std::int64_t>(
        std::floor(first_bin + i * bins_per_sample - base));
    if (bin < 0 || bin >= bins) {
      continue;
    }
    Peak &peak = p.wave.peaks[static_cast<std::size_t>(bin)];
    for (int c = 0; c < channels; ++c) {
      const auto *data =
          reinterpret_cast<const T *>(frame->extended_data[planar ? c : 0]);
      const float v =
          (static_cast<float>(data[planar ? i : i * channels + c]) + offset) *
          scale;
      peak.low = std::min(peak.low, v);
      peak.high = std::max(peak.high, v);
    }
  }
}

// A decoded frame's samples into the piece's bins; `secs` is when its
// first sample plays.
void add_frame(const AVFrame *frame, double secs, Piece &p) {
  const double pps = p.wave.peaks_per_second;
  const double first = secs * pps;
  const double step = pps / frame->sample_rate;
  switch (
      av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format))) {
  case AV_SAMPLE_FMT_U8:
    add_samples<std::uint8_t>(frame, first, step, p, 1.0F / 128, -128);
    break;
  case AV_SAMPLE_FMT_S16:
    add_samples<std::int16_t>(frame, first, step, p, 1.0F / 32768, 0);
    break;
  case AV_SAMPLE_FMT_S32:
    add_samples<std::int32_t>(frame, first, step, p, 1.0F / 2147483648.0F, 0);
    break;
  case AV_SAMPLE_FMT_FLT:
    add_samples<float>(frame, first, step, p, 1, 0);
    break;
  case AV_SAMPLE_FMT_DBL:
    add_samples<double>(frame, first, step, p, 1, 0);
    break;
  default:
    break; // 64-bit integers: no decoder writes them
  }
}

// The stream asked for, which must be sound, or the file's main sound.
Result<int> sound_stream(AVFormatContext *f, std::optional<int> track) {
  if (!track) {
    const int best =
        av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (best < 0) {
      return Error{"The file has no sound"};
    }
    return best;
  }
  if (*track < 0 || static_cast<unsigned>(*track) >= f->nb_streams ||
      f->streams[*track]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    return Error{"Stream " + std::to_string(*track) + " is not sound"};
  }
  return *track;
}

// One piece decoded from a little before its start to its end.
Status decode_piece(const WaveformRequest &request, Piece &p) {
  auto input = open_for_proof(request.path);
  if (!input) {
    return input.failure();
  }
  AVFormatContext *f = input->get();
  auto si = sound_stream(f, request.track);
  if (!si) {
    return si.failure();
  }
  const AVStream *st = f->streams[*si];
  auto decoder = open_decoder(st, "the sound");
  if (!decoder) {
    return decoder.failure();
  }
  const std::int64_t origin = origin_in(f, st);
  if (auto sought = seek_before_or_start(
          f, *si, origin + to_ts(std::max(0.0, p.from - kPreroll), st));
      !sought) {
    return sought;
  }
  const PacketPtr pkt(av_packet_alloc());
  const FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) {
    return Error{"Out of memory"};
  }
  for (bool going = true; going;) {
    auto read = read_next(f, pkt.get(), "the video");
    if (!read) {
      return read.failure();
    }
    const bool end = !*read;
    if (!end && pkt->stream_index != *si) {
      av_packet_unref(pkt.get());
      continue;
    }
    avcodec_send_packet(decoder->get(), end ? nullptr : pkt.get());
    av_packet_unref(pkt.get());
    while (avcodec_receive_frame(decoder->get(), frame.get()) >= 0) {
      const std::int64_t ts = frame->best_effort_timestamp;
      const double secs =
          ts == AV_NOPTS_VALUE
              ? p.from
              : static_cast<double>(ts - origin) * av_q2d(st->time_base);
      going = going && secs < p.to;
      add_frame(frame.get(), secs, p);
      av_frame_unref(frame.get());
    }
    going = going && !end;
  }
  return ok_status();
}

// The part cut into a piece a thread, each decoded and told as it is
// done, then laid into one outline.
Result<Waveform> decode_pieces(const WaveformRequest &request, double from,
                               double to, const WaveformProgress &progress) {
  const double pps = request.peaks_per_second;
  const std::size_t n = std::clamp<std::size_t>(
      std::thread::hardware_concurrency(), 1,
      static_cast<std::size_t>(std::ceil((to - from) / kShortestPiece)));
  std::vector<Piece> pieces;
  const auto share = (to - from) / static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) {
    pieces.push_back(piece_of(from + share * static_cast<double>(k),
                              from + share * static_cast<double>(k + 1), pps));
  }
  std::mutex telling;
  double done = 0;
  std::vector<std::future<Status>> runs;
  runs.reserve(pieces.size());
  for (Piece &p : pieces) {
    runs.push_back(std::async(std::launch::async, [&] {
      Status ran = decode_piece(request, p);
      if (ran) {
        Waveform told = p.wave;
        settle(told);
        const std::lock_guard lock(telling);
        done += p.to - p.from;
        progress(done / (to - from), told);
      }
      return ran;
    }));
  }
  for (auto &run : runs) {
    if (Status ran = run.get(); !ran) {
      return ran.failure();
    }
  }
  Piece whole = piece_of(from, to, pps);
  for (const Piece &p : pieces) {
    for (std::size_t i = 0; i < p.wave.peaks.size(); ++i) {
      const auto at =
          static_cast<std::size_t>(p.first_bin - whole.first_bin) + i;
      if (at < whole.wave.peaks.size()) {
        Peak &peak = whole.wave.peaks[at];
        peak.low = std::min(peak.low, p.wave.peaks[i].low);
        peak.high = std::max(peak.high, p.wave.peaks[i].high);
      }
    }
  }
  settle(whole.wave);
  return std::move(whole.wave);
}

} // namespace

Result<Waveform> libav::probe_waveform(const WaveformRequest &request,
                                       const WaveformProgress &progress) {
  const double pps = request.peaks_per_second;
  if (!(pps >= 1 && pps <= 1000)) {
    return Error{"probe_waveform: \"peaksPerSecond\" must be from 1 to 1000"};
  }
  auto input = open_for_proof(request.path);
  if (!input) {
    return input.failure();
  }
  if (auto si = sound_stream(input->get(), request.track); !si) {
    return si.failure();
  }
  const double duration =
      input->get()->duration == AV_NOPTS_VALUE
          ? std::numeric_limits<double>::infinity()
          : static_cast<double>(input->get()->duration) / AV_TIME_BASE;
  const double from = std::max(0.0, request.start_secs);
  const double to = std::min(request.end_secs.value_or(duration), duration);
  if (!std::isfinite(to) || to <= from || (to - from) * pps > kMostPeaks) {
    return Error{std::isfinite(to) && to > from
                     ? "probe_waveform: too many peaks; ask for fewer a second"
                     : "probe_waveform: the part asked for holds no sound"};
  }
  return decode_pieces(request, from, to, progress);
}

} // namespace snip::media
