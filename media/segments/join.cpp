#include "media/exact/join.hpp"
#include "media/exact/nal.hpp"
#include "media/libav/input.hpp"
#include "media/libav/module.hpp"
#include "media/libav/output.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/streams.hpp"
#include "media/segments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

// Segments joined into one file in one pass, copied: each from the keyframe
// at or before its in point to the keyframe at or after its out point, so
// that no picture refers across a join, and every stream's timestamps
// carried on from where the last segment ended.
namespace snip::media {

namespace {

constexpr std::int64_t kOpenEnd = std::numeric_limits<std::int64_t>::max();

struct Span {
  double start = 0; // seconds on the core's clock
  double end = 0;   // the file's end for the last keyframe interval
};

Error at_segment(std::size_t n, const std::string &what) {
  return Error{"Segment " + std::to_string(n) + ": " + what};
}

// A segment's first picture must start cleanly: an H.264 IDR; a HEVC
// random access point loses its leading pictures (they refer to what the
// join leaves out) and becomes a BLA, which restarts the decoder's count.
Status clean_start(nal::Codec codec, int length_size, AVPacket *pkt,
                   std::size_t n) {
  if (av_packet_make_writable(pkt) < 0) {
    return Error{"Out of memory"};
  }
  const std::string_view data(reinterpret_cast<const char *>(pkt->data),
                              static_cast<std::size_t>(pkt->size));
  auto units = nal::split(codec, data, length_size);
  if (!units) {
    return units.failure();
  }
  bool clean = false;
  for (const nal::Unit &u : *units) {
    if (!nal::is_slice(codec, u.type)) {
      continue;
    }
    if (codec == nal::Codec::H264) {
      clean = nal::is_idr(codec, u.type);
      continue;
    }
    clean = nal::starts_cleanly(codec, u.type);
    if (clean) {
      // The type sits in the header's first byte, between the forbidden
      // bit and the layer's high bit.
      const auto at = static_cast<std::size_t>(u.bytes.data() - data.data());
      const int type = nal::without_leading_pictures(u.type);
      pkt->data[at] = static_cast<std::uint8_t>((pkt->data[at] & 0x81) |
                                                ((type & 0x3f) << 1));
    }
  }
  if (!clean) {
    return at_segment(n, "it starts on a keyframe a decoder cannot start "
                         "from (an open group of pictures); export the "
                         "segments as separate files");
  }
  return ok_status();
}

// One frame's length in the stream's time base (a packet's own for
// sound); 1 where no rate is known.
std::int64_t frame_ticks(const AVStream *st) {
  const AVRational rate =
      st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || rate.num <= 0) {
    return 1;
  }
  return std::max<std::int64_t>(1,
                                av_rescale_q(1, av_inv_q(rate), st->time_base));
}

// How long before it is shown a picture may be decoded: the decoder's
// reorder depth in frames.
std::int64_t reorder_lag(const AVStream *st) {
  return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
             ? st->codecpar->video_delay * frame_ticks(st)
             : 0;
}

struct KeyAt {
  std::int64_t seek = 0;           // a seek that reads it
  std::optional<std::int64_t> pts; // its own time; nothing: not found
};

// The keyframe a segment starts on, near `ks` (its time as the keyframe
// list rounds it), and a seek that lands before it: a transport stream
// seeks to a byte, past the keyframe at times, so from further back then.
Result<KeyAt> find_key(AVFormatContext *f, const AVStream *video,
                       std::int64_t ks) {
  const std::int64_t near = std::max<std::int64_t>(1, to_ts(0.0005, video));
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  for (const double margin : {0.0, 1.0, 5.0, 30.0, -1.0}) {
    const std::int64_t at = margin < 0
                                ? std::numeric_limits<std::int64_t>::min()
                                : ks - to_ts(margin, video);
    if (auto sought = seek_before_or_start(f, video->index, at); !sought) {
      return sought.failure();
    }
    for (;;) {
      if (av_read_frame(f, pkt.get()) < 0) {
        break;
      }
      const bool ours = pkt->stream_index == video->index;
      const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      const std::int64_t pts = pkt->pts;
      const std::int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pts;
      av_packet_unref(pkt.get());
      if (!ours || pts == AV_NOPTS_VALUE) {
        continue;
      }
      if (key && std::llabs(pts - ks) <= near) {
        return KeyAt{at, pts};
      }
      if (dts > ks + near) {
        break; // landed past it
      }
    }
  }
  return KeyAt{};
}

} // namespace

Status libav::join_segments(const std::string &ffmpeg, TrimProcess &slot,
                            const ExportRequest &request,
                            const std::string &write_to,
                            const SegmentJoinProgress &progress) {
  if (request.exact_start || request.exact_end) {
    return join_exact_list(ffmpeg, slot, request, write_to, progress);
  }
  auto input = LibavInput::open_probed(request.input_path);
  if (!input) {
    return input.failure();
  }
  AVFormatContext *f = input->get();
  const int vi = main_video(f);
  if (vi < 0) {
    return Error{"The video has no picture to join"};
  }
  const AVStream *video = f->streams[vi];
  const AVCodecID id = video->codecpar->codec_id;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC) {
    return Error{std::string("Joining handles H.264 and HEVC video, not ") +
                 avcodec_get_name(id) +
                 "; export the segments as separate "
                 "files"};
  }
  const nal::Codec codec =
      id == AV_CODEC_ID_H264 ? nal::Codec::H264 : nal::Codec::Hevc;
  auto config = nal::parse_config(codec, extradata_of(video->codecpar));
  if (!config) {
    return config.failure();
  }
  auto keys = read_keyframes(request.input_path, [](double) {});
  if (!keys) {
    return keys.failure();
  }
  if (keys->times.empty()) {
    return Error{"The video has no keyframes to join at"};
  }
  const double duration = f->duration != AV_NOPTS_VALUE
                              ? static_cast<double>(f->duration) / AV_TIME_BASE
                              : std::numeric_limits<double>::infinity();

  // Whole keyframe intervals; none may repeat another's frames.
  std::vector<Span> spans;
  for (const Segment &s : request.segments) {
    Span span{keys->times.front(), duration};
    for (const double k : keys->times) {
      if (k <= s.start_secs + 0.001) {
        span.start = k;
      }
      if (k >= s.end_secs - 0.001 && k < span.end) {
        span.end = k;
      }
    }
    spans.push_back(span);
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    for (std::size_t j = i + 1; j < spans.size(); ++j) {
      const double from = std::max(spans[i].start, spans[j].start);
      const double to = std::min(spans[i].end, spans[j].end);
      if (to - from > 0.001) {
        return Error{"Segments " + std::to_string(i + 1) + " and " +
                     std::to_string(j + 1) +
                     " overlap once their ends are at keyframes: the "
                     "joined file would show those frames twice"};
      }
    }
  }

  auto out = new_output(request.output_path);
  if (!out) {
    return out.failure();
  }
  AVFormatContext *raw = out->get();
  const std::vector<int> kept =
      kept_streams(f, request.remove_audio, request.tracks, vi);
  std::vector<AVStream *> to(f->nb_streams, nullptr);
  for (const int i : kept) {
    AVStream *o = avformat_new_stream(raw, nullptr);
    if (o == nullptr) {
      return Error{"Out of memory"};
    }
    if (auto ok = copy_stream_setup(f->streams[i], o); !ok) {
      return ok;
    }
    to[static_cast<std::size_t>(i)] = o;
  }
  av_dict_copy(&raw->metadata, f->metadata, 0);
  if (request.chapters) {
    double at = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const double length = spans[i].end - spans[i].start;
      if (!std::isfinite(length)) {
        break;
      }
      const std::string &label = request.segments[i].label;
      if (auto ok = add_chapter(
              raw, std::llround(at * 1000), std::llround((at + length) * 1000),
              AVRational{1, 1000},
              label.empty() ? "Segment " + std::to_string(i + 1) : label);
          !ok) {
        return ok;
      }
      at += length;
    }
  }
  if (auto opened = open_output_file(raw, write_to); !opened) {
    return opened;
  }
  if (const int rc = avformat_write_header(raw, nullptr); rc < 0) {
    return Error{"Failed to write the joined file: " + libav_error(rc)};
  }

  double total = 0;
  for (const Span &s : spans) {
    total += std::isfinite(s.end) ? s.end - s.start : 0;
  }
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  std::vector<std::int64_t> last_dts(f->nb_streams, AV_NOPTS_VALUE);
  const std::int64_t origin = origin_in(f, video);
  double offset = 0; // where this segment starts in the joined file
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const Span &span = spans[k];
    const auto key_at = find_key(f, video, origin + to_ts(span.start, video));
    if (!key_at) {
      return key_at.failure();
    }
    if (!key_at->pts) {
      return at_segment(k + 1, "its keyframe was not found again");
    }
    const std::int64_t ks = *key_at->pts;
    const std::int64_t ke =
        std::isfinite(span.end) ? origin + to_ts(span.end, video) : kOpenEnd;
    if (auto sought = seek_before_or_start(f, vi, key_at->seek); !sought) {
      return sought;
    }
    std::vector<bool> done(f->nb_streams, false);
    // Each stream's last decode time read, on the source's clock.
    std::vector<std::int64_t> source_dts(f->nb_streams, AV_NOPTS_VALUE);
    bool at_key = false;
    double reached = span.start; // for a last interval that runs to the end
    const auto all_done = [&] {
      return std::all_of(kept.begin(), kept.end(), [&](int i) {
        return done[static_cast<std::size_t>(i)];
      });
    };
    while (!all_done()) {
      const int rc = av_read_frame(f, pkt.get());
      if (rc == AVERROR_EOF) {
        break;
      }
      if (rc < 0) {
        return Error{"Failed to read the video: " + libav_error(rc)};
      }
      const auto si = static_cast<std::size_t>(pkt->stream_index);
      AVStream *o = si < to.size() ? to[si] : nullptr;
      if (o == nullptr || done[si]) {
        av_packet_unref(pkt.get());
        continue;
      }
      const AVStream *st = f->streams[si];
      const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      bool keep = ts != AV_NOPTS_VALUE;
      if (pkt->stream_index == vi) {
        if (!at_key && key && pkt->pts == ks) {
          at_key = true;
          if (auto ok =
                  clean_start(codec, config->length_size, pkt.get(), k + 1);
              !ok) {
            return ok;
          }
        } else if (!at_key || (ts != AV_NOPTS_VALUE && ts < ks)) {
          // Before the keyframe, or a leading picture of it.
          keep = false;
        } else if (key && ts >= ke) {
          done[si] = true;
          keep = false;
        }
      } else if (keep &&
                 av_compare_ts(ts, st->time_base, ks, video->time_base) < 0) {
        keep = false;
      } else if (keep && ke != kOpenEnd &&
                 av_compare_ts(ts, st->time_base, ke, video->time_base) >= 0) {
        done[si] = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ||
                   st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        keep = false;
      }
      if (!keep) {
        av_packet_unref(pkt.get());
        continue;
      }
      // On the joined file's clock: the segment's start at `offset`.
      const std::int64_t shift =
          av_rescale_q(ks, video->time_base, st->time_base) -
          std::llround(offset / av_q2d(st->time_base));
      if (pkt->stream_index == vi && pkt->pts != AV_NOPTS_VALUE) {
        reached = std::max(
            reached, static_cast<double>(pkt->pts - origin + pkt->duration) *
                         av_q2d(video->time_base));
      }
      if (pkt->dts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE) {
        // Matroska gives no decode time to the packets right after a seek:
        // the keyframe is decoded its stream's reorder delay before it is
        // shown, and each packet after it a frame later.
        pkt->dts = source_dts[si] == AV_NOPTS_VALUE
                       ? pkt->pts - reorder_lag(st)
                       : source_dts[si] + frame_ticks(st);
      }
      source_dts[si] = pkt->dts;
      if (pkt->pts != AV_NOPTS_VALUE) {
        pkt->pts -= shift;
      }
      if (pkt->dts != AV_NOPTS_VALUE) {
        pkt->dts -= shift;
        // Decode times rise strictly across the joins.
        if (last_dts[si] != AV_NOPTS_VALUE && pkt->dts <= last_dts[si]) {
          pkt->dts = last_dts[si] + 1;
        }
        last_dts[si] = pkt->dts;
      }
      const double at = offset +
                        static_cast<double>(ts) * av_q2d(st->time_base) -
                        static_cast<double>(ks) * av_q2d(video->time_base);
      av_packet_rescale_ts(pkt.get(), st->time_base, o->time_base);
      pkt->stream_index = o->index;
      pkt->pos = -1;
      if (const int wrote = av_interleaved_write_frame(raw, pkt.get());
          wrote < 0) {
        return Error{"Failed to write the joined file: " + libav_error(wrote)};
      }
      if (!progress(total > 0 ? std::clamp(at / total, 0.0, 1.0) : 0.0,
                    k + 1)) {
        return Error{kTrimCancelled};
      }
    }
    if (!at_key) {
      return at_segment(k + 1, "its keyframe was not found again");
    }
    offset +=
        std::isfinite(span.end) ? span.end - span.start : reached - span.start;
  }
  if (const int rc = av_write_trailer(raw); rc < 0) {
    return Error{"Failed to write the joined file: " + libav_error(rc)};
  }
  if (const int rc = avio_closep(&raw->pb); rc < 0) {
    return Error{"Failed to write the joined file: " + libav_error(rc)};
  }
  return ok_status();
}

} // namespace snip::media
