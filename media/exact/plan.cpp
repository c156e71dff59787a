#include "media/exact/plan.hpp"

#include "media/exact/encode.hpp"
#include "media/formats.hpp"
#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/shown_frames.hpp"
#include "media/libav/streams.hpp"
#include "media/libav/times.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

namespace snip::media {

static_assert(kNoTime == AV_NOPTS_VALUE);

namespace {

ExactCodec codec_of(const AVCodecParameters *par) {
  switch (par->codec_id) {
  case AV_CODEC_ID_HEVC:
    return ExactCodec::Hevc;
  case AV_CODEC_ID_VP8:
    return ExactCodec::Vp8;
  case AV_CODEC_ID_VP9:
    return ExactCodec::Vp9;
  case AV_CODEC_ID_AV1:
    return ExactCodec::Av1;
  case AV_CODEC_ID_MPEG2VIDEO:
    return ExactCodec::Mpeg2;
  case AV_CODEC_ID_MPEG4:
    return ExactCodec::Mpeg4;
  default:
    return ExactCodec::H264;
  }
}

// Whether a keyframe packet begins with a picture a decoder can start
// from on its own: any VP8, VP9 or AV1 keyframe does, and an MPEG-2
// or MPEG-4 I-picture once the pictures that lead it are left out.
bool starts_cleanly(ExactCodec exact, int length_size, const AVPacket *p) {
  const auto codec = nal_of(exact);
  if (!codec) {
    return true;
  }
  auto units = nal::split(*codec, bytes_of(p), length_size);
  if (!units) {
    return false;
  }
  for (const nal::Unit &u : *units) {
    if (nal::is_slice(*codec, u.type)) {
      return nal::starts_cleanly(*codec, u.type);
    }
  }
  return false;
}

// The video packets in decode order from a seek point, each with whether
// a decoder can start from it, until `done` says the last one needed has
// come by, or the file ends. `where` names the point for an error.
template <class Done>
Result<std::vector<FrameSeen>> read_video(AVFormatContext *f,
                                          const AVStream *st, int length_size,
                                          const char *where, Done done) {
  const ExactCodec codec = codec_of(st->codecpar);
  auto reader = ShownReader::open(f, st->index, ShownFrames::Hidden::Joined);
  if (!reader) {
    return reader.failure();
  }
  std::vector<FrameSeen> seen;
  const PacketPtr pkt(av_packet_alloc());
  for (;;) {
    const int rc = reader->read(pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{std::string("Failed to read the video at the ") + where +
                   ": " + libav_error(rc)};
    }
    if (pkt->stream_index != st->index) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (pkt->pts == AV_NOPTS_VALUE) {
      av_packet_unref(pkt.get());
      return Error{"The video has frames without timestamps; an exact cut "
                   "needs them"};
    }
    FrameSeen s;
    s.pts = pkt->pts;
    s.dts = pkt->dts;
    s.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    s.duration = pkt->duration;
    if (s.key) {
      s.clean = starts_cleanly(codec, length_size, pkt.get());
    }
    av_packet_unref(pkt.get());
    seen.push_back(s);
    if (done(s)) {
      break;
    }
  }
  return seen;
}

// Around the in point: until every frame the plan needs has gone by, the
// in point's frame, the first clean keyframe after it with its leading
// pictures, or the out point when there is none.
Result<std::vector<FrameSeen>> scan(AVFormatContext *f, const AVStream *st,
                                    int length_size, std::int64_t s_ts,
                                    std::int64_t e_ts) {
  std::optional<std::int64_t> clean_after; // a clean keyframe past S
  int past = 0;
  return read_video(f, st, length_size, "in point", [&](const FrameSeen &s) {
    if (s.clean && s.pts > s_ts && !clean_after) {
      clean_after = s.pts;
    }
    // Once decoding has passed a time, no frame shown before it follows.
    const std::int64_t limit =
        clean_after ? std::min(*clean_after, e_ts) : e_ts;
    return s.dts != AV_NOPTS_VALUE ? s.dts >= limit
                                   : s.pts >= limit && ++past > kReorderWindow;
  });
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

// Around the out point: to the first packet decoded at or after `out_ts`
// and the first frame shown from then on, where the clip's picture ends:
// every frame shown before it, and that frame, have come by.
Result<std::vector<FrameSeen>> scan_to(AVFormatContext *f, const AVStream *st,
                                       int length_size, std::int64_t out_ts) {
  int past = 0;
  std::int64_t next_shown = std::numeric_limits<std::int64_t>::max();
  return read_video(f, st, length_size, "out point", [&](const FrameSeen &s) {
    if (s.pts >= out_ts) {
      next_shown = std::min(next_shown, s.pts);
    }
    return s.dts != AV_NOPTS_VALUE ? s.dts >= out_ts && s.dts >= next_shown
                                   : s.pts >= out_ts && ++past > kReorderWindow;
  });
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
  if (!c.keyframe_before) {
    // The file starts inside a group of pictures (a recording joined
    // mid-stream): nothing before its first keyframe decodes, and the
    // clip starts there.
    const auto key =
        std::find_if(seen.begin(), seen.end(), [&](const FrameSeen &s) {
          return s.clean && s.pts >= c.start_pts && s.pts < out_ts;
        });
    if (key == seen.end()) {
      return std::nullopt;
    }
    c.start_pts = key->pts;
    c.before.reset();
    c.keyframe_before = key->pts;
  }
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

std::optional<EndChoice> choose_end(const std::vector<FrameSeen> &seen,
                                    std::size_t first_split,
                                    std::int64_t out_ts) {
  const std::size_t n = seen.size();
  // The latest frame shown among the first p packets, and the earliest
  // among the rest.
  std::vector<std::int64_t> after(n + 1,
                                  std::numeric_limits<std::int64_t>::max());
  for (std::size_t i = n; i-- > 0;) {
    after[i] = std::min(after[i + 1], seen[i].pts);
  }
  std::vector<std::int64_t> before(n + 1,
                                   std::numeric_limits<std::int64_t>::min());
  for (std::size_t i = 0; i < n; ++i) {
    before[i + 1] = std::max(before[i], seen[i].pts);
  }
  for (std::size_t p = n + 1; p-- > first_split;) {
    const bool splits = p == 0
                            ? n > 0 && seen[0].clean && after[0] == seen[0].pts
                            : before[p] < after[p] && before[p] < out_ts;
    if (!splits) {
      continue;
    }
    EndChoice c;
    if (p < n) {
      c.copy_until = seen[p].pts;
    }
    if (p > 0) {
      c.last_copied = before[p];
    }
    for (std::size_t i = p; i < n; ++i) {
      if (seen[i].pts < out_ts) {
        c.tail_pts.push_back(seen[i].pts);
      }
    }
    sort_unique(c.tail_pts);
    return c;
  }
  return std::nullopt;
}

namespace {

// Where the encoder opens its input for frames from `first` on, with
// `gap` (stream time base) the distance back to the frame shown before
// them and `key_secs` when the keyframe it decodes from is decoded. The
// frames just after a keyframe in decode order may be shown before it and
// refer to the keyframe before (an open group): the seek goes no later
// than the keyframe's decode time, which an MP4's seek counts by. A
// transport stream has
// no index: the seek lands on a byte position before the time asked for
// and decoding starts at the next keyframe, so it asks for a time before
// that keyframe, with room for how far the muxer set video from audio.
void place_span(EncodedSpan &span, const AVFormatContext *f, const AVStream *st,
                std::int64_t origin, std::int64_t first, double gap,
                double key_secs) {
  const double tb = av_q2d(st->time_base);
  // The encoder keeps frames from halfway back to the frame before, by
  // their own timestamps: FFmpeg's seeks count from other origins in some
  // containers (the file's first packet of any stream, the first frame).
  span.select_from = (static_cast<double>(first) - gap / 2) * tb;
  const bool unindexed = seeks_by_bytes(f);
  // FFmpeg's seek in an FLV without a keyframe index lands nowhere.
  const bool from_start = std::string_view(f->iformat->name) == "flv" &&
                          avformat_index_get_entries_count(st) == 0;
  constexpr double kMuxSpread = 1.0;
  const double first_secs = static_cast<double>(first - origin) * tb;
  span.input_seek_secs =
      from_start
          ? 0.0
          : std::max(0.0, unindexed
                              ? key_secs - kMuxSpread
                              : std::min(first_secs - gap / 2 * tb, key_secs));
}

// The video packets read from before `target`, taking the next margin
// back until `enough` is satisfied or the file's start is reached.
template <class Scan, class Enough>
Result<std::vector<FrameSeen>>
read_back(AVFormatContext *f, const AVStream *st, std::int64_t origin,
          std::int64_t target, Scan scan, Enough enough) {
  std::vector<FrameSeen> seen;
  for (const double margin : {1.0, 10.0, 60.0, -1.0}) {
    const std::int64_t from =
        margin < 0 ? origin : std::max(target - to_ts(margin, st), origin);
    // A transport or program stream's seek to its start time may land
    // past its first keyframe: its last read is from the file's first byte.
    const bool at_start = from <= origin && seeks_by_bytes(f) &&
                          av_seek_frame(f, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    // A read from the clock's start goes back to the first packet: an edit
    // list may start the clock after the only keyframe before it, and a
    // seek to that start then finds no keyframe and stays where it was.
    if (!at_start) {
      if (auto sought = seek_before_or_start(
              f, st->index,
              from <= origin ? std::numeric_limits<std::int64_t>::min() / 2
                             : from);
          !sought) {
        return sought.failure();
      }
    }
    auto got = scan();
    if (!got) {
      return got.failure();
    }
    seen = std::move(*got);
    if (enough(seen) || from <= origin) {
      break;
    }
  }
  return seen;
}

// When the frame shown at `pts` is decoded; its own time where the
// demuxer gives none.
std::int64_t decode_time(const std::vector<FrameSeen> &seen, std::int64_t pts) {
  for (const FrameSeen &s : seen) {
    if (s.pts == pts && s.dts != kNoTime) {
      return s.dts;
    }
  }
  return pts;
}

const FrameSeen *latest_key(const std::vector<FrameSeen> &seen,
                            std::int64_t at_or_before, bool clean) {
  const FrameSeen *found = nullptr;
  for (const FrameSeen &s : seen) {
    if (s.key && (s.clean || !clean) && s.pts <= at_or_before &&
        (found == nullptr || s.pts > found->pts)) {
      found = &s;
    }
  }
  return found;
}

// Where the encoded tail's frames lie, and the keyframe its encoder
// decodes them from, among the packets read near the end or further back.
Status place_tail(ExactPlan &plan, AVFormatContext *f, const AVStream *st,
                  int length_size, std::int64_t origin,
                  const std::vector<FrameSeen> &near_end,
                  std::optional<std::int64_t> last_copied) {
  const double tb = av_q2d(st->time_base);
  const auto secs = [&](std::int64_t ts) {
    return static_cast<double>(ts - origin) * tb;
  };
  const std::int64_t first = plan.tail.pts.front();
  const double gap = last_copied ? static_cast<double>(first - *last_copied)
                                 : static_cast<double>(to_ts(0.001, st));
  const FrameSeen *key = latest_key(near_end, first, false);
  double key_secs =
      key != nullptr ? secs(decode_time(near_end, key->pts)) : 0.0;
  if (key == nullptr) {
    // The packets read for the end stop short of the keyframe the encoder
    // decodes the tail from; without it a transport stream would be
    // decoded from its start.
    auto back = read_back(
        f, st, origin, first,
        [&] { return scan_to(f, st, length_size, first); },
        [&](const std::vector<FrameSeen> &got) {
          return latest_key(got, first, false) != nullptr;
        });
    if (!back) {
      return back.failure();
    }
    if (const FrameSeen *k = latest_key(*back, first, false)) {
      key_secs = secs(k->dts != kNoTime ? k->dts : k->pts);
    }
  }
  place_span(plan.tail, f, st, origin, first, gap, key_secs);
  return ok_status();
}

// The end of an exact end: where the copy stops and which frames after it
// are encoded again, or, when no point splits the frames cleanly, the
// whole clip encoded.
Status plan_end(ExactPlan &plan, AVFormatContext *f, const AVStream *st,
                int length_size, std::int64_t origin, std::int64_t e_ts,
                const std::vector<FrameSeen> &seen) {
  // From the copy's keyframe on when the packets reach back to it; its
  // leading pictures belong to the head.
  const auto holds_key = [&](const std::vector<FrameSeen> &got) {
    return std::any_of(got.begin(), got.end(), [&](const FrameSeen &s) {
      return s.pts <= plan.key_pts;
    });
  };
  const auto end_choice =
      [&](const std::vector<FrameSeen> &got) -> std::optional<EndChoice> {
    const auto key =
        std::find_if(got.begin(), got.end(),
                     [&](const FrameSeen &s) { return s.pts == plan.key_pts; });
    if (key == got.end()) {
      if (holds_key(got)) {
        return std::nullopt;
      }
      return choose_end(got, 0, e_ts);
    }
    std::vector<FrameSeen> from;
    std::copy_if(key, got.end(), std::back_inserter(from),
                 [&](const FrameSeen &s) { return s.pts >= plan.key_pts; });
    return choose_end(from, 1, e_ts);
  };
  auto near_end = read_back(
      f, st, origin, e_ts, [&] { return scan_to(f, st, length_size, e_ts); },
      [&](const std::vector<FrameSeen> &got) {
        return !plan.copies || holds_key(got) || end_choice(got).has_value();
      });
  if (!near_end) {
    return near_end.failure();
  }
  plan.end_pts = e_ts;
  const auto shown_after = std::min_element(
      near_end->begin(), near_end->end(),
      [&](const FrameSeen &a, const FrameSeen &b) {
        return (a.pts >= e_ts ? a.pts
                              : std::numeric_limits<std::int64_t>::max()) <
               (b.pts >= e_ts ? b.pts
                              : std::numeric_limits<std::int64_t>::max());
      });
  if (shown_after != near_end->end() && shown_after->pts >= e_ts) {
    plan.end_pts = shown_after->pts;
  }
  if (!plan.copies) {
    return ok_status();
  }
  if (auto end = end_choice(*near_end)) {
    plan.copy_until = end->copy_until;
    plan.tail.pts = std::move(end->tail_pts);
    if (!plan.tail.pts.empty()) {
      return place_tail(plan, f, st, length_size, origin, *near_end,
                        end->last_copied);
    }
  } else {
    // No point after the copy's keyframe splits the frames cleanly: the
    // whole clip is encoded.
    plan.copies = false;
    for (const std::vector<FrameSeen> *got :
         {&seen, &std::as_const(*near_end)}) {
      for (const FrameSeen &s : *got) {
        if (s.pts >= plan.start_pts && s.pts < e_ts) {
          plan.head.pts.push_back(s.pts);
        }
      }
    }
    sort_unique(plan.head.pts);
  }
  return ok_status();
}

// The latest time (the stream's time base) that is at or before `secs` on
// the core's clock, where a frame's time is counted to the nearest
// microsecond: the frame shown at `secs` is the last at or before it.
std::int64_t at_or_before(const AVStream *st, std::int64_t origin,
                          double secs) {
  const std::int64_t us = std::llround(secs * AV_TIME_BASE);
  const AVRational micros{1, AV_TIME_BASE};
  std::int64_t t = av_rescale_q_rnd(us, micros, st->time_base, AV_ROUND_DOWN);
  while (av_rescale_q(t + 1, st->time_base, micros) <= us) {
    ++t;
  }
  while (t > 0 && av_rescale_q(t, st->time_base, micros) > us) {
    --t;
  }
  return origin + t;
}

// The first frame an exact end leaves out: the one shown at the out point
// (the last whose time is at or before it, to the microsecond). An out
// point at or past the last frame's end leaves none out: the time just
// past the point.
Result<std::int64_t> first_left_out(AVFormatContext *f, const AVStream *st,
                                    int length_size, std::int64_t origin,
                                    double out_secs) {
  const std::int64_t at = at_or_before(st, origin, out_secs);
  const auto shown_at = [&](const std::vector<FrameSeen> &got) {
    return latest(got, [&](const FrameSeen &s) { return s.pts <= at; });
  };
  auto near = read_back(
      f, st, origin, at, [&] { return scan_to(f, st, length_size, at + 1); },
      [&](const std::vector<FrameSeen> &got) {
        return shown_at(got).has_value();
      });
  if (!near) {
    return near.failure();
  }
  const auto shown = shown_at(*near);
  if (!shown) {
    return at + 1;
  }
  const bool later =
      std::any_of(near->begin(), near->end(),
                  [&](const FrameSeen &s) { return s.pts > at; });
  if (!later) {
    const auto last =
        std::find_if(near->begin(), near->end(),
                     [&](const FrameSeen &s) { return s.pts == *shown; });
    const std::int64_t length =
        last->duration > 0 ? last->duration : frame_length(st);
    const AVRational micros{1, AV_TIME_BASE};
    if (length > 0 &&
        av_rescale_q(*shown + length - origin, st->time_base, micros) <=
            std::llround(out_secs * AV_TIME_BASE)) {
      return at + 1;
    }
  }
  return *shown;
}

// How fast each encoder goes on a small machine, at the settings the
// heads are encoded with.
double encoder_pixels_per_sec(ExactCodec codec) {
  switch (codec) {
  case ExactCodec::H264:
    return 25e6;
  case ExactCodec::Hevc:
    return 6e6;
  case ExactCodec::Vp8:
    return 12e6;
  case ExactCodec::Vp9:
    return 5e6;
  case ExactCodec::Av1:
    return 10e6;
  case ExactCodec::Mpeg2:
  case ExactCodec::Mpeg4:
    return 60e6;
  }
  return 6e6;
}

// Each encoding's share of the run's time, from rough rates on a small
// machine: the encoder's pixels a second, and the copy's bytes a second.
void weigh(ExactPlan &plan, const LibavInput &input, const TrimRequest &request,
           const AVStream *st) {
  const AVFormatContext *f = input.get();
  constexpr double kCopyBytesPerSec = 300e6;
  const double frame_pixels = static_cast<double>(st->codecpar->width) *
                              st->codecpar->height /
                              encoder_pixels_per_sec(plan.codec);
  const double head = frame_pixels * static_cast<double>(plan.head.pts.size());
  const double tail = frame_pixels * static_cast<double>(plan.tail.pts.size());
  const double duration =
      f->duration > 0 ? static_cast<double>(f->duration) / AV_TIME_BASE : 0;
  const double copy =
      duration > 0 ? static_cast<double>(input.size()) *
                         std::max(0.0, request.end_secs - plan.keyframe_secs) /
                         duration / kCopyBytesPerSec
                   : 0.1;
  const double total = head + tail + copy;
  plan.head_weight = total > 0 ? head / total : 0;
  plan.tail_weight = total > 0 ? tail / total : 0;
}

// A start where a stream copy would start: the clean keyframe at or
// before the in point (the first clean one where none is before it).
Status plan_copied_start(ExactPlan &plan, const std::vector<FrameSeen> &seen,
                         std::int64_t s_ts, std::int64_t e_ts,
                         std::int64_t &key_decode) {
  const FrameSeen *key = latest_key(seen, s_ts, true);
  for (const FrameSeen &s : seen) {
    if (key == nullptr && s.clean) {
      key = &s;
    }
  }
  if (key == nullptr) {
    return Error{"No keyframe a decoder can start from was found near the "
                 "in point"};
  }
  if (key->pts >= e_ts) {
    return Error{kEmptyClip};
  }
  plan.start_pts = key->pts;
  plan.copies = true;
  plan.key_pts = key->pts;
  plan.key_dts = key->dts != kNoTime ? key->dts : key->pts;
  key_decode = plan.key_dts;
  return ok_status();
}

// Where the clip ends: at an exact end the frame shown at the out point
// is the first one left out, wherever in it the point falls.
Result<std::int64_t> end_ts(AVFormatContext *f, const AVStream *st,
                            int length_size, std::int64_t origin,
                            const TrimRequest &request) {
  if (!request.exact_end) {
    return origin + to_ts(request.end_secs, st);
  }
  return first_left_out(f, st, length_size, origin, request.end_secs);
}

Result<ExactPlan> plan_video(LibavInput &input, const TrimRequest &request,
                             const AVStream *st, int length_size) {
  AVFormatContext *f = input.get();
  const std::int64_t origin = origin_in(f, st);
  const std::int64_t s_ts = at_or_before(st, origin, request.start_secs);
  auto end = end_ts(f, st, length_size, origin, request);
  if (!end) {
    return end.failure();
  }
  const std::int64_t e_ts = *end;
  const std::int64_t small_gap = to_ts(0.001, st);
  const auto secs = [&](std::int64_t ts) {
    return static_cast<double>(ts - origin) * av_q2d(st->time_base);
  };

  // A copy without an exact start starts where a stream copy would: at
  // the clean keyframe at or before the in point.
  const bool clean_start = !request.exact_start;
  auto seen = read_back(
      f, st, origin, s_ts, [&] { return scan(f, st, length_size, s_ts, e_ts); },
      [&](const std::vector<FrameSeen> &got) {
        return latest_key(got, s_ts, clean_start) != nullptr;
      });
  if (!seen) {
    return seen.failure();
  }

  ExactPlan plan;
  plan.video_stream = st->index;
  plan.codec = codec_of(st->codecpar);
  plan.encoding = encoding_for(st->codecpar);
  plan.exact_end = request.exact_end;
  plan.end_pts = e_ts;
  double head_gap = static_cast<double>(small_gap);
  double head_key_secs = 0;
  if (request.exact_start) {
    auto choice = choose_frames(*seen, s_ts, e_ts);
    if (!choice) {
      return Error{kEmptyClip};
    }
    plan.start_pts = choice->start_pts;
    plan.copies = choice->copies;
    plan.key_pts = choice->key_pts;
    plan.key_dts = choice->key_dts;
    plan.head.pts = std::move(choice->head_pts);
    if (choice->before) {
      head_gap = static_cast<double>(plan.start_pts - *choice->before);
    }
    if (choice->keyframe_before) {
      head_key_secs = secs(decode_time(*seen, *choice->keyframe_before));
    }
  } else {
    std::int64_t key_decode = 0;
    if (auto ok = plan_copied_start(plan, *seen, s_ts, e_ts, key_decode); !ok) {
      return ok.failure();
    }
    head_key_secs = secs(key_decode);
  }

  if (request.exact_end) {
    if (auto ended = plan_end(plan, f, st, length_size, origin, e_ts, *seen);
        !ended) {
      return ended.failure();
    }
  }
  if (!plan.copies && plan.head.pts.empty()) {
    return Error{kEmptyClip};
  }
  if (!plan.head.pts.empty()) {
    place_span(plan.head, f, st, origin, plan.start_pts, head_gap,
               head_key_secs);
  }
  plan.start_secs = secs(plan.start_pts);
  plan.keyframe_secs = secs(plan.copies ? plan.key_pts : e_ts);
  plan.head.secs = plan.keyframe_secs - plan.start_secs;
  if (!plan.tail.pts.empty()) {
    plan.tail.secs = secs(e_ts) - secs(plan.tail.pts.front());
  }

  weigh(plan, input, request, st);
  return plan;
}

} // namespace

Result<ExactPlan> plan_exact(LibavInput &input, const TrimRequest &request) {
  AVFormatContext *f = input.get();
  const int vi = main_video(f, request.tracks);
  if (vi < 0) {
    return Error{"An exact cut needs a video track"};
  }
  AVStream *st = f->streams[vi];
  if (auto why = exact_start_refusal(st)) {
    return Error{*why};
  }
  if (auto why = exact_codec_refusal(
          request.output_path, avcodec_get_name(st->codecpar->codec_id))) {
    return Error{*why};
  }
  int length_size = 0;
  if (const auto codec = nal_of(codec_of(st->codecpar))) {
    auto config = nal::parse_config(*codec, extradata_of(st->codecpar));
    if (!config) {
      return config.failure();
    }
    length_size = config->length_size;
  }
  // Only the video is read here; the join reads every stream again.
  std::vector<AVDiscard> discard;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    discard.push_back(f->streams[i]->discard);
    f->streams[i]->discard =
        static_cast<int>(i) == vi ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  auto plan = plan_video(input, request, st, length_size);
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    f->streams[i]->discard = discard[i];
  }
  return plan;
}

} // namespace snip::media
