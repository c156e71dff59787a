#include "media/libav/input.hpp"
#include "media/libav/module.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/streams.hpp"
#include "media/proof/decode.hpp"
#include "media/proof/picture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

// The read-back in stages: the clip's shape (frames and where its sound
// lies) from its index or its packets, its first and last pictures
// decoded, then each found in the source, by its packet where it was
// copied and by its picture where it was encoded again.
namespace snip::media {

namespace {

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

// Opens a file for reading back: the header alone where it describes the
// video fully (probing decodes pictures, the dearest part of the work).
Result<LibavInput> open_for_proof(const std::string &path) {
  auto input = LibavInput::open(path);
  if (!input) {
    return input;
  }
  const AVFormatContext *f = input->get();
  const int v = main_video(f);
  const bool described =
      v >= 0 && f->streams[v]->codecpar->width > 0 &&
      f->streams[v]->codecpar->format >= 0 &&
      std::string_view(f->iformat->name).find("mov") != std::string_view::npos;
  if (!described) {
    if (auto probed = input->find_stream_info(); !probed) {
      return probed.failure();
    }
  }
  return input;
}

struct Shape {
  std::size_t frames = 0;
  // The last picture's time, where the packets were read.
  std::optional<std::int64_t> last_pts;
  std::int64_t frame_length = 0; // the video's, in its time base
  std::int64_t audio_from = kNone;
  std::int64_t audio_to = kNone;
};

// The last step between two sorted times, or `fallback`.
std::int64_t last_step(const std::vector<std::int64_t> &times,
                       std::int64_t fallback) {
  return times.size() > 1 ? times.back() - times[times.size() - 2] : fallback;
}

// From the index an MP4 or MOV file carries whole: nothing is read.
std::optional<Shape> shape_from_index(AVFormatContext *f, int video,
                                      int audio) {
  if (std::string_view(f->iformat->name).find("mov") ==
      std::string_view::npos) {
    return std::nullopt;
  }
  Shape shape;
  std::vector<std::int64_t> video_times;
  for (const int s : {video, audio}) {
    if (s < 0) {
      continue;
    }
    AVStream *st = f->streams[s];
    const int n = avformat_index_get_entries_count(st);
    std::vector<std::int64_t> times;
    for (int i = 0; i < n; ++i) {
      const AVIndexEntry *e = avformat_index_get_entry(st, i);
      // Samples an edit list leaves out are decoded, never shown.
      if (e != nullptr && (e->flags & AVINDEX_DISCARD_FRAME) == 0) {
        times.push_back(e->timestamp);
      }
    }
    std::sort(times.begin(), times.end());
    if (s == video) {
      shape.frames = times.size();
      video_times = std::move(times);
    } else if (!times.empty()) {
      shape.audio_from = times.front();
      shape.audio_to = times.back() + last_step(times, 0);
    }
  }
  if (shape.frames == 0) {
    return std::nullopt;
  }
  shape.frame_length = last_step(video_times, 0);
  return shape;
}

// From the packets, for containers without such an index.
Result<Shape> shape_from_packets(AVFormatContext *f, int video, int audio) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const int s = static_cast<int>(i);
    f->streams[i]->discard =
        s == video || s == audio ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  Shape shape;
  std::vector<std::int64_t> shown;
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
    const bool counts =
        (pkt->flags & AV_PKT_FLAG_DISCARD) == 0 && pkt->pts != AV_NOPTS_VALUE;
    if (counts && pkt->stream_index == video) {
      shown.push_back(pkt->pts);
    } else if (counts && pkt->stream_index == audio) {
      if (shape.audio_from == kNone || pkt->pts < shape.audio_from) {
        shape.audio_from = pkt->pts;
      }
      shape.audio_to = std::max(shape.audio_to, pkt->pts + pkt->duration);
    }
    av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    f->streams[i]->discard = AVDISCARD_DEFAULT;
  }
  std::sort(shown.begin(), shown.end());
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  shape.frames = shown.size();
  shape.frame_length = last_step(shown, 0);
  if (!shown.empty()) {
    shape.last_pts = shown.back();
  }
  return shape;
}

// How far back a decode starts when the seek landed past what it needs:
// a container without an index seeks by bytes.
constexpr double kMargins[] = {0.0, 1.0, 5.0, 30.0};

// A picture of the clip with the packet it was decoded from.
struct Picture {
  FramePtr frame;
  std::int64_t pts = kNone;
  // The last picture: how long after the one shown before it.
  std::int64_t step = 0;
  std::optional<PacketPrint> packet;
};

// The clip's first picture shown (`last` false) or its last, decoded from
// the keyframe before `near`.
Result<Picture> picture(StreamDecoder &decoder, AVFormatContext *f,
                        const AVStream *st, std::int64_t near, bool last,
                        std::optional<std::int64_t> known = std::nullopt) {
  Picture found;
  std::vector<std::pair<std::int64_t, PacketPrint>> prints;
  for (const double margin : kMargins) {
    prints.clear();
    const std::int64_t from =
        near == StreamDecoder::kFromStart ? near : near - to_ts(margin, st);
    auto ran = decoder.run(
        f, st->index, from,
        last ? std::numeric_limits<std::int64_t>::max() : kNone,
        [&](const AVFrame *frame) {
          const std::int64_t ts = frame->best_effort_timestamp;
          if (ts != AV_NOPTS_VALUE &&
              (found.pts == kNone ||
               (last ? ts > found.pts : ts < found.pts))) {
            if (found.pts != kNone) {
              found.step = ts - found.pts;
            }
            found.frame.reset(av_frame_clone(frame));
            found.pts = ts;
          }
          // Where the packets told the last picture's time, the decode
          // must reach it.
          if (known && found.pts != *known) {
            found.frame.reset();
          }
          // The first picture out is the first shown.
          return last || found.pts == kNone;
        },
        [&](const AVPacket *p) { prints.emplace_back(p->pts, print_of(p)); });
    if (!ran) {
      return ran.failure();
    }
    if (found.frame) {
      break;
    }
  }
  for (const auto &[pts, print] : prints) {
    if (pts == found.pts) {
      found.packet = print;
    }
  }
  return found;
}

// The source's packet with the same bytes as a copied picture's, read
// (not decoded) from the keyframe before `from` to `until`: its time, the
// one nearest `near` where a still scene repeats a packet.
Result<std::optional<std::int64_t>>
find_packet(AVFormatContext *f, const AVStream *st, std::int64_t from,
            std::int64_t until, std::int64_t near, const PacketPrint &print) {
  if (auto sought = seek_before(f, st->index, from); !sought) {
    return sought.failure();
  }
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  std::optional<std::int64_t> found;
  for (;;) {
    const int rc = av_read_frame(f, pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read the source: " + libav_error(rc)};
    }
    const bool ours = pkt->stream_index == st->index;
    const bool past = ours && pkt->dts != AV_NOPTS_VALUE && pkt->dts > until;
    const std::int64_t pts = pkt->pts;
    if (ours && pkt->size == print.size && print_of(pkt.get()) == print &&
        (!found || std::llabs(pts - near) < std::llabs(*found - near))) {
      found = pts;
    }
    av_packet_unref(pkt.get());
    if (past) {
      break;
    }
  }
  return found;
}

// The source frame decoded from the keyframe before `from` to `until` most
// like `picture`, and of equals the one nearest `near`.
Result<std::optional<std::int64_t>>
match_picture(StreamDecoder &decoder, AVFormatContext *f, const AVStream *st,
              std::int64_t from, std::int64_t until, std::int64_t near,
              const AVFrame *picture) {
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
      return std::optional<std::int64_t>(best_ts);
    }
  }
  return std::optional<std::int64_t>();
}

// Where a picture of the clip lies in the source, between `from` and
// `until` around `near`: by its packet where one is the same, else by
// decoding.
class SourceFinder {
public:
  static Result<SourceFinder> open(const std::string &path) {
    auto input = open_for_proof(path);
    if (!input) {
      return input.failure();
    }
    return SourceFinder(std::move(*input));
  }

  [[nodiscard]] bool has_video() const { return video_ != nullptr; }

  Result<std::optional<double>> find(const Picture &p, double from_secs,
                                     double until_secs, double near_secs) {
    const std::int64_t from = origin_ + to_ts(from_secs, video_);
    const std::int64_t until = origin_ + to_ts(until_secs, video_);
    const std::int64_t near = origin_ + to_ts(near_secs, video_);
    std::optional<std::int64_t> ts;
    if (p.packet) {
      auto found =
          find_packet(input_.get(), video_, from, until, near, *p.packet);
      if (!found) {
        return found.failure();
      }
      ts = *found;
    }
    if (!ts) {
      if (!decoder_) {
        auto opened = StreamDecoder::open(video_);
        if (!opened) {
          return opened.failure();
        }
        decoder_ = std::move(*opened);
      }
      auto found = match_picture(*decoder_, input_.get(), video_, from, until,
                                 near, p.frame.get());
      if (!found) {
        return found.failure();
      }
      ts = *found;
    }
    if (!ts) {
      return std::optional<double>();
    }
    return std::optional<double>(static_cast<double>(*ts - origin_) *
                                 av_q2d(video_->time_base));
  }

private:
  explicit SourceFinder(LibavInput input) : input_(std::move(input)) {
    AVFormatContext *f = input_.get();
    const int v = main_video(f);
    if (v >= 0) {
      video_ = f->streams[v];
      origin_ = origin_in(f, video_);
    }
  }

  LibavInput input_;
  const AVStream *video_ = nullptr;
  std::int64_t origin_ = 0;
  std::optional<StreamDecoder> decoder_;
};

} // namespace

Result<ClipProof> libav::prove_clip(const std::string &clip,
                                    const std::string &source, double in_secs,
                                    double out_secs) {
  auto input = open_for_proof(clip);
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
  std::optional<Shape> shape = shape_from_index(cf, cv, ca);
  if (!shape) {
    auto read = shape_from_packets(cf, cv, ca);
    if (!read) {
      return read.failure();
    }
    shape = *read;
  }
  ClipProof proof;
  proof.frames = shape->frames;
  if (shape->frames == 0) {
    return proof;
  }
  const AVStream *vst = cf->streams[cv];
  auto decoder = StreamDecoder::open(vst);
  if (!decoder) {
    return decoder.failure();
  }
  auto head = picture(*decoder, cf, vst, StreamDecoder::kFromStart, false);
  if (!head) {
    return head.failure();
  }
  const std::int64_t start =
      vst->start_time != AV_NOPTS_VALUE ? vst->start_time : 0;
  const std::int64_t end =
      vst->duration != AV_NOPTS_VALUE
          ? start + vst->duration
          : to_ts(static_cast<double>(cf->duration) / AV_TIME_BASE, vst);
  auto tail = picture(*decoder, cf, vst, shape->last_pts.value_or(end), true,
                      shape->last_pts);
  if (!tail) {
    return tail.failure();
  }
  proof.decode_errors = decoder->errors();
  if (!head->frame || !tail->frame) {
    proof.decode_errors.emplace_back(
        "The clip's first or last picture did not decode");
    return proof;
  }
  proof.first_picture = picture_url(head->frame.get(), vst);
  proof.last_picture = picture_url(tail->frame.get(), vst);
  if (ca >= 0 && shape->audio_from != kNone) {
    const double atb = av_q2d(cf->streams[ca]->time_base);
    const double vtb = av_q2d(vst->time_base);
    proof.audio_start = static_cast<double>(shape->audio_from) * atb -
                        static_cast<double>(head->pts) * vtb;
    proof.audio_end =
        static_cast<double>(shape->audio_to) * atb -
        static_cast<double>(
            tail->pts + (tail->step > 0 ? tail->step : shape->frame_length)) *
            vtb;
  }

  auto finder = SourceFinder::open(source);
  if (!finder) {
    return finder.failure();
  }
  if (!finder->has_video()) {
    return proof;
  }
  // A copy starts at the keyframe before the in point, which the search
  // starts from, and may end a few pictures past the out point.
  auto first = finder->find(*head, in_secs + 0.001, in_secs + 0.2, in_secs);
  if (!first) {
    return first.failure();
  }
  auto last = finder->find(*tail, out_secs - 0.3, out_secs + 0.5, out_secs);
  if (!last) {
    return last.failure();
  }
  proof.first_secs = *first;
  proof.last_secs = *last;
  return proof;
}

} // namespace snip::media
