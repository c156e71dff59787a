#include "media/exact/plan.hpp"

#include "media/exact/encode.hpp"
#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/streams.hpp"
#include "media/libav/times.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <string_view>

namespace snip::media {

static_assert(kNoTime == AV_NOPTS_VALUE);

namespace {

nal::Codec codec_of(const AVCodecParameters *par) {
  return par->codec_id == AV_CODEC_ID_HEVC ? nal::Codec::Hevc
                                           : nal::Codec::H264;
}

std::int64_t to_ts(double secs, const AVStream *st) {
  return std::llround(secs / av_q2d(st->time_base));
}

// Whether a keyframe packet begins with a picture a decoder can start
// from on its own.
bool starts_cleanly(nal::Codec codec, int length_size, const AVPacket *p) {
  auto units = nal::split(codec, bytes_of(p), length_size);
  if (!units) {
    return false;
  }
  for (const nal::Unit &u : *units) {
    if (nal::is_slice(codec, u.type)) {
      return nal::starts_cleanly(codec, u.type);
    }
  }
  return false;
}

// The video packets from a seek point on, until every frame the plan needs
// has gone by: the in point's frame, the first clean keyframe after it
// with its leading pictures, or the out point when there is none.
Result<std::vector<FrameSeen>> scan(AVFormatContext *f, const AVStream *st,
                                    int length_size, std::int64_t s_ts,
                                    std::int64_t e_ts) {
  const nal::Codec codec = codec_of(st->codecpar);
  std::vector<FrameSeen> seen;
  const PacketPtr pkt(av_packet_alloc());
  std::optional<std::int64_t> clean_after; // a clean keyframe past S
  int past = 0;
  for (;;) {
    const int rc = av_read_frame(f, pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read the video at the in point: " +
                   libav_error(rc)};
    }
    if (pkt->stream_index != st->index) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (pkt->pts == AV_NOPTS_VALUE) {
      av_packet_unref(pkt.get());
      return Error{"The video has frames without timestamps; exact start "
                   "needs them"};
    }
    FrameSeen s{pkt->pts, pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0, false};
    if (s.key) {
      s.clean = starts_cleanly(codec, length_size, pkt.get());
    }
    av_packet_unref(pkt.get());
    seen.push_back(s);
    if (s.clean && s.pts > s_ts && !clean_after) {
      clean_after = s.pts;
    }
    // Once decoding has passed a time, no frame shown before it follows.
    const std::int64_t limit =
        clean_after ? std::min(*clean_after, e_ts) : e_ts;
    if (s.dts != AV_NOPTS_VALUE ? s.dts >= limit : s.pts >= limit) {
      if (s.dts != AV_NOPTS_VALUE || ++past > kReorderWindow) {
        break;
      }
    }
  }
  return seen;
}

// The largest pts among `seen` that `keep` accepts.
template <class Keep>
std::optional<std::int64_t> latest(const std::vector<FrameSeen> &seen,
                                   Keep keep) {
  std::optional<std::int64_t> found;
  for (const FrameSeen &s : seen) {
    if (keep(s) && (!found || s.pts > *found)) {
      found = s.pts;
    }
  }
  return found;
}

} // namespace

std::optional<FrameChoice> choose_frames(const std::vector<FrameSeen> &seen,
                                         std::int64_t in_ts,
                                         std::int64_t out_ts) {
  if (seen.empty()) {
    return std::nullopt;
  }
  FrameChoice c;
  // The frame shown at the in point; before the first frame, the first.
  const auto first = std::min_element(
      seen.begin(), seen.end(),
      [](const FrameSeen &a, const FrameSeen &b) { return a.pts < b.pts; });
  c.start_pts = latest(seen, [&](const FrameSeen &s) {
                  return s.pts <= in_ts;
                }).value_or(first->pts);
  c.before =
      latest(seen, [&](const FrameSeen &s) { return s.pts < c.start_pts; });
  c.keyframe_before = latest(
      seen, [&](const FrameSeen &s) { return s.key && s.pts <= c.start_pts; });
  std::int64_t head_end = out_ts;
  for (const FrameSeen &s : seen) {
    if (s.clean && s.pts >= c.start_pts && s.pts < out_ts) {
      c.copies = true;
      c.key_pts = s.pts;
      c.key_dts = s.dts != kNoTime ? s.dts : s.pts;
      head_end = s.pts;
      break;
    }
  }
  for (const FrameSeen &s : seen) {
    if (s.pts >= c.start_pts && s.pts < head_end) {
      c.head_pts.push_back(s.pts);
    }
  }
  sort_unique(c.head_pts);
  if (c.head_pts.empty() && !c.copies) {
    return std::nullopt;
  }
  return c;
}

Result<ExactPlan> plan_exact_start(LibavInput &input,
                                   const TrimRequest &request) {
  AVFormatContext *f = input.get();
  const int vi = main_video(f, request.tracks);
  if (vi < 0) {
    return Error{"Exact start needs a video track"};
  }
  AVStream *st = f->streams[vi];
  if (auto why = exact_start_refusal(st)) {
    return Error{*why};
  }
  auto config =
      nal::parse_config(codec_of(st->codecpar), extradata_of(st->codecpar));
  if (!config) {
    return config.failure();
  }
  // Only the video is read here; the join reads every stream again.
  std::vector<AVDiscard> discard;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    discard.push_back(f->streams[i]->discard);
    f->streams[i]->discard =
        static_cast<int>(i) == vi ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  const std::int64_t origin = origin_in(f, st);
  // A frame counts as shown at the in point within a millisecond: the
  // page's times are rounded.
  const std::int64_t tolerance = std::max<std::int64_t>(1, to_ts(0.001, st));
  const std::int64_t s_ts = origin + to_ts(request.start_secs, st) + tolerance;
  const std::int64_t e_ts = origin + to_ts(request.end_secs, st);

  std::vector<FrameSeen> seen;
  for (const double margin : {1.0, 10.0, 60.0, -1.0}) {
    const std::int64_t target =
        margin < 0 ? origin : std::max(s_ts - to_ts(margin, st), origin);
    if (auto sought = seek_before(f, vi, target); !sought) {
      return sought.failure();
    }
    auto got = scan(f, st, config->length_size, s_ts, e_ts);
    if (!got) {
      return got.failure();
    }
    seen = std::move(*got);
    // A decoder must find a keyframe at or before the in point.
    const bool reaches_back =
        std::any_of(seen.begin(), seen.end(),
                    [&](const FrameSeen &s) { return s.key && s.pts <= s_ts; });
    if (reaches_back || target <= origin) {
      break;
    }
  }
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    f->streams[i]->discard = discard[i];
  }
  auto choice = choose_frames(seen, s_ts, e_ts);
  if (!choice) {
    return Error{kEmptyClip};
  }

  ExactPlan plan;
  plan.video_stream = vi;
  plan.codec = codec_of(st->codecpar);
  plan.encoding = encoding_for(st->codecpar);
  plan.start_pts = choice->start_pts;
  plan.copies = choice->copies;
  plan.key_pts = choice->key_pts;
  plan.key_dts = choice->key_dts;
  plan.head_pts = std::move(choice->head_pts);
  const double tb = av_q2d(st->time_base);
  plan.start_secs = static_cast<double>(plan.start_pts - origin) * tb;
  plan.keyframe_secs =
      static_cast<double>((plan.copies ? plan.key_pts : e_ts) - origin) * tb;
  // The encoder keeps frames from halfway back to the frame before, by
  // their own timestamps: FFmpeg's seeks count from other origins in some
  // containers (the file's first packet of any stream, the first frame).
  const double gap = choice->before
                         ? static_cast<double>(plan.start_pts - *choice->before)
                         : static_cast<double>(to_ts(0.001, st));
  plan.select_from = (static_cast<double>(plan.start_pts) - gap / 2) * tb;
  // Its input opens at the keyframe before the in point. A transport
  // stream has no index: the seek lands on a byte position before the time
  // asked for and decoding starts at the next keyframe, so it asks for a
  // time before that keyframe, with room for how far the muxer set video
  // from audio.
  const bool unindexed = std::string_view(f->iformat->name) == "mpegts";
  constexpr double kMuxSpread = 1.0;
  const double key_secs =
      choice->keyframe_before
          ? static_cast<double>(*choice->keyframe_before - origin) * tb
          : 0.0;
  plan.input_seek_secs = std::max(
      0.0, unindexed ? key_secs - kMuxSpread : plan.start_secs - gap / 2 * tb);

  // Rough rates on a small machine: the encoder's pixels a second, and the
  // copy's bytes a second.
  constexpr double kX264PixelsPerSec = 25e6;
  constexpr double kX265PixelsPerSec = 6e6;
  constexpr double kCopyBytesPerSec = 300e6;
  const double pixels = static_cast<double>(st->codecpar->width) *
                        st->codecpar->height *
                        static_cast<double>(plan.head_pts.size());
  const double encode =
      pixels /
      (plan.codec == nal::Codec::H264 ? kX264PixelsPerSec : kX265PixelsPerSec);
  const double duration =
      f->duration > 0 ? static_cast<double>(f->duration) / AV_TIME_BASE : 0;
  const double copy =
      duration > 0 ? static_cast<double>(input.size()) *
                         std::max(0.0, request.end_secs - plan.keyframe_secs) /
                         duration / kCopyBytesPerSec
                   : 0.1;
  plan.head_weight = encode + copy > 0 ? encode / (encode + copy) : 0;
  return plan;
}

} // namespace snip::media
