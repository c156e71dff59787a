#include "media/proof/source_side.hpp"

#include "media/libav/read.hpp"
#include "media/libav/streams.hpp"
#include "media/proof/picture.hpp"

#include <limits>

namespace snip::media {

namespace {

// Decodes from the keyframe before `decode_from` to the first frame shown
// at or after `until`, keeping the frames shown from `keep_from` on.
Result<SourceWindow> read_window(AVFormatContext *f, const AVStream *st,
                                 std::int64_t decode_from,
                                 std::int64_t keep_from, std::int64_t until,
                                 bool pictures, const std::atomic<bool> &stop) {
  // One thread: the trim being written has the other cores.
  auto decoder = StreamDecoder::open(st, 1);
  if (!decoder) {
    return decoder.failure();
  }
  SourceWindow w;
  const std::int64_t start =
      st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  for (const double margin : kSeekMargins) {
    w.frames.clear();
    w.packets.clear();
    std::int64_t first = AV_NOPTS_VALUE; // the first keyframe decoded
    auto ran = decoder->run(
        f, st->index, decode_from - to_ts(margin, st), until,
        [&](const AVFrame *frame) {
          const std::int64_t ts = frame->best_effort_timestamp;
          if (ts != AV_NOPTS_VALUE && first == AV_NOPTS_VALUE &&
              is_keyframe(frame)) {
            first = ts;
          }
          if (first != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE &&
              ts >= keep_from && ts <= until) {
            w.frames.push_back({ts, sample_of(frame),
                                pictures ? small_picture(frame, st) : nullptr});
          }
          return !stop.load();
        },
        [&](const AVPacket *p) {
          w.packets.emplace_back(p->pts, print_of(p));
        });
    if (!ran) {
      return ran.failure();
    }
    // Decoded from a keyframe at or before the start, or there is nothing
    // before it. A transport stream's seek lands on a byte past it.
    if (stop.load() || (first != AV_NOPTS_VALUE && first <= decode_from) ||
        decode_from - to_ts(margin, st) <= start) {
      break;
    }
  }
  w.decoder = std::move(*decoder);
  return w;
}

// The packets alone, read without decoding from the keyframe before
// `from` to the first decoded after `until`: a copied frame is found by
// its bytes. Where the seek lands past that keyframe (a transport stream
// seeks to a byte, not a keyframe), from further back.
Result<SourceWindow> read_prints(AVFormatContext *f, const AVStream *st,
                                 std::int64_t from, std::int64_t until,
                                 const std::atomic<bool> &stop) {
  const std::int64_t start =
      st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  SourceWindow w;
  for (const double margin : kSeekMargins) {
    const std::int64_t at = from - to_ts(margin, st);
    if (auto sought = seek_before_or_start(f, st->index, at); !sought) {
      return sought.failure();
    }
    w.packets.clear();
    bool keyed = false; // a keyframe at or before `from` came by
    auto read = read_packets(
        f,
        [&](const AVPacket *pkt) {
          const bool ours = pkt->stream_index == st->index;
          if (ours) {
            keyed = keyed || ((pkt->flags & AV_PKT_FLAG_KEY) != 0 &&
                              pkt->pts != AV_NOPTS_VALUE && pkt->pts <= from);
            w.packets.emplace_back(pkt->pts, print_of(pkt));
          }
          return !stop.load() &&
                 !(ours && pkt->dts != AV_NOPTS_VALUE && pkt->dts > until);
        },
        "the source");
    if (!read) {
      return read.failure();
    }
    if (keyed || stop.load() || at <= start) {
      break;
    }
  }
  return w;
}

// Decodes from the keyframe before `from` to its first picture, on one
// thread as the clip's first picture is decoded.
Result<std::optional<FirstPicture>> read_first(AVFormatContext *f,
                                               const AVStream *st,
                                               std::int64_t from,
                                               const std::atomic<bool> &stop) {
  auto decoder = StreamDecoder::open(st, 1);
  if (!decoder) {
    return decoder.failure();
  }
  FirstPicture first;
  FramePtr shown;
  auto ran = decoder->run(
      f, st->index, from, std::numeric_limits<std::int64_t>::max(),
      [&](const AVFrame *frame) {
        shown.reset(av_frame_clone(frame));
        return false;
      },
      [&](const AVPacket *p) {
        first.fed.emplace_back(
            (p->flags & AV_PKT_FLAG_DISCARD) == 0 ? p->pts : AV_NOPTS_VALUE,
            print_of(p));
      });
  if (!ran) {
    return ran.failure();
  }
  if (!shown || shown->best_effort_timestamp == AV_NOPTS_VALUE || stop.load()) {
    return std::optional<FirstPicture>();
  }
  first.pts = shown->best_effort_timestamp;
  first.picture = picture_url(shown.get(), st);
  first.errors = decoder->errors();
  return std::optional<FirstPicture>(std::move(first));
}

} // namespace

Result<SourceSide> read_source_side(const std::string &source, double in_secs,
                                    double out_secs, ProofScope scope,
                                    const std::atomic<bool> &stop) {
  const bool head_encoded = scope.head_encoded;
  auto input = open_for_proof(source, &stop);
  if (!input) {
    return input.failure();
  }
  if (stop.load()) {
    return Error{"Stopped"};
  }
  AVFormatContext *f = input->get();
  const int v = main_video(f);
  if (v < 0) {
    return Error{"The source holds no video"};
  }
  const AVStream *st = f->streams[v];
  SourceSide side;
  side.origin = origin_in(f, st);
  side.time_base = st->time_base;
  side.extradata = std::string(extradata_of(st->codecpar));
  const auto at = [&](double secs) { return side.origin + to_ts(secs, st); };
  // The clip's first frame: encoded, the one shown at the in point; or
  // copied from the keyframe before it.
  auto head =
      head_encoded
          ? read_window(f, st, at(in_secs + 0.001), at(in_secs - 0.5),
                        at(in_secs + 0.2), false, stop)
          : read_prints(f, st, at(in_secs + 0.001), at(in_secs + 0.2), stop);
  if (!head) {
    return head.failure();
  }
  side.head = std::move(*head);
  if (!head_encoded && scope.pictures) {
    auto first = read_first(f, st, at(in_secs + 0.001), stop);
    if (!first) {
      return first.failure();
    }
    side.first = std::move(*first);
  }
  if (stop.load()) {
    return Error{"Stopped"};
  }
  // A copy's last frame may be a few past the out point (a reorder
  // depth), and its last keyframe interval starts at or after this
  // window's.
  // Without pictures its packets alone: a copied tail is found by them.
  auto tail =
      scope.pictures
          ? read_window(f, st, at(out_secs - 0.3), at(out_secs - 0.4),
                        at(out_secs + 0.3), true, stop)
          : read_prints(f, st, at(out_secs - 0.3), at(out_secs + 0.3), stop);
  if (!tail) {
    return tail.failure();
  }
  side.tail = std::move(*tail);
  return side;
}

} // namespace snip::media
