#include "media/copy/write.hpp"
#include "media/copy_window.hpp"
#include "media/libav/input.hpp"
#include "media/libav/module.hpp"
#include "media/libav/output.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/streams.hpp"
#include "media/nal/nal.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

// The copy trim's window, found by reading the packets around each point
// in decode order and checked by making the very seek FFmpeg will make.
namespace snip::media {

namespace {

constexpr AVRational kMicros{1, AV_TIME_BASE};

// One video packet, in the stream's time base.
struct Seen {
  std::int64_t pts = AV_NOPTS_VALUE;
  std::int64_t dts = AV_NOPTS_VALUE;
  std::int64_t duration = 0;
  bool key = false;
};

struct Video {
  AVFormatContext *f = nullptr;
  const AVStream *st = nullptr;
  std::int64_t origin = 0; // the core's clock's zero, in the time base
  bool nal = false;        // H.264 or HEVC: keyframes by their pictures
  nal::Codec codec = nal::Codec::H264;
  int length_size = 0;
  bool bodies = true; // false: the index alone is read
};

// Reads one unsigned Exp-Golomb number, bit by bit.
std::optional<unsigned> golomb(std::string_view bits, std::size_t &at) {
  const auto bit = [&](std::size_t i) {
    return i / 8 < bits.size() &&
           ((static_cast<unsigned char>(bits[i / 8]) >> (7 - i % 8)) & 1) != 0;
  };
  int zeros = 0;
  while (!bit(at)) {
    if (++zeros > 16 || at / 8 >= bits.size()) {
      return std::nullopt;
    }
    ++at;
  }
  ++at;
  unsigned value = 1;
  for (int i = 0; i < zeros; ++i, ++at) {
    value = (value << 1) | (bit(at) ? 1U : 0U);
  }
  return value - 1;
}

// A keyframe is a picture a decoder can start from, whatever a muxer
// flagged: an H.264 IDR or I slice (recovery points), any HEVC random
// access point. Other codecs keep the container's flag.
bool is_keyframe(const Video &v, const AVPacket *p) {
  const bool flagged = (p->flags & AV_PKT_FLAG_KEY) != 0;
  if (!v.nal || !v.bodies) {
    return flagged;
  }
  auto units = nal::split(v.codec, bytes_of(p), v.length_size);
  if (!units) {
    return false;
  }
  for (const nal::Unit &u : *units) {
    if (!nal::is_slice(v.codec, u.type)) {
      continue;
    }
    if (v.codec == nal::Codec::Hevc || nal::is_idr(v.codec, u.type)) {
      return nal::is_irap(v.codec, u.type);
    }
    std::size_t at = 8; // past the header byte
    if (!golomb(u.bytes, at)) {
      return false;
    }
    const auto type = golomb(u.bytes, at); // 2 and 7 are I slices
    return flagged && type && *type % 5 == 2;
  }
  return false;
}

// Seeks as FFmpeg's -ss before an input does (every stream, to `us` on the
// input's own clock) and reads the video packets from there in decode
// order until `enough` says so or the file ends.
template <class Enough>
Result<std::vector<Seen>> read_from(const Video &v, std::int64_t us,
                                    Enough enough) {
  if (avformat_seek_file(v.f, -1, std::numeric_limits<std::int64_t>::min(), us,
                         us, 0) < 0 &&
      us > v.f->start_time) {
    return Error{"Failed to seek in the video"};
  }
  std::vector<Seen> seen;
  const PacketPtr pkt(av_packet_alloc());
  for (;;) {
    const int rc = av_read_frame(v.f, pkt.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read the video: " + libav_error(rc)};
    }
    if (pkt->stream_index == v.st->index) {
      seen.push_back(
          {pkt->pts, pkt->dts, pkt->duration, is_keyframe(v, pkt.get())});
    }
    av_packet_unref(pkt.get());
    if (!seen.empty() && enough(seen)) {
      break;
    }
  }
  return seen;
}

std::int64_t micros(const Video &v, std::int64_t ts) {
  return av_rescale_q(ts, v.st->time_base, kMicros);
}

// The frame shown at `at_us` (the core's clock): the last one whose time
// is at or before it; before the first frame, the first.
std::optional<std::int64_t>
shown_at(const Video &v, const std::vector<Seen> &seen, std::int64_t at_us) {
  std::optional<std::int64_t> found, first;
  for (const Seen &s : seen) {
    if (s.pts == AV_NOPTS_VALUE) {
      continue;
    }
    if (!first || s.pts < *first) {
      first = s.pts;
    }
    if (micros(v, s.pts - v.origin) <= at_us && (!found || s.pts > *found)) {
      found = s.pts;
    }
  }
  return found ? found : first;
}

// Every frame shown at or before `ts` has been read once a packet is
// decoded after it.
bool passed(const std::vector<Seen> &seen, std::int64_t ts) {
  return seen.back().dts != AV_NOPTS_VALUE && seen.back().dts > ts;
}

struct Start {
  std::int64_t key_pts = 0;
  // Its decode time and that of the packet decoded before it, where the
  // demuxer gives them.
  std::optional<std::int64_t> key_dts, before_dts;
  // A seek (read_from's) that lands at or before it.
  std::int64_t seek_us = std::numeric_limits<std::int64_t>::min();
};

std::optional<std::int64_t> dts_of(const Seen &s) {
  return s.dts != AV_NOPTS_VALUE ? std::optional(s.dts) : std::nullopt;
}

// The video packets read from before `ts` (the time base): from 1 s back,
// then further (3 s for the common two-second group, 10 s, a minute, ten,
// the start) until a read begins at or
// before it and `enough` takes what it holds. `until()` makes, for each
// read, what says it has read far enough.
struct ReadBack {
  std::vector<Seen> seen;
  std::int64_t from = 0; // the seek it read from
};

template <class Until, class Enough>
Result<ReadBack> read_back(const Video &v, std::int64_t ts, Until until,
                           Enough enough) {
  ReadBack read;
  std::vector<Seen> &seen = read.seen;
  for (const double back : {1.0, 3.0, 10.0, 60.0, 600.0, -1.0}) {
    read.from = back < 0 ? std::numeric_limits<std::int64_t>::min()
                         : micros(v, ts) - std::llround(back * AV_TIME_BASE);
    auto got = read_from(v, read.from, until());
    if (!got) {
      return got.failure();
    }
    seen = std::move(*got);
    // A read that began past the point tells nothing of its frame.
    // Matroska gives the first packet after a seek no decode time: it is
    // decoded no later than it is shown.
    const auto began = [](const Seen &s) {
      return s.dts != AV_NOPTS_VALUE ? s.dts : s.pts;
    };
    const bool covers =
        back < 0 || (!seen.empty() && began(seen.front()) != AV_NOPTS_VALUE &&
                     began(seen.front()) <= ts);
    if (back < 0 || (covers && enough(seen))) {
      break;
    }
  }
  return read;
}

// The keyframe at or before the frame shown at `at_us` among `seen`, with
// the decode time of the packet before it.
std::optional<Start> key_before(const Video &v, const std::vector<Seen> &seen,
                                std::int64_t at_us) {
  const auto shown = shown_at(v, seen, at_us);
  for (std::size_t i = seen.size(); shown && i-- > 0;) {
    const Seen &s = seen[i];
    if (s.key && s.pts != AV_NOPTS_VALUE && s.pts <= *shown) {
      return Start{s.pts, dts_of(s),
                   i > 0 ? dts_of(seen[i - 1]) : std::nullopt};
    }
  }
  return std::nullopt;
}

// The keyframe at or before the frame shown at the in point, reading from
// further back until one is found or the file's start is reached.
Result<Start> find_start(const Video &v, std::int64_t in_us) {
  const std::int64_t in_ts =
      v.origin + av_rescale_q(in_us, kMicros, v.st->time_base);
  auto read = read_back(
      v, in_ts,
      [&] {
        return [&](const std::vector<Seen> &s) { return passed(s, in_ts); };
      },
      [&](const std::vector<Seen> &s) {
        return key_before(v, s, in_us).has_value();
      });
  if (!read) {
    return read.failure();
  }
  if (auto start = key_before(v, read->seen, in_us)) {
    start->seek_us = read->from;
    return *start;
  }
  // The file starts inside a group of pictures (a recording picked up
  // mid-stream): nothing before its first keyframe decodes, and the copy
  // starts there.
  auto head = read_from(
      v, std::numeric_limits<std::int64_t>::min(),
      [](const std::vector<Seen> &s) { return !s.empty() && s.back().key; });
  if (!head) {
    return head.failure();
  }
  if (!head->empty() && head->back().key &&
      head->back().pts != AV_NOPTS_VALUE) {
    const std::size_t i = head->size() - 1;
    return Start{head->back().pts, dts_of(head->back()),
                 i > 0 ? dts_of((*head)[i - 1]) : std::nullopt};
  }
  return Error{"No keyframe was found at or before the in point"};
}

// Where the copy stops: halfway past the first point in decode order
// after every frame shown before the out point's frame where every frame
// decoded before it is shown before every frame decoded after it, so that
// the clip holds whole runs of frames; and that frame, where the other
// streams stop. Nothing: the copy runs to the end.
struct End {
  std::int64_t split_us = 0;
  std::int64_t shown_pts = 0;
};

Result<std::optional<End>> find_end(const Video &v, std::int64_t out_us) {
  const std::int64_t out_ts =
      v.origin + av_rescale_q(out_us, kMicros, v.st->time_base);
  // Past the out point, enough packets for any decoder's reordering.
  constexpr std::size_t kLookahead = 20;
  auto got = read_back(
      v, out_ts,
      [&] {
        return [&, past = std::size_t{0}](const std::vector<Seen> &s) mutable {
          past += passed(s, out_ts) ? 1 : 0;
          return past > kLookahead;
        };
      },
      [](const std::vector<Seen> &) { return true; });
  if (!got) {
    return got.failure();
  }
  const std::vector<Seen> &seen = got->seen;
  const bool to_end = seen.empty() || !passed(seen, out_ts);
  const auto shown = shown_at(v, seen, out_us);
  if (!shown) {
    return std::optional<End>();
  }
  if (micros(v, *shown - v.origin) > out_us) {
    return Error{"The video has no frame before the out point"};
  }
  // An out point at or past the last frame's end keeps it.
  const auto last = std::max_element(
      seen.begin(), seen.end(),
      [](const Seen &a, const Seen &b) { return a.pts < b.pts; });
  if (to_end && micros(v, last->pts + last->duration - v.origin) <= out_us) {
    return std::optional<End>();
  }
  const std::size_t n = seen.size();
  std::vector<std::int64_t> after(n + 1,
                                  std::numeric_limits<std::int64_t>::max());
  for (std::size_t i = n; i-- > 0;) {
    after[i] = std::min(after[i + 1], seen[i].pts);
  }
  std::size_t need = 0; // packets up to the last frame shown before it
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i].pts < *shown) {
      need = i + 1;
    }
  }
  std::int64_t before = std::numeric_limits<std::int64_t>::min();
  for (std::size_t p = 0; p < n; ++p) {
    if (p >= need && p > 0 && before < after[p] &&
        seen[p - 1].dts != AV_NOPTS_VALUE && seen[p].dts != AV_NOPTS_VALUE) {
      return std::optional(End{
          (micros(v, seen[p - 1].dts) + micros(v, seen[p].dts)) / 2, *shown});
    }
    before = std::max(before, seen[p].pts);
  }
  if (to_end) {
    return std::optional<End>();
  }
  return Error{"No point after the out point splits the frames cleanly"};
}

// Where FFmpeg's seek before the input lands: the first video packet it
// reads. FFmpeg backs a seek off by 3/23 s where a stream has B-frames
// and the demuxer seeks by decode time; both landings are tried.
Result<bool> lands(const Video &v, std::int64_t us,
                   bool (*good)(const Seen &, const Start &),
                   const Start &start) {
  constexpr std::int64_t kBackOff = 3LL * AV_TIME_BASE / 23;
  for (const std::int64_t at : {us, us - kBackOff}) {
    auto seen =
        read_from(v, at, [](const std::vector<Seen> &) { return true; });
    if (!seen) {
      return seen.failure();
    }
    if (seen->empty() || !good(seen->front(), start)) {
      return false;
    }
  }
  return true;
}

// The video stream to choose by, with the input read as far as that
// needs: the header alone where the index says everything (no parser then
// second-guesses its flags from bodies never read), else the first
// packets as the cut's probe reads them.
Result<Video> video_of(LibavInput &input,
                       const std::optional<std::vector<int>> &tracks) {
  AVFormatContext *f = input.get();
  int vi = main_video(f, tracks);
  const bool indexed = vi >= 0 && whole_sample_table(f, vi);
  if (indexed) {
    f->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    input.skip_data(true);
  } else {
    if (auto info = input.find_stream_info(); !info) {
      return info.failure();
    }
    vi = main_video(f, tracks);
  }
  if (vi < 0) {
    return Video{};
  }
  Video v{f, f->streams[vi], origin_in(f, f->streams[vi])};
  v.bodies = !indexed;
  const AVCodecID id = v.st->codecpar->codec_id;
  v.nal = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC;
  v.codec = id == AV_CODEC_ID_HEVC ? nal::Codec::Hevc : nal::Codec::H264;
  if (v.nal) {
    auto config = nal::parse_config(v.codec, extradata_of(v.st->codecpar));
    v.length_size = config ? config->length_size : 0;
  }
  return v;
}

std::int64_t frame_micros(const Video &v) {
  const AVRational rate =
      v.st->avg_frame_rate.num > 0 ? v.st->avg_frame_rate : v.st->r_frame_rate;
  return rate.num > 0 && rate.den > 0
             ? av_rescale(AV_TIME_BASE, rate.den, rate.num)
             : 1000;
}

// The stream of a kind FFmpeg takes when none is named: the largest
// picture or the most channels, a default one first among equals.
int ffmpeg_choice(const AVFormatContext *f, AVMediaType kind) {
  int best = -1;
  std::int64_t best_score = -1;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream *st = f->streams[i];
    const AVCodecParameters *par = st->codecpar;
    if (par->codec_type != kind ||
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
      continue;
    }
    const std::int64_t size =
        kind == AVMEDIA_TYPE_VIDEO
            ? static_cast<std::int64_t>(par->width) * par->height
            : par->ch_layout.nb_channels;
    const std::int64_t score =
        size + ((st->disposition & AV_DISPOSITION_DEFAULT) != 0 ? 5000000 : 0);
    if (score > best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
  }
  return best;
}

std::vector<int> streams_to_map(const Video &v, const TrimRequest &request) {
  if (request.tracks || ffmpeg_choice(v.f, AVMEDIA_TYPE_VIDEO) == v.st->index) {
    return {};
  }
  std::vector<int> streams{v.st->index};
  if (const int audio = ffmpeg_choice(v.f, AVMEDIA_TYPE_AUDIO);
      audio >= 0 && !request.remove_audio) {
    streams.push_back(audio);
  }
  return streams;
}

struct Planned {
  Video video;
  Start start;
  CopyWindow window;
  CopyPoints points;
};

// What the copy keeps, over one open input; nothing where the file gives
// no times to choose by.
Result<std::optional<Planned>> plan(LibavInput &input,
                                    const TrimRequest &request) {
  auto video = video_of(input, request.tracks);
  if (!video) {
    return video.failure();
  }
  if (video->st == nullptr) {
    return std::optional<Planned>();
  }
  const Video &v = *video;
  auto start = find_start(v, std::llround(request.start_secs * AV_TIME_BASE));
  if (!start) {
    return start.failure();
  }
  auto end = find_end(v, std::llround(request.end_secs * AV_TIME_BASE));
  if (!end) {
    return end.failure();
  }
  Planned p{v, *start, {}, {}};
  CopyWindow &w = p.window;
  if (*end) {
    w.to_us = (*end)->split_us;
  }
  w.streams = streams_to_map(v, request);
  w.keyframe_secs =
      static_cast<double>(micros(v, start->key_pts - v.origin)) / AV_TIME_BASE;
  CopyPoints &c = p.points;
  c.video = v.st->index;
  c.seek_us = start->seek_us;
  c.key_pts = start->key_pts;
  c.zero = start->key_dts.value_or(
      start->key_pts - v.st->codecpar->video_delay * frame_length(v.st));
  if (*end) {
    c.video_until_us = (*end)->split_us;
    c.others_until = (*end)->shown_pts;
  }
  const int audio =
      request.remove_audio ? -1 : ffmpeg_choice(v.f, AVMEDIA_TYPE_AUDIO);
  c.streams =
      request.tracks
          ? kept_streams(v.f, request.remove_audio, request.tracks, v.st->index)
          : default_streams(v.f, v.st->index, audio, request.output_path);
  c.edits = request.edits;
  return std::optional(std::move(p));
}

// The seek FFmpeg is given, checked by making it here.
Result<std::optional<CopyWindow>> ffmpeg_seek(const Planned &p) {
  using Window = std::optional<CopyWindow>;
  const Video &v = p.video;
  const Start &start = p.start;
  CopyWindow w = p.window;
  // Indexed files: a seek just past the keyframe lands on it. (A
  // transport stream has no index: its seeks land on bytes.)
  w.seek_us = micros(v, start.key_pts) + 3LL * AV_TIME_BASE / 23 + 1;
  if (!seeks_by_bytes(v.f)) {
    auto exact = lands(
        v, w.seek_us,
        [](const Seen &s, const Start &k) { return s.pts == k.key_pts; },
        start);
    if (!exact) {
      return exact.failure();
    }
    if (*exact) {
      return Window(w);
    }
  }
  // Others: a seek well before it, and everything decoded before it left.
  if (!start.key_dts) {
    return Window();
  }
  const std::int64_t key_us = micros(v, *start.key_dts);
  const std::int64_t before_us = start.before_dts ? micros(v, *start.before_dts)
                                                  : key_us - frame_micros(v);
  if (before_us >= key_us) {
    return Window();
  }
  w.from_us = (before_us + key_us) / 2;
  w.seek_us = key_us - AV_TIME_BASE;
  auto early = lands(
      v, w.seek_us,
      [](const Seen &s, const Start &k) {
        return s.dts != AV_NOPTS_VALUE && s.dts <= *k.key_dts;
      },
      start);
  if (!early) {
    return early.failure();
  }
  return *early ? Window(w) : Window();
}

class LibavCopy final : public PlannedCopy {
public:
  LibavCopy(LibavInput input, Planned planned, const TrimRequest &request)
      : input_(std::move(input)), planned_(std::move(planned)),
        path_(request.input_path), named_as_(request.output_path) {}

  [[nodiscard]] const CopyWindow &window() const override {
    return planned_.window;
  }

  Result<CopyWritten> write(const std::string &to,
                            const CopyProgress &progress) override {
    // The plan read an index alone where it could, skipping the bodies
    // and reading to the end for a late out point: the copy opens the file
    // afresh to read them.
    if (!planned_.video.bodies) {
      auto fresh = LibavInput::open(path_);
      if (!fresh) {
        return fresh.failure();
      }
      input_ = std::move(*fresh);
      // The muxer may need what only the first pictures tell (a VP9
      // sample entry's bit depth); H.264 and HEVC carry it in their
      // set-up. From the keyframe: a decoder shows nothing mid-group.
      AVFormatContext *f = input_.get();
      const AVCodecID id =
          f->streams[planned_.points.video]->codecpar->codec_id;
      if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC) {
        if (auto sought = seek_before_or_start(f, planned_.points.video,
                                               planned_.points.key_pts);
            !sought) {
          return sought.failure();
        }
        if (auto info = input_.find_stream_info(); !info) {
          return info.failure();
        }
      }
    }
    return write_copy(input_.get(), planned_.points, named_as_, to, progress);
  }

private:
  LibavInput input_;
  Planned planned_; // its video's pointers are the plan's opening's
  std::string path_;
  std::string named_as_;
};

struct Opened {
  LibavInput input;
  Planned planned;
};

// The input opened and the copy planned over it; nothing where there is
// no window.
Result<std::optional<Opened>> open_planned(const TrimRequest &request) {
  auto input = LibavInput::open(request.input_path);
  if (!input) {
    return input.failure();
  }
  auto planned = plan(*input, request);
  if (!planned) {
    return planned.failure();
  }
  if (!*planned) {
    return std::optional<Opened>();
  }
  return std::optional(Opened{std::move(*input), std::move(**planned)});
}

} // namespace

Result<std::optional<CopyWindow>> libav::plan_copy(const TrimRequest &request) {
  auto opened = open_planned(request);
  if (!opened) {
    return opened.failure();
  }
  if (!*opened) {
    return std::optional<CopyWindow>();
  }
  return ffmpeg_seek((*opened)->planned);
}

Result<std::unique_ptr<PlannedCopy>>
libav::open_copy(const TrimRequest &request) {
  auto opened = open_planned(request);
  if (!opened) {
    return opened.failure();
  }
  if (!*opened) {
    return std::unique_ptr<PlannedCopy>();
  }
  return std::unique_ptr<PlannedCopy>(std::make_unique<LibavCopy>(
      std::move((*opened)->input), std::move((*opened)->planned), request));
}

} // namespace snip::media
