#include "media/exact/join.hpp"
#include "base/text.hpp"
#include "media/exact/annexb.hpp"
#include "media/libav/input.hpp"
#include "media/libav/joinable.hpp"
#include "media/libav/module.hpp"
#include "media/libav/output.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/packet_times.hpp"
#include "media/libav/packet_writer.hpp"
#include "media/libav/read.hpp"
#include "media/libav/streams.hpp"
#include "media/nal/nal.hpp"
#include "media/segments.hpp"
#include "media/segments/titles.hpp"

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

// Stands in for the end timestamp of a span whose end is infinite, so the keyframe test on the
// video does not stop it and the span runs to the end of the file.
constexpr std::int64_t kOpenEnd = std::numeric_limits<std::int64_t>::max();

// The end is infinite when no keyframe follows the out point and the container gives no duration;
// code that adds up lengths has to test for that first.
struct Span {
  double start = 0; // seconds on the core's clock
  double end = 0;   // the file's end for the last keyframe interval
};

// `n` counts from 1, as the user sees the segments, so callers pass their index plus one.
Error at_segment(std::size_t n, const std::string &what) {
  return Error{"Segment " + std::to_string(n) + ": " + what};
}

// A segment's first picture must start cleanly: an H.264 IDR; a HEVC
// random access point loses its leading pictures (they refer to what the
// join leaves out) and becomes a BLA, which restarts the decoder's count.
Status clean_start(nal::Codec codec, int length_size, AVPacket *pkt,
                   std::size_t n) {
  // The header byte is overwritten below, and the packet's buffer may be shared. This has to come
  // before `data` is taken, because it can move the bytes to a new buffer.
  if (av_packet_make_writable(pkt) < 0) {
    return Error{"Out of memory"};
  }
  const std::string_view data(reinterpret_cast<const char *>(pkt->data),
                              static_cast<std::size_t>(pkt->size));
  auto units = nal::split(codec, data, length_size);
  if (!units) {
    return units.failure();
  }
  // Stays false for a packet without a slice, which is then refused like an unclean start.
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
      // The mask 0x81 keeps the top and bottom bits, and the six-bit type goes between them: type
      // 18 is stored as 18 << 1 = 0x24 when both kept bits are zero.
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
  return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
             ? std::max<std::int64_t>(1, frame_length(st))
             : 1;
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

// A run of segments copied in one go, and whether it keeps its end's
// keyframe (see leads_at).
struct Run {
  Span span;
  std::size_t first = 0, last = 0; // the segments it holds
  bool keeps_end_key = false;
  std::size_t source = 0; // the file it is cut from
};

double frame_secs(const AVStream *st) {
  return static_cast<double>(frame_ticks(st)) * av_q2d(st->time_base);
}

} // namespace

namespace {

// Whole keyframe intervals, one a segment; none may repeat another's
// frames.
Result<std::vector<Span>> plan_spans(const std::vector<double> &keys,
                                     const std::vector<Segment> &segments,
                                     double duration) {
  std::vector<Span> spans;
  for (const Segment &s : segments) {
    Span span{keys.front(), duration};
    for (const double k : keys) {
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
  return spans;
}

// Segments that follow on in one file, one ending on the keyframe the
// next starts on, are copied as one run: nothing is cut between them.
// `sources` names each segment's file.
std::vector<Run> runs_of(const std::vector<Span> &spans,
                         const std::vector<std::size_t> &sources) {
  std::vector<Run> runs;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!runs.empty() && runs.back().source == sources[i] &&
        std::isfinite(runs.back().span.end) &&
        std::abs(runs.back().span.end - spans[i].start) <= 0.001) {
      runs.back().span.end = spans[i].end;
      runs.back().last = i;
      continue;
    }
    runs.push_back(Run{spans[i], i, i, false, sources[i]});
  }
  return runs;
}

// Whether the keyframe at `ke` (the time base) has leading pictures: an
// open group's, decoded after it and shown before it. A run that ends
// there keeps them and the keyframe they refer to, one frame past its
// end, rather than lose the frames shown just before it.
Result<bool> leads_at(AVFormatContext *f, const AVStream *video,
                      std::int64_t ke) {
  auto key = find_key(f, video, ke);
  if (!key) {
    return key.failure();
  }
  if (!key->pts) {
    return false;
  }
  if (auto sought = seek_before_or_start(f, video->index, key->seek); !sought) {
    return sought.failure();
  }
  const PacketPtr pkt(av_packet_alloc());
  bool past_key = false;
  while (av_read_frame(f, pkt.get()) >= 0) {
    const bool ours = pkt->stream_index == video->index;
    const std::int64_t pts = pkt->pts;
    av_packet_unref(pkt.get());
    if (!ours || pts == AV_NOPTS_VALUE) {
      continue;
    }
    if (past_key) {
      return pts < *key->pts;
    }
    past_key = pts == *key->pts;
  }
  return false;
}

// One file of the join: its main video, which must be H.264 or HEVC, how
// its pictures are framed, and its parameter sets.
struct Source {
  std::string path;
  LibavInput input;
  const AVStream *video = nullptr;
  nal::Codec codec = nal::Codec::H264;
  int length_size = 0;
  std::int64_t origin = 0;
  double duration = std::numeric_limits<double>::infinity();
  std::vector<std::string> parameter_sets;
  // Where the files' parameter sets differ, each keyframe carries its
  // file's in the stream.
  std::optional<AnnexB> in_band;

  [[nodiscard]] AVFormatContext *f() const { return input.get(); }
};

struct Join {
  std::vector<Source> sources; // in the order the list first names them
  AVFormatContext *out = nullptr;
  std::vector<AVStream *> to; // by input stream; null: not kept
  std::vector<int> kept;
  std::optional<PacketWriter> writer; // once the output is made
  double total = 0;                   // seconds, for the progress bar
};

std::string name_of(const std::string &path) {
  return std::string(text::path_name(path));
}

// A packet of a run that starts on the keyframe `ks`, onto the joined
// file's clock from `offset`, with a decode time that rises across the
// joins; `source_dts` is its stream's last decode time read.
Status write_joined(Join &j, Source &src, AVPacket *pkt, std::int64_t ks,
                    double offset, std::int64_t &source_dts) {
  const auto si = static_cast<std::size_t>(pkt->stream_index);
  const AVStream *st = src.f()->streams[si];
  fill_decode_time(st, pkt, source_dts);
  const std::int64_t shift =
      av_rescale_q(ks, src.video->time_base, st->time_base) -
      std::llround(offset / av_q2d(st->time_base));
  shift_packet(pkt, st, j.to[si], shift);
  if (st == src.video && src.in_band) {
    if (auto ok = src.in_band->convert(pkt); !ok) {
      return ok;
    }
  }
  if (const int wrote = j.writer->write(pkt, j.to[si], Rise::AsContainerAllows);
      wrote < 0) {
    return Error{"Failed to write the joined file: " + libav_error(wrote)};
  }
  return ok_status();
}

// A chapter a segment.
Status add_chapters(const Join &j, const ExportRequest &request,
                    const std::vector<Span> &spans,
                    const std::vector<Run> &runs) {
  double at = 0;
  for (const Run &run : runs) {
    const Source &src = j.sources[run.source];
    for (std::size_t i = run.first; i <= run.last; ++i) {
      double length = spans[i].end - spans[i].start;
      if (!std::isfinite(length)) {
        break;
      }
      length += i == run.last && run.keeps_end_key ? frame_secs(src.video) : 0;
      if (auto ok = add_chapter(j.out, std::llround(at * 1000),
                                std::llround((at + length) * 1000),
                                AVRational{1, 1000}, chapter_title(request, i));
          !ok) {
        return ok;
      }
      at += length;
    }
  }
  return ok_status();
}

// The output's streams (the first file's), the source's tags, the
// chapters; the file opened and its header written. Where the parameter
// sets go in band, the sample entry says so (avc3, hev1).
Status open_join(Join &j, const ExportRequest &request,
                 const std::vector<Span> &spans, const std::vector<Run> &runs,
                 const std::string &write_to) {
  const Source &first = j.sources.front();
  const std::string_view format = j.out->oformat->name;
  for (const int i : j.kept) {
    AVStream *o = avformat_new_stream(j.out, nullptr);
    if (o == nullptr) {
      return Error{"Out of memory"};
    }
    const AVStream *st = first.f()->streams[i];
    if (auto ok = copy_stream_setup(st, o); !ok) {
      return ok;
    }
    if (auto ok = apply_edits(request.edits, i, st == first.video, j.out, o);
        !ok) {
      return ok;
    }
    if (st == first.video && first.in_band) {
      if (auto ok =
              set_extradata(o->codecpar, nal::annexb(first.parameter_sets));
          !ok) {
        return ok;
      }
      if (format == "mp4" || format == "mov") {
        o->codecpar->codec_tag = first.codec == nal::Codec::H264
                                     ? MKTAG('a', 'v', 'c', '3')
                                     : MKTAG('h', 'e', 'v', '1');
      }
    }
    j.to[static_cast<std::size_t>(i)] = o;
  }
  av_dict_copy(&j.out->metadata, first.f()->metadata, 0);
  if (request.chapters) {
    if (auto ok = add_chapters(j, request, spans, runs); !ok) {
      return ok;
    }
  }
  if (auto opened = open_output_file(j.out, write_to); !opened) {
    return opened;
  }
  if (const int rc = avformat_write_header(j.out, nullptr); rc < 0) {
    return header_error(j.out, rc, "Failed to write the joined file");
  }
  return ok_status();
}

// Where one run's copy is: its keyframe `ks` and the one at its end,
// `ke`, and which streams are done.
struct RunState {
  const Run *run = nullptr;
  std::int64_t ks = 0, ke = kOpenEnd;
  std::vector<bool> done;
  bool at_key = false;
  bool end_key = false; // the open group's keyframe at the end is in
};

// Whether a packet read goes into the run: the video from its keyframe
// (made a clean start) up to the one at its end (and that one with its
// leading pictures where the run keeps it), the other streams between
// the two keyframes' times.
Result<bool> keep_in_run(const Source &src, RunState &r, AVPacket *pkt) {
  const auto si = static_cast<std::size_t>(pkt->stream_index);
  const AVStream *st = src.f()->streams[si];
  const AVStream *video = src.video;
  const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
  if (st != video) {
    if (ts == AV_NOPTS_VALUE ||
        av_compare_ts(ts, st->time_base, r.ks, video->time_base) < 0) {
      return false;
    }
    if (r.ke != kOpenEnd &&
        av_compare_ts(ts, st->time_base, r.ke, video->time_base) >= 0) {
      r.done[si] = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ||
                   st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
      return false;
    }
    return true;
  }
  if (!r.at_key && key && pkt->pts == r.ks) {
    r.at_key = true;
    if (auto ok =
            clean_start(src.codec, src.length_size, pkt, r.run->first + 1);
        !ok) {
      return ok.failure();
    }
    return true;
  }
  if (!r.at_key || (ts != AV_NOPTS_VALUE && ts < r.ks)) {
    return false; // before the keyframe, or a leading picture of it
  }
  if (r.end_key && ts > r.ke) {
    r.done[si] = true;
    return false;
  }
  if (key && ts >= r.ke && !r.end_key) {
    r.end_key = r.run->keeps_end_key && ts == r.ke;
    r.done[si] = !r.end_key;
    return r.end_key;
  }
  return ts != AV_NOPTS_VALUE;
}

// Where a run's picture ends: after its last frame shown, by the frames'
// mean step. Neither the stream's rate nor a packet's length can be
// trusted for it: Matroska and FLV files give some a millisecond.
struct PictureEnd {
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  std::int64_t frames = 0;
  std::int64_t length = 0; // the last packet's, where one frame is all

  void add(const AVPacket *pkt) {
    if (pkt->pts == AV_NOPTS_VALUE) {
      return;
    }
    first = std::min(first, pkt->pts);
    last = std::max(last, pkt->pts);
    length = pkt->duration;
    ++frames;
  }
  // Seconds on the core's clock; `from` where nothing was read.
  [[nodiscard]] double secs(const Source &src, double from) const {
    if (frames == 0) {
      return from;
    }
    const std::int64_t step =
        frames > 1 ? (last - first + (frames - 1) / 2) / (frames - 1)
                   : std::max<std::int64_t>(
                         1, length > 0 ? length : frame_length(src.video));
    return static_cast<double>(last - src.origin + step) *
           av_q2d(src.video->time_base);
  }
};

// One run, from its keyframe to the one at its end, on the joined file's
// clock from `offset`; `reached` is where its picture ended.
Status copy_run(Join &j, Source &src, const Run &run, const KeyAt &key,
                double offset, double &reached,
                const SegmentJoinProgress &progress) {
  AVFormatContext *f = src.f();
  const AVStream *video = src.video;
  const std::int64_t ks = *key.pts;
  if (auto sought = seek_before_or_start(f, video->index, key.seek); !sought) {
    return sought;
  }
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  RunState r{&run, ks,
             std::isfinite(run.span.end)
                 ? src.origin + to_ts(run.span.end, video)
                 : kOpenEnd,
             std::vector<bool>(f->nb_streams, false)};
  // Each stream's last decode time read, on the source's clock.
  std::vector<std::int64_t> source_dts(f->nb_streams, AV_NOPTS_VALUE);
  PictureEnd end;
  const auto all_done = [&] {
    return std::all_of(j.kept.begin(), j.kept.end(), [&](int i) {
      return r.done[static_cast<std::size_t>(i)];
    });
  };
  while (!all_done()) {
    auto read = read_next(f, pkt.get(), src.path);
    if (!read) {
      return read.failure();
    }
    if (!*read) {
      break;
    }
    const auto si = static_cast<std::size_t>(pkt->stream_index);
    bool keep = si < j.to.size() && j.to[si] != nullptr && !r.done[si];
    if (keep) {
      auto kept = keep_in_run(src, r, pkt.get());
      if (!kept) {
        return kept.failure();
      }
      keep = *kept;
    }
    if (!keep) {
      av_packet_unref(pkt.get());
      continue;
    }
    const AVStream *st = f->streams[si];
    if (st == video) {
      end.add(pkt.get());
    }
    const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const double at = offset + static_cast<double>(ts) * av_q2d(st->time_base) -
                      static_cast<double>(ks) * av_q2d(video->time_base);
    if (auto wrote =
            write_joined(j, src, pkt.get(), ks, offset, source_dts[si]);
        !wrote) {
      return wrote;
    }
    if (!progress(j.total > 0 ? std::clamp(at / j.total, 0.0, 1.0) : 0.0,
                  run.first + 1)) {
      return Error{kTrimCancelled};
    }
  }
  if (!r.at_key) {
    return at_segment(run.first + 1, "its keyframe was not found again");
  }
  reached = end.secs(src, run.span.start);
  return ok_status();
}

// A file of the join, opened: its main video, which must be H.264 or HEVC,
// and how its pictures are framed.
Result<Source> open_source(const std::string &path) {
  auto input = LibavInput::open_probed(path);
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
  Source src{path,
             std::move(*input),
             video,
             codec,
             0,
             0,
             std::numeric_limits<double>::infinity(),
             {},
             std::nullopt};
  auto config = nal::parse_config(src.codec, extradata_of(video->codecpar));
  if (!config) {
    return config.failure();
  }
  src.length_size = config->length_size;
  src.parameter_sets = config->parameter_sets;
  src.origin = origin_in(f, video);
  if (f->duration != AV_NOPTS_VALUE) {
    src.duration = static_cast<double>(f->duration) / AV_TIME_BASE;
  }
  return src;
}

// Several files must share one stream and one way of framing pictures.
// Where only their parameter sets differ, each file's go in band.
Status make_one_stream(Join &j, bool with_audio) {
  std::vector<JoinedFile> files;
  for (const Source &src : j.sources) {
    files.push_back({name_of(src.path), src.f()});
  }
  if (auto ok = check_joinable(files, with_audio); !ok) {
    return ok;
  }
  const Source &first = j.sources.front();
  bool differ = false;
  for (const Source &src : j.sources) {
    if ((src.length_size == 0) != (first.length_size == 0)) {
      return Error{"These files cannot be joined into one stream: " +
                   name_of(first.path) + " and " + name_of(src.path) +
                   " frame their pictures differently (one as a transport "
                   "stream does); join files of one kind"};
    }
    differ = differ || src.parameter_sets != first.parameter_sets;
  }
  for (Source &src : j.sources) {
    if (!differ) {
      break;
    }
    auto annexb = AnnexB::open(src.video->codecpar);
    if (!annexb) {
      return annexb.failure();
    }
    src.in_band.emplace(std::move(*annexb));
  }
  return ok_status();
}

// Each segment's span of whole keyframe intervals in its file; within a
// file none may repeat another's frames.
Status plan_file_spans(const Source &src, std::size_t source,
                       const ExportRequest &request,
                       const std::vector<std::size_t> &sources,
                       std::vector<Span> &spans) {
  auto keys = read_keyframes(src.path, [](double) {});
  if (!keys) {
    return keys.failure();
  }
  if (keys->times.empty()) {
    return Error{"The video has no keyframes to join at"};
  }
  std::vector<Segment> own;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < request.segments.size(); ++i) {
    if (sources[i] == source) {
      own.push_back(request.segments[i]);
      at.push_back(i);
    }
  }
  auto planned = plan_spans(keys->times, own, src.duration);
  if (!planned) {
    return planned.failure();
  }
  for (std::size_t k = 0; k < at.size(); ++k) {
    spans[at[k]] = (*planned)[k];
  }
  return ok_status();
}

// The runs to copy, each of whole keyframe intervals in one file, with
// the spans of their segments; the join's length for the progress bar.
Result<std::vector<Run>> plan_runs(Join &j, const ExportRequest &request,
                                   std::vector<Span> &spans) {
  const std::vector<std::string> inputs = inputs_of(request);
  std::vector<std::size_t> sources;
  for (const Segment &s : request.segments) {
    const auto it =
        std::find(inputs.begin(), inputs.end(), input_of(request, s));
    sources.push_back(static_cast<std::size_t>(it - inputs.begin()));
  }
  spans.assign(request.segments.size(), Span{});
  for (std::size_t k = 0; k < j.sources.size(); ++k) {
    if (auto ok = plan_file_spans(j.sources[k], k, request, sources, spans);
        !ok) {
      return ok.failure();
    }
  }
  std::vector<Run> runs = runs_of(spans, sources);
  for (Run &run : runs) {
    Source &src = j.sources[run.source];
    if (std::isfinite(run.span.end) && run.span.end < src.duration - 0.001) {
      auto leads = leads_at(src.f(), src.video,
                            src.origin + to_ts(run.span.end, src.video));
      if (!leads) {
        return leads.failure();
      }
      run.keeps_end_key = *leads;
    }
    j.total += std::isfinite(run.span.end) ? run.span.end - run.span.start : 0;
  }
  return runs;
}

// Each run in turn, from its keyframe, one after the other on the joined
// clock. A run that goes to its file's end is followed from where its
// picture ended, one frame's step on.
Status copy_runs(Join &j, const std::vector<Run> &runs,
                 const SegmentJoinProgress &progress) {
  double offset = 0; // where this run starts in the joined file
  for (const Run &run : runs) {
    Source &src = j.sources[run.source];
    const auto key_at = find_key(src.f(), src.video,
                                 src.origin + to_ts(run.span.start, src.video));
    if (!key_at) {
      return key_at.failure();
    }
    if (!key_at->pts) {
      return at_segment(run.first + 1, "its keyframe was not found again");
    }
    double reached = 0;
    if (auto ok = copy_run(j, src, run, *key_at, offset, reached, progress);
        !ok) {
      return ok;
    }
    const bool to_end =
        !std::isfinite(run.span.end) || run.span.end >= src.duration - 0.001;
    offset += to_end ? reached - run.span.start
                     : run.span.end - run.span.start +
                           (run.keeps_end_key ? frame_secs(src.video) : 0);
  }
  return ok_status();
}

// Every file the list is cut from, opened, each once.
Status open_sources(Join &j, const ExportRequest &request) {
  for (const std::string &path : inputs_of(request)) {
    auto src = open_source(path);
    if (!src) {
      return j.sources.empty() ? src.failure()
                               : Error{name_of(path) + ": " + src.error()};
    }
    j.sources.push_back(std::move(*src));
  }
  if (j.sources.size() > 1) {
    return make_one_stream(j, !request.remove_audio);
  }
  return ok_status();
}

} // namespace

Status libav::join_segments(const std::string &ffmpeg, TrimProcess &slot,
                            const ExportRequest &request,
                            const std::string &write_to,
                            const SegmentJoinProgress &progress) {
  if (request.exact_start || request.exact_end) {
    return join_exact_list(ffmpeg, slot, request, write_to, progress);
  }
  Join j;
  if (auto opened = open_sources(j, request); !opened) {
    return opened;
  }
  std::vector<Span> spans;
  auto runs = plan_runs(j, request, spans);
  if (!runs) {
    return runs.failure();
  }
  auto out = new_output(request.output_path);
  if (!out) {
    return out.failure();
  }
  const Source &first = j.sources.front();
  j.out = out->get();
  j.kept = kept_streams(first.f(), request.remove_audio, request.tracks,
                        first.video->index);
  j.to.assign(first.f()->nb_streams, nullptr);
  j.writer.emplace(j.out, PacketWriter::Order::Interleaved);
  if (auto opened = open_join(j, request, spans, *runs, write_to); !opened) {
    return opened;
  }
  if (auto copied = copy_runs(j, *runs, progress); !copied) {
    return copied;
  }
  if (const int rc = av_write_trailer(j.out); rc < 0) {
    return Error{"Failed to write the joined file: " + libav_error(rc)};
  }
  if (const int rc = avio_closep(&j.out->pb); rc < 0) {
    return Error{"Failed to write the joined file: " + libav_error(rc)};
  }
  return ok_status();
}

} // namespace snip::media
