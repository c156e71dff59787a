#include "media/libav/input.hpp"
#include "media/libav/module.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/streams.hpp"
#include "media/libav/times.hpp"
#include "media/proof/decode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace snip::media {

namespace {

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

// The clip's packets: the times of the pictures it shows, and where its
// first audio track starts and ends.
struct Packets {
  std::vector<std::int64_t> shown;
  std::int64_t audio_from = kNone;
  std::int64_t audio_to = kNone;
};

Result<Packets> read_packets(AVFormatContext *f, int video, int audio) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const int s = static_cast<int>(i);
    f->streams[i]->discard =
        s == video || s == audio ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  Packets p;
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  for (;;) {
    const int rc = av_read_frame(f, pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read the clip: " + libav_error(rc)};
    }
    // Packets an edit list leaves out are decoded, never shown.
    const bool shown =
        (pkt->flags & AV_PKT_FLAG_DISCARD) == 0 && pkt->pts != AV_NOPTS_VALUE;
    if (shown && pkt->stream_index == video) {
      p.shown.push_back(pkt->pts);
    } else if (shown && pkt->stream_index == audio) {
      if (p.audio_from == kNone || pkt->pts < p.audio_from) {
        p.audio_from = pkt->pts;
      }
      p.audio_to = std::max(p.audio_to, pkt->pts + pkt->duration);
    }
    av_packet_unref(pkt.get());
  }
  sort_unique(p.shown);
  return p;
}

// How far back a decode starts when the seek landed past what it needs:
// a container without an index seeks by bytes.
constexpr double kMargins[] = {0.0, 1.0, 5.0, 30.0};

// One picture of the clip, decoded: the one shown at `ts`.
Result<FramePtr> picture_at(StreamDecoder &decoder, AVFormatContext *f,
                            const AVStream *st, std::int64_t ts) {
  FramePtr found;
  for (const double margin : kMargins) {
    auto ran = decoder.run(f, st->index, ts - to_ts(margin, st), ts,
                           [&](const AVFrame *frame) {
                             if (frame->best_effort_timestamp == ts) {
                               found.reset(av_frame_clone(frame));
                               return false;
                             }
                             return true;
                           });
    if (!ran) {
      return ran.failure();
    }
    if (found) {
      break;
    }
  }
  return found;
}

// The source frame decoded from the keyframe before `from` to `until` most
// like `picture`, and of equals the one nearest `near`: its time on the
// source's clock.
Result<std::optional<double>> match(StreamDecoder &decoder, AVFormatContext *f,
                                    const AVStream *st, std::int64_t origin,
                                    std::int64_t from, std::int64_t until,
                                    std::int64_t near, const AVFrame *picture) {
  // Below about 25 dB PSNR it is another picture.
  constexpr double kSamePicture = 200;
  for (const double margin : kMargins) {
    double best = std::numeric_limits<double>::infinity();
    std::int64_t best_ts = kNone;
    auto ran = decoder.run(
        f, st->index, from - to_ts(margin, st), until,
        [&](const AVFrame *frame) {
          const std::int64_t ts = frame->best_effort_timestamp;
          if (ts == AV_NOPTS_VALUE) {
            return true;
          }
          const double d = picture_distance(frame, picture);
          if (d < best || (d == best && std::llabs(ts - near) <
                                            std::llabs(best_ts - near))) {
            best = d;
            best_ts = ts;
          }
          return true;
        });
    if (!ran) {
      return ran.failure();
    }
    if (best_ts != kNone && best <= kSamePicture) {
      return std::optional<double>(static_cast<double>(best_ts - origin) *
                                   av_q2d(st->time_base));
    }
  }
  return std::optional<double>();
}

} // namespace

Result<ClipProof> libav::prove_clip(const std::string &clip,
                                    const std::string &source, double in_secs,
                                    double out_secs) {
  auto input = LibavInput::open_probed(clip);
  if (!input) {
    return input.failure();
  }
  AVFormatContext *cf = input->get();
  const int cv = main_video(cf);
  if (cv < 0) {
    return Error{"The clip holds no video"};
  }
  const int ca =
      av_find_best_stream(cf, AVMEDIA_TYPE_AUDIO, -1, cv, nullptr, 0);
  auto packets = read_packets(cf, cv, ca);
  if (!packets) {
    return packets.failure();
  }
  ClipProof proof;
  proof.frames = packets->shown.size();
  if (packets->shown.empty()) {
    return proof;
  }
  const AVStream *vst = cf->streams[cv];
  const double vtb = av_q2d(vst->time_base);
  const std::vector<std::int64_t> &shown = packets->shown;
  const std::int64_t first = shown.front();
  const std::int64_t last = shown.back();
  // The last picture lasts as long as the one before it.
  const std::int64_t lasts =
      shown.size() > 1
          ? last - shown[shown.size() - 2]
          : to_ts(1.0 / std::max(1.0, av_q2d(vst->avg_frame_rate)), vst);
  if (ca >= 0 && packets->audio_from != kNone) {
    const double atb = av_q2d(cf->streams[ca]->time_base);
    proof.audio_start = static_cast<double>(packets->audio_from) * atb -
                        static_cast<double>(first) * vtb;
    proof.audio_end = static_cast<double>(packets->audio_to) * atb -
                      static_cast<double>(last + lasts) * vtb;
  }

  auto clip_decoder = StreamDecoder::open(vst);
  if (!clip_decoder) {
    return clip_decoder.failure();
  }
  auto head = picture_at(*clip_decoder, cf, vst, first);
  if (!head) {
    return head.failure();
  }
  auto tail = picture_at(*clip_decoder, cf, vst, last);
  if (!tail) {
    return tail.failure();
  }
  proof.decode_errors = clip_decoder->errors();
  if (!*head || !*tail) {
    proof.decode_errors.emplace_back("The clip's first or last picture did not "
                                     "decode");
    return proof;
  }

  auto src = LibavInput::open_probed(source);
  if (!src) {
    return src.failure();
  }
  AVFormatContext *sf = src->get();
  const int sv = main_video(sf);
  if (sv < 0) {
    return proof;
  }
  const AVStream *sst = sf->streams[sv];
  auto source_decoder = StreamDecoder::open(sst);
  if (!source_decoder) {
    return source_decoder.failure();
  }
  const std::int64_t origin = origin_in(sf, sst);
  const std::int64_t in_ts = origin + to_ts(in_secs, sst);
  const std::int64_t out_ts = origin + to_ts(out_secs, sst);
  // A copy starts at the keyframe before the in point, which the decode
  // starts from, and may end a few pictures past the out point.
  auto begins =
      match(*source_decoder, sf, sst, origin, in_ts + to_ts(0.001, sst),
            in_ts + to_ts(0.2, sst), in_ts, head->get());
  if (!begins) {
    return begins.failure();
  }
  auto ends = match(*source_decoder, sf, sst, origin, out_ts - to_ts(0.3, sst),
                    out_ts + to_ts(0.5, sst), out_ts, tail->get());
  if (!ends) {
    return ends.failure();
  }
  proof.first_secs = *begins;
  proof.last_secs = *ends;
  return proof;
}

} // namespace snip::media
