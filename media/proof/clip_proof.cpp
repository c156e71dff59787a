#include "media/libav/input.hpp"
#include "media/libav/module.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/read.hpp"
#include "media/libav/streams.hpp"
#include "media/proof/decode.hpp"
#include "media/proof/picture.hpp"
#include "media/proof/source_side.hpp"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>

// The read-back in stages: the clip's shape (frames and where its sound
// lies) from its index or its packets, its first and last pictures
// decoded, then each found in the source, by its packet where it was
// copied and by its picture where it was encoded again.
namespace snip::media {

namespace {

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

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
      // An edit list may cut the sound inside its first and last frames;
      // the stream's start and length are then the edit's.
      if (st->start_time != AV_NOPTS_VALUE) {
        shape.audio_from = std::max(shape.audio_from, st->start_time);
        if (st->duration != AV_NOPTS_VALUE) {
          shape.audio_to =
              std::min(shape.audio_to, st->start_time + st->duration);
        }
      }
    }
  }
  if (shape.frames == 0) {
    return std::nullopt;
  }
  // The index counts in decode times: the steps are the frames', but not
  // the last picture's time.
  shape.frame_length = last_step(video_times, 0);
  return shape;
}

// The clip's shape from its packets, as they are read.
class ShapeReader {
public:
  ShapeReader(AVFormatContext *f, int video, int audio)
      : f_(f), video_(video), audio_(audio) {
    for (unsigned i = 0; i < f->nb_streams; ++i) {
      const int s = static_cast<int>(i);
      f->streams[i]->discard =
          s == video || s == audio ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
  }
  ShapeReader(const ShapeReader &) = delete;
  ShapeReader &operator=(const ShapeReader &) = delete;
  ~ShapeReader() {
    for (unsigned i = 0; i < f_->nb_streams; ++i) {
      f_->streams[i]->discard = AVDISCARD_DEFAULT;
    }
  }

  void take(const AVPacket *pkt) {
    // AVI keeps decode times only: without B-frames, the shown ones.
    const std::int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const bool counts =
        (pkt->flags & AV_PKT_FLAG_DISCARD) == 0 && at != AV_NOPTS_VALUE;
    if (counts && pkt->stream_index == video_) {
      shown_.push_back(at);
    } else if (counts && pkt->stream_index == audio_) {
      // Padding a decoder drops is not heard: the samples the codec delay
      // skips before the first frame, and those a frame marks to discard
      // at its end (Matroska says both for Opus).
      const AVStream *st = f_->streams[audio_];
      const AVRational per_sample{
          1, st->codecpar->sample_rate > 0 ? st->codecpar->sample_rate : 1};
      std::int64_t from = pkt->pts;
      std::int64_t to = pkt->pts + pkt->duration;
      std::size_t size = 0;
      const std::uint8_t *skip =
          av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
      if (skip != nullptr && size >= 10) {
        from += av_rescale_q(AV_RL32(skip), per_sample, st->time_base);
        to -= av_rescale_q(AV_RL32(skip + 4), per_sample, st->time_base);
      }
      if (shape_.audio_from == kNone || from < shape_.audio_from) {
        shape_.audio_from = from;
      }
      shape_.audio_to = std::max(shape_.audio_to, to);
    }
  }

  Shape finish() {
    if (audio_ >= 0 && shape_.audio_from != kNone) {
      const AVCodecParameters *par = f_->streams[audio_]->codecpar;
      if (par->codec_id == AV_CODEC_ID_OPUS && par->initial_padding > 0) {
        shape_.audio_from +=
            av_rescale_q(par->initial_padding, AVRational{1, 48000},
                         f_->streams[audio_]->time_base);
      }
    }
    std::sort(shown_.begin(), shown_.end());
    shown_.erase(std::unique(shown_.begin(), shown_.end()), shown_.end());
    shape_.frames = shown_.size();
    shape_.frame_length = last_step(shown_, 0);
    if (!shown_.empty()) {
      shape_.last_pts = shown_.back();
    }
    return shape_;
  }

private:
  AVFormatContext *f_;
  int video_, audio_;
  Shape shape_;
  std::vector<std::int64_t> shown_;
};

// From the packets, for containers without such an index.
Result<Shape> shape_from_packets(AVFormatContext *f, int video, int audio) {
  ShapeReader reader(f, video, audio);
  auto read = read_packets(
      f,
      [&](const AVPacket *pkt) {
        reader.take(pkt);
        return true;
      },
      "the clip");
  if (!read) {
    return read.failure();
  }
  return reader.finish();
}

// From the packets at the clip's two ends, where the writer counted its
// frames: a copy of minutes from a transport stream is not read whole.
Result<Shape> shape_from_ends(AVFormatContext *f, int video, int audio,
                              std::size_t frames) {
  const AVStream *st = f->streams[video];
  // A VP8 or VP9 packet may hold a frame that is never shown: the count of
  // packets is not the count of frames.
  const AVCodecID codec = st->codecpar->codec_id;
  if (f->duration == AV_NOPTS_VALUE || f->duration <= 0 ||
      codec == AV_CODEC_ID_VP8 || codec == AV_CODEC_ID_VP9) {
    return shape_from_packets(f, video, audio);
  }
  // Seconds enough for a reorder depth and the sound's lead at each end.
  constexpr double kEnd = 3;
  ShapeReader reader(f, video, audio);
  std::int64_t until = kNone;
  auto head = read_packets(
      f,
      [&](const AVPacket *pkt) {
        reader.take(pkt);
        if (pkt->stream_index == video && pkt->dts != AV_NOPTS_VALUE) {
          if (until == kNone) {
            until = pkt->dts + to_ts(kEnd, st);
          }
          return pkt->dts < until;
        }
        return true;
      },
      "the clip");
  if (!head) {
    return head.failure();
  }
  const std::int64_t start =
      f->start_time != AV_NOPTS_VALUE
          ? av_rescale_q(f->start_time, AVRational{1, AV_TIME_BASE},
                         st->time_base)
          : 0;
  const std::int64_t end =
      start +
      av_rescale_q(f->duration, AVRational{1, AV_TIME_BASE}, st->time_base);
  if (auto sought = seek_before_or_start(f, video, end - to_ts(kEnd, st));
      !sought) {
    return sought.failure();
  }
  bool pictured = false; // a picture at the clip's end was read
  auto read = read_packets(
      f,
      [&](const AVPacket *pkt) {
        reader.take(pkt);
        pictured = pictured || pkt->stream_index == video;
        return true;
      },
      "the clip");
  if (!read) {
    return read.failure();
  }
  if (!pictured) {
    return shape_from_packets(f, video, audio);
  }
  Shape shape = reader.finish();
  shape.frames = frames;
  return shape;
}

// Below about 25 dB PSNR it is another picture.
constexpr double kSamePicture = 200;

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
  for (const double margin : kSeekMargins) {
    prints.clear();
    const std::int64_t from =
        near == StreamDecoder::kFromStart ? near : near - to_ts(margin, st);
    // Pictures out before the first keyframe are made from missing ones
    // (a transport stream seeks to a byte, not to a keyframe).
    bool keyed = near == StreamDecoder::kFromStart;
    auto ran = decoder.run(
        f, st->index, from,
        last ? std::numeric_limits<std::int64_t>::max() : kNone,
        [&](const AVFrame *frame) {
          const std::int64_t ts = frame->best_effort_timestamp;
          keyed = keyed || is_keyframe(frame);
          if (ts != AV_NOPTS_VALUE && keyed &&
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
  if (auto sought = seek_before_or_start(f, st->index, from); !sought) {
    return sought.failure();
  }
  std::optional<std::int64_t> found;
  auto read = read_packets(
      f,
      [&](const AVPacket *pkt) {
        const bool ours = pkt->stream_index == st->index;
        const std::int64_t pts = pkt->pts;
        if (ours && pkt->size == print.size && print_of(pkt) == print &&
            (!found || std::llabs(pts - near) < std::llabs(*found - near))) {
          found = pts;
        }
        return !(ours && pkt->dts != AV_NOPTS_VALUE && pkt->dts > until);
      },
      "the source");
  if (!read) {
    return read.failure();
  }
  return found;
}

// The source frame decoded from the keyframe before `from` to `until` most
// like `picture`, and of equals the one nearest `near`.
Result<std::optional<std::int64_t>>
match_picture(StreamDecoder &decoder, AVFormatContext *f, const AVStream *st,
              std::int64_t from, std::int64_t until, std::int64_t near,
              const AVFrame *picture) {
  const LumaSample look = sample_of(picture);
  const std::int64_t start =
      st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  for (const double margin : kSeekMargins) {
    // Of the pictures from the first keyframe decoded on, and of all (a
    // stream whose decoder flags no keyframe).
    struct Best {
      double d = std::numeric_limits<double>::infinity();
      std::int64_t ts = kNone;
    } keyed, any;
    const auto take = [&](Best &b, double d, std::int64_t ts) {
      if (d < b.d ||
          (d == b.d && std::llabs(ts - near) < std::llabs(b.ts - near))) {
        b = {d, ts};
      }
    };
    std::int64_t key = kNone; // the first keyframe decoded
    auto ran =
        decoder.run(f, st->index, from - to_ts(margin, st), until,
                    [&](const AVFrame *frame) {
                      const std::int64_t ts = frame->best_effort_timestamp;
                      if (ts == AV_NOPTS_VALUE) {
                        return true;
                      }
                      if (key == kNone && is_keyframe(frame)) {
                        key = ts;
                      }
                      const double d = sample_distance(sample_of(frame), look);
                      take(any, d, ts);
                      if (key != kNone) {
                        take(keyed, d, ts);
                      }
                      return true;
                    });
    if (!ran) {
      return ran.failure();
    }
    // A seek that landed past the keyframe before `from` (a transport
    // stream seeks to a byte) decoded pictures made from missing ones:
    // from further back.
    const bool last = from - to_ts(margin, st) <= start ||
                      margin == std::end(kSeekMargins)[-1];
    if ((key == kNone || key > from) && !last) {
      continue;
    }
    const Best &b = key != kNone ? keyed : any;
    if (b.ts != kNone && b.d <= kSamePicture) {
      return std::optional<std::int64_t>(b.ts);
    }
  }
  return std::optional<std::int64_t>();
}

// The clip's packets from the keyframe before `near` to its end, in
// decode order, read without decoding; from further back where the seek
// lands past that keyframe (a transport stream seeks to a byte).
Result<std::vector<std::pair<std::int64_t, PacketPrint>>>
tail_packets(AVFormatContext *f, const AVStream *st, std::int64_t near) {
  const std::int64_t start =
      st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  std::vector<std::pair<std::int64_t, PacketPrint>> out;
  for (const double margin : kSeekMargins) {
    const std::int64_t at = near - to_ts(margin, st);
    if (auto sought = seek_before_or_start(f, st->index, at); !sought) {
      return sought.failure();
    }
    out.clear();
    // The last keyframe at or before `near` starts the packets kept.
    auto read = read_packets(
        f,
        [&](const AVPacket *pkt) {
          if (pkt->stream_index != st->index) {
            return true;
          }
          if ((pkt->flags & AV_PKT_FLAG_KEY) != 0 &&
              pkt->pts != AV_NOPTS_VALUE && pkt->pts <= near) {
            out.clear();
          } else if (out.empty() && (pkt->flags & AV_PKT_FLAG_KEY) == 0) {
            return true;
          }
          // Samples an edit list leaves out are decoded, never shown.
          const bool shown = (pkt->flags & AV_PKT_FLAG_DISCARD) == 0;
          out.emplace_back(shown ? pkt->pts : kNone, print_of(pkt));
          return true;
        },
        "the clip");
    if (!read) {
      return read.failure();
    }
    if (!out.empty() || at <= start) {
      break;
    }
  }
  return out;
}

// The clip's last picture found without decoding it: where the clip's
// last keyframe interval holds, byte for byte, the packets the source's
// window read from the same keyframe on, its pictures are the ones that
// window decoded.
struct CopiedTail {
  std::int64_t clip_pts = 0;   // the last picture's, on the clip's clock
  std::int64_t source_pts = 0; // the same on the source's
  const SourceWindow::Frame *frame = nullptr;
};
std::optional<CopiedTail>
copied_tail(const std::vector<std::pair<std::int64_t, PacketPrint>> &clip,
            const SourceWindow &window, bool picture) {
  if (clip.empty()) {
    return std::nullopt;
  }
  const auto &src = window.packets;
  for (std::size_t at = 0; at < src.size(); ++at) {
    if (src[at].second != clip.front().second ||
        at + clip.size() > src.size()) {
      continue;
    }
    bool same = true;
    CopiedTail found{kNone, kNone, nullptr};
    for (std::size_t k = 0; k < clip.size() && same; ++k) {
      same = src[at + k].second == clip[k].second;
      if (clip[k].first != kNone &&
          (found.clip_pts == kNone || clip[k].first > found.clip_pts)) {
        found.clip_pts = clip[k].first;
        found.source_pts = src[at + k].first;
      }
    }
    if (!same || found.clip_pts == kNone) {
      continue;
    }
    if (!picture) {
      return found;
    }
    for (const SourceWindow::Frame &f : window.frames) {
      if (f.pts == found.source_pts && f.picture) {
        found.frame = &f;
        return found;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Where a picture of the clip lies in the source, between `from` and
// `until` around `near`: by its packet where one is the same, else by its
// look; first in what the source's side read while the clip was written,
// then, where that holds no answer, read from the source now.
class SourceFinder {
public:
  SourceFinder(std::string path, const SourceSide *side)
      : path_(std::move(path)), side_(side) {}

  Result<std::optional<double>> find(const Picture &p, double from_secs,
                                     double until_secs, double near_secs,
                                     const SourceWindow *window) {
    if (side_ != nullptr && window != nullptr) {
      const std::int64_t near =
          side_->origin + std::llround(near_secs / av_q2d(side_->time_base));
      if (auto ts = in_window(p, *window, near)) {
        return std::optional<double>(
            secs(*ts, side_->origin, side_->time_base));
      }
    }
    if (!input_) {
      auto input = open_for_proof(path_);
      if (!input) {
        return input.failure();
      }
      input_ = std::move(*input);
      const int v = main_video(input_->get());
      if (v < 0) {
        return std::optional<double>();
      }
      video_ = input_->get()->streams[v];
      origin_ = origin_in(input_->get(), video_);
    }
    if (video_ == nullptr) {
      return std::optional<double>();
    }
    const std::int64_t from = origin_ + to_ts(from_secs, video_);
    const std::int64_t until = origin_ + to_ts(until_secs, video_);
    const std::int64_t near = origin_ + to_ts(near_secs, video_);
    std::optional<std::int64_t> ts;
    if (p.packet) {
      auto found =
          find_packet(input_->get(), video_, from, until, near, *p.packet);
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
      auto found = match_picture(*decoder_, input_->get(), video_, from, until,
                                 near, p.frame.get());
      if (!found) {
        return found.failure();
      }
      ts = *found;
    }
    if (!ts) {
      return std::optional<double>();
    }
    return std::optional<double>(secs(*ts, origin_, video_->time_base));
  }

private:
  static double secs(std::int64_t ts, std::int64_t origin, AVRational tb) {
    return static_cast<double>(ts - origin) * av_q2d(tb);
  }

  // Of equals, the one nearest `near`, as a still scene repeats itself.
  static std::optional<std::int64_t>
  in_window(const Picture &p, const SourceWindow &w, std::int64_t near) {
    std::optional<std::int64_t> found;
    const auto nearer = [&](std::int64_t ts) {
      return !found || std::llabs(ts - near) < std::llabs(*found - near);
    };
    if (p.packet) {
      for (const auto &[pts, print] : w.packets) {
        if (print == *p.packet && nearer(pts)) {
          found = pts;
        }
      }
      if (found) {
        return found;
      }
    }
    const LumaSample look = sample_of(p.frame.get());
    double best = std::numeric_limits<double>::infinity();
    for (const SourceWindow::Frame &f : w.frames) {
      const double d = sample_distance(f.look, look);
      if (d < best || (d == best && nearer(f.pts))) {
        best = d;
        found = f.pts;
      }
    }
    return best <= kSamePicture ? found : std::nullopt;
  }

  std::string path_;
  const SourceSide *side_;
  std::optional<LibavInput> input_;
  const AVStream *video_ = nullptr;
  std::int64_t origin_ = 0;
  std::optional<StreamDecoder> decoder_;
};

// The clip's first picture: its time on the clip's clock, the picture
// where it was decoded here, as the page shows it, and its time on the
// source's clock where the source's side showed it.
struct Head {
  std::int64_t pts = 0;
  bool shown = false; // false: it did not decode
  Picture decoded;
  std::string picture;
  std::optional<double> source_secs;
};

// The clip's time of the source's first picture where the clip starts
// with the packets that showed it, byte for byte and none left out;
// nothing where it does not.
Result<std::optional<std::int64_t>>
copied_head(AVFormatContext *f, const AVStream *st, const FirstPicture &first) {
  if (auto sought = seek_to_start(f, st->index); !sought) {
    return sought.failure();
  }
  std::vector<std::pair<std::int64_t, PacketPrint>> clip;
  auto read = read_packets(
      f,
      [&](const AVPacket *pkt) {
        if (pkt->stream_index == st->index) {
          clip.emplace_back((pkt->flags & AV_PKT_FLAG_DISCARD) == 0
                                ? pkt->pts
                                : AV_NOPTS_VALUE,
                            print_of(pkt));
        }
        return clip.size() < first.fed.size();
      },
      "the clip");
  if (!read) {
    return read.failure();
  }
  if (clip.size() != first.fed.size()) {
    return std::optional<std::int64_t>();
  }
  std::optional<std::int64_t> at;
  for (std::size_t k = 0; k < clip.size(); ++k) {
    const bool shown_alike = (clip[k].first == AV_NOPTS_VALUE) ==
                             (first.fed[k].first == AV_NOPTS_VALUE);
    if (clip[k].second != first.fed[k].second || !shown_alike) {
      return std::optional<std::int64_t>();
    }
    if (first.fed[k].first == first.pts) {
      at = clip[k].first;
    }
  }
  return at;
}

// The clip's first picture found by its packet's bytes among the source's
// packets around the in point: its time on the clip's clock and on the
// source's; nothing where no packet is the same.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>>
head_by_print(AVFormatContext *f, const AVStream *st,
              const SourceWindow &window) {
  using Found = std::optional<std::pair<std::int64_t, std::int64_t>>;
  if (auto sought = seek_to_start(f, st->index); !sought) {
    return sought.failure();
  }
  // The first shown is the earliest among the first packets; later ones
  // come at most a reorder depth after it.
  std::vector<std::pair<std::int64_t, PacketPrint>> clip;
  auto read = read_packets(
      f,
      [&](const AVPacket *pkt) {
        if (pkt->stream_index == st->index &&
            (pkt->flags & AV_PKT_FLAG_DISCARD) == 0 &&
            pkt->pts != AV_NOPTS_VALUE) {
          clip.emplace_back(pkt->pts, print_of(pkt));
        }
        return clip.size() < static_cast<std::size_t>(kReorderWindow);
      },
      "the clip");
  if (!read) {
    return read.failure();
  }
  const auto first = std::min_element(
      clip.begin(), clip.end(),
      [](const auto &a, const auto &b) { return a.first < b.first; });
  if (first == clip.end()) {
    return Found();
  }
  for (const auto &[pts, print] : window.packets) {
    if (print == first->second && pts != AV_NOPTS_VALUE) {
      return Found(std::pair{first->first, pts});
    }
  }
  return Found();
}

// Reads the clip back; `side`, where there is one, is what was read of the
// source meanwhile.
// The clip opened for reading back: its video and first sound, and its
// shape from its index, its two ends or all its packets.
struct ClipRead {
  LibavInput input;
  AVFormatContext *f = nullptr;
  const AVStream *video = nullptr;
  int audio = -1;
  Shape shape;
  bool same_setup = false; // the source's side's parameter sets
};

Result<ClipRead> read_clip(const std::string &clip, const SourceSide *side,
                           std::optional<std::size_t> written_frames) {
  // A clip starts on a keyframe with its other streams beside it.
  auto input = open_for_proof(clip, nullptr, LibavInput::Probing::Quick);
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
    auto read = written_frames ? shape_from_ends(cf, cv, ca, *written_frames)
                               : shape_from_packets(cf, cv, ca);
    if (!read) {
      return read.failure();
    }
    shape = *read;
  }
  if (shape->frames == 0) {
    return Error{"its video shows no frame with a time"};
  }
  const AVStream *vst = cf->streams[cv];
  const bool same_setup =
      side != nullptr && extradata_of(vst->codecpar) == side->extradata;
  return ClipRead{std::move(*input), cf, vst, ca, *shape, same_setup};
}

// The clip's first picture: where its first packets are the source's that
// the source's side decoded, that picture; else decoded here.
Result<Head> clip_head(const ClipRead &c, const SourceSide *side, bool pictures,
                       ClipProof &proof) {
  if (!pictures && c.same_setup && side->head) {
    auto found = head_by_print(c.f, c.video, *side->head);
    if (!found) {
      return found.failure();
    }
    if (*found) {
      return Head{(*found)->first, true, Picture{}, "",
                  static_cast<double>((*found)->second - side->origin) *
                      av_q2d(side->time_base)};
    }
  }
  if (c.same_setup && side->first) {
    auto copied = copied_head(c.f, c.video, *side->first);
    if (!copied) {
      return copied.failure();
    }
    if (*copied) {
      proof.decode_errors = side->first->errors;
      return Head{**copied, true, Picture{}, side->first->picture,
                  static_cast<double>(side->first->pts - side->origin) *
                      av_q2d(side->time_base)};
    }
  }
  // The first picture on one thread comes out of the first packet; more
  // would wait for as many.
  auto decoder = StreamDecoder::open(c.video, 1);
  if (!decoder) {
    return decoder.failure();
  }
  auto decoded =
      picture(*decoder, c.f, c.video, StreamDecoder::kFromStart, false);
  if (!decoded) {
    return decoded.failure();
  }
  proof.decode_errors = decoder->errors();
  const bool shown = decoded->frame != nullptr;
  Head head{decoded->pts, shown, std::move(*decoded), "", std::nullopt};
  if (head.decoded.frame) {
    head.picture = picture_url(head.decoded.frame.get(), c.video);
  }
  return head;
}

// The clip's last picture: where its last keyframe interval is the
// source's byte for byte, what the source's side decoded of it; else
// decoded here.
struct Tail {
  std::optional<CopiedTail> copied;
  std::optional<Picture> decoded;
  std::int64_t pts = 0;  // on the clip's clock
  std::int64_t step = 0; // the last frame's length
};

Result<Tail> clip_tail(const ClipRead &c, const SourceSide *side, bool pictures,
                       ClipProof &proof) {
  const AVStream *vst = c.video;
  const std::int64_t start =
      vst->start_time != AV_NOPTS_VALUE ? vst->start_time : 0;
  const std::int64_t end =
      vst->duration != AV_NOPTS_VALUE
          ? start + vst->duration
          : to_ts(static_cast<double>(c.f->duration) / AV_TIME_BASE, vst);
  const std::int64_t near = c.shape.last_pts.value_or(end);
  Tail tail;
  tail.step = c.shape.frame_length;
  if (c.same_setup && side->tail) {
    auto packets = tail_packets(c.f, vst, near);
    if (!packets) {
      return packets.failure();
    }
    tail.copied = copied_tail(*packets, *side->tail, pictures);
  }
  if (tail.copied) {
    if (side->tail->decoder) {
      for (std::string &e :
           side->tail->decoder->errors_through(tail.copied->source_pts)) {
        proof.decode_errors.push_back(std::move(e));
      }
    }
    if (tail.copied->frame != nullptr) {
      proof.last_picture = picture_url(tail.copied->frame->picture.get());
    }
    proof.last_secs =
        static_cast<double>(tail.copied->source_pts - side->origin) *
        av_q2d(side->time_base);
    tail.pts = tail.copied->clip_pts;
    return tail;
  }
  auto whole = StreamDecoder::open(vst);
  if (!whole) {
    return whole.failure();
  }
  auto decoded = picture(*whole, c.f, vst, near, true, c.shape.last_pts);
  if (!decoded) {
    return decoded.failure();
  }
  tail.decoded = std::move(*decoded);
  for (std::string &e : whole->errors()) {
    proof.decode_errors.push_back(std::move(e));
  }
  if (tail.decoded->frame) {
    proof.last_picture = picture_url(tail.decoded->frame.get(), vst);
    tail.pts = tail.decoded->pts;
    if (tail.decoded->step > 0) {
      tail.step = tail.decoded->step;
    }
  }
  return tail;
}

// Where the first sound starts and ends against the picture.
void sound_ends(const ClipRead &c, const Head &head, const Tail &tail,
                ClipProof &proof) {
  if (c.audio < 0 || c.shape.audio_from == kNone) {
    return;
  }
  const double atb = av_q2d(c.f->streams[c.audio]->time_base);
  const double vtb = av_q2d(c.video->time_base);
  proof.audio_start = static_cast<double>(c.shape.audio_from) * atb -
                      static_cast<double>(head.pts) * vtb;
  proof.audio_end = static_cast<double>(c.shape.audio_to) * atb -
                    static_cast<double>(tail.pts + tail.step) * vtb;
}

Result<ClipProof> prove_with_side(const std::string &clip,
                                  const std::string &source, double in_secs,
                                  double out_secs, const SourceSide *side,
                                  bool pictures,
                                  std::optional<std::size_t> written_frames) {
  auto c = read_clip(clip, side, written_frames);
  if (!c) {
    return c.failure();
  }
  ClipProof proof;
  proof.frames = c->shape.frames;
  auto head = clip_head(*c, side, pictures, proof);
  if (!head) {
    return head.failure();
  }
  auto tail = clip_tail(*c, side, pictures, proof);
  if (!tail) {
    return tail.failure();
  }
  if (!head->shown || (!tail->copied && !tail->decoded->frame)) {
    proof.decode_errors.emplace_back(
        "The clip's first or last picture did not decode");
    proof.last_picture.clear();
    return proof;
  }
  proof.first_picture = head->picture;
  sound_ends(*c, *head, *tail, proof);

  SourceFinder finder(source, side);
  // A copy starts at the keyframe before the in point, which the search
  // starts from, and may end a few pictures past the out point.
  // Of pictures alike (a still scene), the one nearest where it should
  // be: the first frame starts up to a frame before the in point, and the
  // last a frame before the one shown at the out point.
  const double frame = tail->step > 0 ? static_cast<double>(tail->step) *
                                            av_q2d(c->video->time_base)
                                      : 1.0 / 30;
  proof.first_secs = head->source_secs;
  if (!proof.first_secs) {
    auto first = finder.find(
        head->decoded, in_secs + 0.001, in_secs + 0.2, in_secs - frame / 2,
        side != nullptr && side->head ? &*side->head : nullptr);
    if (!first) {
      return first.failure();
    }
    proof.first_secs = *first;
  }
  if (!tail->copied) {
    auto last = finder.find(
        *tail->decoded, out_secs - 0.3, out_secs + 0.5, out_secs - 1.5 * frame,
        side != nullptr && side->tail ? &*side->tail : nullptr);
    if (!last) {
      return last.failure();
    }
    proof.last_secs = *last;
  }
  return proof;
}

// Reads the source's side on a thread of its own while the clip is
// written; asked to prove, it waits for that side and reads the clip. A
// trim that ends otherwise does not wait: the thread is told to stop and
// left to end on its own, holding what it reads.
class LibavProver final : public ClipProver {
public:
  LibavProver(std::string source, double in_secs, double out_secs,
              ProofScope scope)
      : state_(std::make_shared<State>()) {
    state_->source = std::move(source);
    state_->in = in_secs;
    state_->out = out_secs;
    state_->done = state_->read.get_future();
    state_->pictures = scope.pictures;
    worker_ = std::thread([state = state_, scope] {
      auto side = read_source_side(state->source, state->in, state->out, scope,
                                   state->stop);
      if (side) {
        state->side = std::move(*side);
      }
      state->read.set_value();
    });
  }
  LibavProver(const LibavProver &) = delete;
  LibavProver &operator=(const LibavProver &) = delete;
  ~LibavProver() override {
    state_->stop = true;
    if (worker_.joinable()) {
      worker_.detach();
    }
  }

  Result<ClipProof> prove(const std::string &clip,
                          std::optional<std::size_t> written_frames) override {
    state_->done.wait();
    if (worker_.joinable()) {
      worker_.join();
    }
    const State &s = *state_;
    return prove_with_side(clip, s.source, s.in, s.out,
                           s.side ? &*s.side : nullptr, s.pictures,
                           written_frames);
  }

private:
  struct State {
    std::string source;
    double in = 0;
    double out = 0;
    bool pictures = true;
    std::atomic<bool> stop{false};
    std::optional<SourceSide> side; // none where reading it failed
    std::promise<void> read;
    std::future<void> done;
  };
  std::shared_ptr<State> state_;
  std::thread worker_;
};

} // namespace

Result<std::unique_ptr<ClipProver>>
libav::start_proof(const std::string &source, double in_secs, double out_secs,
                   ProofScope scope) {
  return std::unique_ptr<ClipProver>(
      std::make_unique<LibavProver>(source, in_secs, out_secs, scope));
}

} // namespace snip::media
