// The preview's segments: the source remuxed in process into fragmented
// MP4, one window of the core's clock at a time, over one open input.
#include "media/formats.hpp"
#include "media/libav/bsf.hpp"
#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/packet_writer.hpp"
#include "media/libav/shown_frames.hpp"
#include "media/libav/streams.hpp"
#include "media/preview.hpp"
#include "media/preview/boxes.hpp"
#include "media/preview/codecs.hpp"
#include "media/preview/convert.hpp"
#include "media/preview/memory_mp4.hpp"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace snip::media {

namespace {

constexpr double kWindowSecs = 2.0;
// The head: the first segment's frames decoded in this span from its
// keyframe, enough for the player's first picture.
constexpr std::int64_t kHeadMicros = 250000;
// How far past its window a segment reads for the keyframe that closes it.
constexpr double kLongestGopSecs = 30.0;
// Sound read before and after a converted segment's, for the decoder and
// the encoder to settle (AAC's frames overlap; TrueHD starts on a sync).
constexpr double kSettleSecs = 0.25;

// AAC in ADTS frames (as MPEG-TS and some FLV carry it) becomes raw AAC
// with its configuration, as MP4 holds it; nothing for other audio.
Result<BsfPtr> mp4_audio_filter(const AVStream *in) {
  const AVCodecParameters *par = in->codecpar;
  if (par->codec_id != AV_CODEC_ID_AAC || par->extradata_size > 0) {
    return BsfPtr();
  }
  return open_bsf("aac_adtstoasc", par, in->time_base,
                  "Failed to make the preview (the audio filter)");
}

Error mux_error(const char *step, int rc) {
  return Error{std::string("Failed to make the preview (") + step +
               "): " + libav_error(rc)};
}

double secs(std::int64_t ts, const AVStream *st) {
  return static_cast<double>(ts) * av_q2d(st->time_base);
}

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
// How late a track's first frame may start and still be moved to zero.
constexpr std::int64_t kStartTogether = 100000;

std::int64_t micros(std::int64_t ts, const AVStream *st) {
  return av_rescale_q(ts, st->time_base, kMicroseconds);
}

// What FFmpeg's report of the input says of its video and duration.
void describe(const AVFormatContext *f, PreviewPlan &plan) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream *st = f->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      plan.codec = avcodec_get_name(st->codecpar->codec_id);
      plan.width = static_cast<std::uint32_t>(std::max(0, st->codecpar->width));
      plan.height =
          static_cast<std::uint32_t>(std::max(0, st->codecpar->height));
      break;
    }
  }
  // The report rounds to the nearest hundredth and prints "N/A" without.
  if (f->duration != AV_NOPTS_VALUE && f->duration > 0 &&
      f->duration < std::numeric_limits<std::int64_t>::max() - 5000) {
    plan.reported_duration =
        std::floor(static_cast<double>(f->duration + 5000) / 10000.0) / 100.0;
  }
}

// A packet as read, and whether the segment takes it.
struct Read {
  PacketPtr packet;
  bool take = false;
  // A keyframe written as an ordinary frame: see mark_open_keyframes.
  bool demote = false;
  // Read past the window's close for a conversion's decoder only.
  bool settle = false;
};

// Where a read may stop before its window's end: at the frames decoded
// from `at` (microseconds of the source's clock), or from `after_key` past
// the window's opening keyframe, whichever comes first.
struct Stop {
  std::int64_t at = kNever;
  std::int64_t after_key = kNever;
};

// What a read took, and whether it stopped short of its window's end.
struct Window {
  std::vector<Read> reads;
  bool stopped = false;
  std::int64_t until = kNever;   // where it stopped
  std::optional<double> closing; // where the video stops, if it does
};

// The video's keyframes from `opening` on, in decoding order, and whether
// each is open: followed by frames it decodes before but shows after them
// (an open group, as MPEG-2 writes by default), which need the group before.
struct Keyframe {
  std::size_t at;
  bool open;
};
std::vector<Keyframe> keyframes_from(const std::vector<Read> &reads,
                                     std::size_t opening, int video) {
  std::vector<Keyframe> keys;
  for (std::size_t i = opening; i < reads.size(); ++i) {
    const AVPacket &p = *reads[i].packet;
    if (p.stream_index != video) {
      continue;
    }
    if ((p.flags & AV_PKT_FLAG_KEY) != 0) {
      keys.push_back({i, false});
    } else if (!keys.empty() && p.pts < reads[keys.back().at].packet->pts) {
      keys.back().open = true;
    }
  }
  return keys;
}

// Whether the last keyframe read after the opening one is open.
bool last_key_is_open(const std::vector<Read> &reads, std::size_t opening,
                      int video) {
  const auto keys = keyframes_from(reads, opening, video);
  return keys.size() > 1 && keys.back().open;
}

// WebKit's player starts a seek's decoding at the last keyframe before the
// target in decoding order: for a frame shown before an open keyframe,
// that keyframe, without the group its frame needs. So a segment's open
// keyframes are written as ordinary frames, and the seek decodes from the
// segment's first frame. Kept as keyframes: the first (a segment must open
// on one), and the last at or before the window's end (`to`), which opens
// the next segment, whose copy replaces this one in the player: the two
// must agree. The leading frames of that one still show wrong on a seek.
// `next_key`: the time of the next keyframe after those read, if known.
// The segment's video is all that was read from `opening` on.
void mark_open_keyframes(std::vector<Read> &reads, std::size_t opening,
                         int video, double to, std::optional<double> next_key) {
  const auto keys = keyframes_from(reads, opening, video);
  for (std::size_t k = 1; k < keys.size(); ++k) {
    // The last segment has no next one to agree with.
    const bool later_in_window = k + 1 < keys.size() || std::isinf(to) ||
                                 (next_key && *next_key <= to + 1e-6);
    if (keys[k].open && later_in_window) {
      reads[keys[k].at].demote = true;
    }
  }
}

class Remuxer final : public PreviewSource {
public:
  // A stream with a conversion is made again rather than copied.
  Remuxer(LibavInput input, int video, int audio,
          std::unique_ptr<Conversion> video_conversion,
          std::unique_ptr<Conversion> audio_conversion)
      : input_(std::move(input)), video_(video), audio_(audio),
        video_conversion_(std::move(video_conversion)),
        audio_conversion_(std::move(audio_conversion)) {}

  Status start(const std::string &reason) {
    AVFormatContext *f = input_.get();
    plan_.segments = true;
    plan_.reason = reason;
    plan_.origin = origin_secs(f);
    plan_.segment_secs = kWindowSecs;
    // The windows start from the video's first frame, usually a keyframe:
    // where the keyframes then come every 2 s (or 1, or 0.5), each segment
    // is whole keyframe intervals, with no overlap to read twice.
    const AVStream *vs = f->streams[video_];
    if (vs->start_time != AV_NOPTS_VALUE) {
      plan_.segment_start =
          std::max(0.0, secs(vs->start_time, vs) - plan_.origin);
    }
    if (f->duration != AV_NOPTS_VALUE && f->duration > 0) {
      plan_.duration = static_cast<double>(f->duration) / AV_TIME_BASE;
      plan_.count = static_cast<std::size_t>(std::max(
          1.0,
          std::ceil((plan_.duration - plan_.segment_start) / kWindowSecs)));
    } else {
      plan_.count = 1;
    }
    // Only the first segment's opening frames are read and made here (the
    // head, with the init segment): the player's first picture waits on
    // the plan; the whole first segment comes when it is asked for.
    auto window = read(0, Stop{kNever, kHeadMicros});
    if (!window) {
      return window.failure();
    }
    auto whole = write(*window, true, window->until);
    if (!whole) {
      return whole.failure();
    }
    Boxes boxes = split_boxes(std::move(*whole));
    if (boxes.init.empty() || boxes.media.empty()) {
      return Error{"Failed to make the preview: the first segment is empty"};
    }
    init_ = std::move(boxes.init);
    // Where the read came to the window's end, the head is the whole first
    // segment: nothing to gain from it.
    if (window->stopped) {
      head_ = std::move(boxes.media);
      plan_.head = true;
    }
    describe(f, plan_);
    plan_.mime = mime_type(init_, params_of(video_), params_of(audio_));
    return ok_status();
  }

  [[nodiscard]] const PreviewPlan &plan() const override { return plan_; }

  Result<std::string> init_segment() override { return init_; }

  Result<std::string> media_segment(std::size_t index) override {
    if (index >= plan_.count) {
      return Error{"No such preview segment: " + std::to_string(index)};
    }
    // One segment at a time over the one input.
    const std::lock_guard lock(mutex_);
    auto window = read(index, Stop{});
    if (!window) {
      return window.failure();
    }
    return media_of(*window, index == 0);
  }

  Result<std::string> media_segment_until(std::size_t index,
                                          double secs) override {
    if (index >= plan_.count) {
      return Error{"No such preview segment: " + std::to_string(index)};
    }
    const std::lock_guard lock(mutex_);
    // Read only as far as the part needs: the whole segment, asked for
    // next, is read again (reading costs little beside the muxing).
    const std::int64_t until = origin_micros(input_.get()) +
                               static_cast<std::int64_t>(secs * 1e6) +
                               kHeadMicros;
    // From the keyframe the player decodes the target from, which may lie
    // well after the segment's first.
    auto window =
        read(index, Stop{until, kNever}, plan_.origin + std::max(0.0, secs));
    if (!window) {
      return window.failure();
    }
    return media_of(*window, index == 0, until);
  }

  Result<std::string> head_segment() override {
    if (!plan_.head) {
      return Error{"The preview has no head segment"};
    }
    return head_;
  }

private:
  // The conversion of stream `s`, if it is made again.
  [[nodiscard]] Conversion *conversion_of(int s) const {
    return s < 0         ? nullptr
           : s == video_ ? video_conversion_.get()
           : s == audio_ ? audio_conversion_.get()
                         : nullptr;
  }

  // What the segment's track of stream `s` holds (nullptr: no stream).
  [[nodiscard]] const AVCodecParameters *params_of(int s) const {
    if (s < 0) {
      return nullptr;
    }
    const Conversion *c = conversion_of(s);
    return c != nullptr ? c->params() : input_.get()->streams[s]->codecpar;
  }

  // The media boxes (moof, mdat) of what write() makes of `window`.
  Result<std::string> media_of(const Window &window, bool first,
                               std::int64_t until = kNever) {
    auto whole = write(window, first, until);
    if (!whole) {
      return whole.failure();
    }
    return split_boxes(std::move(*whole)).media;
  }

  // When a packet is decoded, in microseconds of the source's clock.
  [[nodiscard]] std::int64_t decoded_at(const AVPacket &p) const {
    return micros(p.dts != AV_NOPTS_VALUE ? p.dts : p.pts,
                  input_.get()->streams[p.stream_index]);
  }

  // The packets of segment `index`, marked as it takes them, read no
  // further than `stop` needs; from the keyframe at or before `at` (the
  // source's seconds) where that is later than the segment's own.
  Result<Window> read(std::size_t index, Stop stop,
                      std::optional<double> at = std::nullopt) {
    AVFormatContext *f = input_.get();
    const AVStream *vs = f->streams[video_];
    // The first window starts at the file's start.
    const double grid = plan_.origin + plan_.segment_start;
    double from = index == 0 ? plan_.origin
                             : grid + static_cast<double>(index) * kWindowSecs;
    // The first segment takes its sound from the file's start: a part of
    // it starts where the segment does.
    if (at && index > 0) {
      from = std::max(from, *at);
    }
    const bool last = index + 1 >= plan_.count;
    const double to = last
                          ? std::numeric_limits<double>::infinity()
                          : grid + static_cast<double>(index + 1) * kWindowSecs;
    // A second early, for audio stored ahead of its video; further back
    // where the demuxer's seek (a search by timestamps in a file without
    // an index) lands after the keyframe the window needs.
    Result<Window> window = Error{""};
    // A window's start is where keyframes usually are, a target anywhere
    // between two: back by the longest interval seen, for it and for
    // keyframes that drift from the windows.
    const double gop = std::min(longest_gop_ + 0.25, 5.0);
    double tried = 0;
    for (const double margin : {at ? 0.0 : 1.0, gop, 5.0, 30.0, -1.0}) {
      if (margin >= 0 && (margin < 1.0 || margin <= tried)) {
        continue;
      }
      tried = margin;
      const double target =
          margin < 0 ? -std::numeric_limits<double>::infinity() : from - margin;
      const std::int64_t seek_to =
          margin < 0 ? std::numeric_limits<std::int64_t>::min() + 1
                     : static_cast<std::int64_t>(
                           std::floor(target / av_q2d(vs->time_base)));
      // A demuxer that cannot seek there (FLV without an index, before the
      // first keyframe) reads from the start: its first frame's time, as
      // AVI's demuxer, which fails before it, starts anywhere read from
      // byte 0.
      if (!seek_before(f, video_, seek_to) &&
          (vs->start_time == AV_NOPTS_VALUE ||
           !seek_before(f, video_, vs->start_time)) &&
          av_seek_frame(f, -1, 0, AVSEEK_FLAG_BYTE) < 0) {
        return Error{"Failed to seek in the video"};
      }
      window = read_window(from, to, index == 0, stop, margin >= 0);
      // A seek's part starts the player's decoders afresh anyway.
      if (!window || margin < 0 ||
          (opens_in_time(window->reads, from) &&
           (at || index == 0 || margin >= 30.0 ||
            sound_settles(window->reads)))) {
        break;
      }
    }
    if (!window) {
      return window.failure();
    }
    if (std::none_of(window->reads.begin(), window->reads.end(),
                     [&](const Read &r) {
                       return r.take && r.packet->stream_index == video_;
                     })) {
      return Error{"Failed to make the preview: no keyframe to start from"};
    }
    return window;
  }

  // Nothing read before an opening keyframe is taken but audio from its
  // time on, stored ahead of it: the rest goes, so that a read from well
  // before holds no more than it takes.
  // A converted sound keeps a little before, for its decoder to settle.
  void drop_before(std::vector<Read> &reads, double t) const {
    const AVFormatContext *f = input_.get();
    const double settle = audio_conversion_ ? kSettleSecs : 0.0;
    std::erase_if(reads, [&](const Read &r) {
      const AVPacket &p = *r.packet;
      return p.stream_index == video_ ||
             secs(p.pts, f->streams[p.stream_index]) < t - settle;
    });
  }

  // Whether a converted sound has its settling time read before the
  // opening keyframe: the seek may land on that keyframe, after the sound
  // stored ahead of it.
  [[nodiscard]] bool sound_settles(const std::vector<Read> &reads) const {
    if (!audio_conversion_) {
      return true;
    }
    const AVFormatContext *f = input_.get();
    std::optional<double> opening;
    double first_sound = std::numeric_limits<double>::infinity();
    for (const Read &r : reads) {
      const AVPacket &p = *r.packet;
      const double t = secs(p.pts, f->streams[p.stream_index]);
      if (p.stream_index == video_ && r.take && !opening) {
        opening = t;
      } else if (p.stream_index == audio_) {
        first_sound = std::min(first_sound, t);
      }
    }
    return !opening || first_sound <= *opening - kSettleSecs + 0.05;
  }

  // Whether the window's first frame is the keyframe at or before `from`,
  // or the video's very first.
  [[nodiscard]] bool opens_in_time(const std::vector<Read> &reads,
                                   double from) const {
    const AVStream *vs = input_.get()->streams[video_];
    for (const Read &r : reads) {
      if (r.take && r.packet->stream_index == video_) {
        const double t = secs(r.packet->pts, vs);
        const double first = vs->start_time != AV_NOPTS_VALUE
                                 ? secs(vs->start_time, vs)
                                 : plan_.origin;
        return t <= from + 1e-6 || t <= first + 1e-6;
      }
    }
    return false;
  }

  // Where a window's read has come.
  struct Scan {
    double from = 0, to = 0;
    Stop stop;
    std::optional<std::size_t> opening; // the keyframe at or before `from`
    std::optional<double> closing;      // where the video stops
    std::optional<double> next_key;
    std::optional<double> last_key;
    bool first = false;
    bool retry_if_late = false;
    // Read on past the stop for the next keyframe, where an open one
    // taken last could be demoted (see mark_open_keyframes).
    bool need_next_key = false;
    bool all_read = false; // the window's packets are all in
    // Reading the closing keyframe and the frames shown before it but
    // decoded after, which a converted video's segment shows.
    bool leading = false;
  };
  // What becomes of a packet read: kept, kept for a conversion's decoder
  // only, left, the read ended (or, for a read that landed late, given
  // up).
  enum class Next { Keep, Settle, Leave, End, Late };

  // A video packet at `t` past the window's close: read on only for the
  // next keyframe and the sound.
  Next video_after_close(Scan &sc, const AVPacket &p, double t) const {
    if (sc.leading) {
      if (t < *sc.closing) {
        return Next::Settle;
      }
      sc.leading = false;
    }
    const bool key = (p.flags & AV_PKT_FLAG_KEY) != 0;
    if (sc.need_next_key && (key || t > sc.to + 1e-6)) {
      sc.need_next_key = false;
      sc.next_key = t;
    }
    sc.all_read = sc.all_read || audio_ < 0 || t > *sc.closing + 1.0;
    return sc.all_read && !sc.need_next_key ? Next::End : Next::Leave;
  }

  // A video packet at `t` before the close: the opening keyframe, the
  // frames after it, and the point that closes the window.
  Next video_packet(Scan &sc, Window &window, const AVPacket &p, double t) {
    if (sc.closing) {
      return video_after_close(sc, p, t);
    }
    std::vector<Read> &reads = window.reads;
    const bool key = (p.flags & AV_PKT_FLAG_KEY) != 0;
    if (key) {
      if (sc.last_key) {
        longest_gop_ =
            std::max(longest_gop_, std::min(t - *sc.last_key, kLongestGopSecs));
      }
      sc.last_key = t;
    }
    // Landed after the keyframe wanted, with frames of its interval read:
    // the caller seeks further back.
    if (key && !sc.opening && t > sc.from + 1e-6 && sc.retry_if_late &&
        std::any_of(reads.begin(), reads.end(), [&](const Read &r) {
          return r.packet->stream_index == video_;
        })) {
      return Next::Late;
    }
    if (key && (t <= sc.from + 1e-6 || !sc.opening)) {
      // The keyframe at or before `from`, or the first one where the file
      // starts later.
      if (!sc.first) {
        drop_before(reads, t);
      }
      sc.opening = reads.size();
      window.until =
          sc.stop.after_key == kNever
              ? sc.stop.at
              : std::min(sc.stop.at, decoded_at(p) + sc.stop.after_key);
      return Next::Keep;
    }
    if (sc.opening && decoded_at(p) >= window.until) {
      // Decode times only rise: nothing after this is wanted.
      window.stopped = true;
      sc.closing = t;
      sc.need_next_key = last_key_is_open(reads, *sc.opening, video_);
      if (key) {
        sc.need_next_key = false;
        sc.next_key = t;
      }
      return audio_ < 0 && !sc.need_next_key ? Next::End : Next::Leave;
    }
    if (sc.opening &&
        ((key && t >= sc.to - 1e-6) || t > sc.to + kLongestGopSecs)) {
      sc.closing = t;
      sc.next_key = t; // a keyframe, or far past the window's end
      if (key && video_conversion_) {
        sc.leading = true;
        return Next::Settle;
      }
      return audio_ < 0 ? Next::End : Next::Leave;
    }
    return Next::Keep;
  }

  // What the segment takes of what was read: the video from the opening
  // keyframe, the sound from its time (the first segment's from the
  // file's start) to the close.
  void mark_takes(Window &window, const Scan &sc) const {
    std::vector<Read> &reads = window.reads;
    AVFormatContext *f = input_.get();
    const double start =
        secs(reads[*sc.opening].packet->pts, f->streams[video_]);
    const double end =
        sc.closing.value_or(std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const AVPacket *p = reads[i].packet.get();
      if (p->stream_index == video_) {
        reads[i].take = i >= *sc.opening && !reads[i].settle;
      } else {
        const double t = secs(p->pts, f->streams[p->stream_index]);
        reads[i].take = (t >= start || sc.first) && t < end;
      }
    }
    mark_open_keyframes(reads, *sc.opening, video_, sc.to, sc.next_key);
  }

  // One packet of the video or the sound through the window's scan: kept
  // for the segment, or what ends the read.
  Next scan_packet(Scan &sc, Window &window, PacketPtr p) {
    AVFormatContext *f = input_.get();
    const int s = p->stream_index;
    if (p->pts == AV_NOPTS_VALUE) {
      p->pts = p->dts;
    }
    if (p->pts == AV_NOPTS_VALUE) {
      return Next::Leave;
    }
    const double t = secs(p->pts, f->streams[s]);
    Next next = Next::Keep;
    if (s == video_) {
      next = video_packet(sc, window, *p, t);
    } else if (sc.closing && (sc.all_read || t >= *sc.closing)) {
      if (audio_conversion_ && !sc.all_read && t < *sc.closing + kSettleSecs) {
        next = Next::Settle;
      } else {
        sc.all_read = true;
        next = sc.need_next_key || sc.leading ? Next::Leave : Next::End;
      }
    }
    if (next == Next::Keep || next == Next::Settle) {
      window.reads.push_back(
          {std::move(p), false, false, next == Next::Settle});
    }
    return next;
  }

  // Reads from the seek point until the video has passed the keyframe
  // that closes the window (or `stop`) and the audio has caught up with
  // it; marks what the segment takes. With `retry_if_late`, stops as soon
  // as it has landed after the keyframe wanted, taking nothing.
  Result<Window> read_window(double from, double to, bool first, Stop stop,
                             bool retry_if_late) {
    AVFormatContext *f = input_.get();
    Window window;
    Scan sc;
    sc.from = from;
    sc.to = to;
    sc.first = first;
    sc.stop = stop;
    sc.retry_if_late = retry_if_late;
    // Where the container keeps no times shown (AVI's MPEG-4 with
    // B-frames, a program stream's MPEG-2), the video gets them.
    auto reader = ShownReader::open(f, video_, ShownFrames::Hidden::AsStored);
    if (!reader) {
      return reader.failure();
    }
    for (;;) {
      PacketPtr p(av_packet_alloc());
      if (!p) {
        return Error{"Out of memory"};
      }
      const int rc = reader->read(p.get());
      if (rc == AVERROR_EOF) {
        break;
      }
      if (rc < 0) {
        return mux_error("reading", rc);
      }
      if (p->stream_index != video_ && p->stream_index != audio_) {
        continue;
      }
      const Next next = scan_packet(sc, window, std::move(p));
      if (next == Next::Late) {
        return window;
      }
      if (next == Next::End) {
        break;
      }
    }
    if (!sc.opening) {
      return window; // nothing taken: the caller seeks further back
    }
    window.closing = sc.closing;
    mark_takes(window, sc);
    return window;
  }

  // The packets taken as a whole fragmented MP4 (ftyp, moov, fragments);
  // only those decoded before `until` (microseconds of the source's
  // clock), so every frame in it has what it refers to. The packets read
  // stay as they were.
  // The segment's fragmented MP4 in memory, sized for the packets taken
  // before `until`, a stream each for the video and the sound on the
  // core's clock, its header written; `to` maps the input's streams.
  Result<MemoryOutputPtr> open_segment(const std::vector<Read> &reads,
                                       std::int64_t until,
                                       std::vector<AVStream *> &to) {
    AVFormatContext *f = input_.get();
    // Room for the packets and the boxes around them, made once.
    std::size_t expected = 1 << 16;
    for (const Read &r : reads) {
      if (r.take && (until == kNever || decoded_at(*r.packet) < until)) {
        expected += static_cast<std::size_t>(r.packet->size) + 64;
      }
    }
    int opened = 0;
    MemoryOutputPtr out = memory_mp4(opened, expected);
    if (!out) {
      return mux_error("the output", opened);
    }
    to.assign(f->nb_streams, nullptr);
    for (const int s : {video_, audio_}) {
      if (s < 0) {
        continue;
      }
      AVStream *st = avformat_new_stream(out.get(), nullptr);
      if (st == nullptr ||
          avcodec_parameters_copy(st->codecpar, params_of(s)) < 0) {
        return Error{"Out of memory"};
      }
      st->codecpar->codec_tag = 0;
      // Microseconds, the unit of the core's clock: a frame's time in the
      // player is then the very time the core gives for it (the muxer
      // keeps this for video; audio goes by its sample rate).
      st->time_base = kMicroseconds;
      to[s] = st;
    }
    AVDictionary *opts = nullptr;
    // Each segment carries the core's clock as it is (no edit list,
    // nothing shifted again), so segments made apart line up.
    av_dict_set(&opts, "movflags",
                "frag_keyframe+empty_moov+default_base_moof+frag_discont+"
                "delay_moov+skip_trailer",
                0);
    av_dict_set(&opts, "use_editlist", "0", 0);
    av_dict_set(&opts, "avoid_negative_ts", "disabled", 0);
    const int header = avformat_write_header(out.get(), &opts);
    av_dict_free(&opts);
    if (header < 0) {
      return mux_error("the header", header);
    }
    return out;
  }

  // The tracks start together on zero: WebKit's player waited at zero for
  // ever, now and then, where one began a few milliseconds after the
  // other. The first frame is shown from zero on, as a player shows it
  // anyway, in every segment that holds it (a keyframe interval longer
  // than a window puts it in the second too): the first segment's first
  // frames are known from the first made.
  std::vector<std::int64_t> earliest_times(const std::vector<Read> &reads,
                                           bool first, std::int64_t zero) {
    AVFormatContext *f = input_.get();
    if (first && starts_.empty()) {
      starts_.assign(f->nb_streams, kNever);
      for (const Read &r : reads) {
        if (r.take) {
          const AVPacket *p = r.packet.get();
          std::int64_t &e = starts_[p->stream_index];
          e = std::min(e, micros(p->pts, f->streams[p->stream_index]) - zero);
        }
      }
    }
    return starts_.empty() ? std::vector<std::int64_t>(f->nb_streams, kNever)
                           : starts_;
  }

  // A packet's times onto the core's clock in microseconds, from the
  // source's clock in microseconds: the tracks' first frames on zero; the
  // writer keeps its decode time at zero or later (a player drops a first
  // keyframe interval that starts below it) and rising strictly, or the
  // muxer refuses it.
  static void place_micros(AVPacket *p, AVStream *st, std::int64_t zero,
                           std::int64_t earliest) {
    std::int64_t pts = p->pts - zero;
    std::int64_t dts = p->dts - zero;
    if (pts == earliest && pts > 0 && pts <= kStartTogether) {
      pts = 0;
      dts = std::min(dts, pts);
    }
    p->pts = av_rescale_q(pts, kMicroseconds, st->time_base);
    p->dts = av_rescale_q(dts, kMicroseconds, st->time_base);
    p->duration = av_rescale_q(p->duration, kMicroseconds, st->time_base);
  }

  // A packet read onto the core's clock.
  static void place_on_clock(AVPacket *p, const AVStream *in, AVStream *st,
                             std::int64_t zero, std::int64_t earliest) {
    if (p->dts == AV_NOPTS_VALUE) {
      p->dts = p->pts;
    }
    p->pts = micros(p->pts, in);
    p->dts = micros(p->dts, in);
    p->duration = av_rescale_q(p->duration, in->time_base, kMicroseconds);
    place_micros(p, st, zero, earliest);
  }

  // Where a converted stream's segment is shown: the sound where the
  // packets it takes are, on frames counted from the sound's first in the
  // file; the pictures from the opening keyframe to the close. Nothing
  // when it takes none.
  [[nodiscard]] std::optional<Stretch> stretch_of(const Window &window, int s,
                                                  std::int64_t until,
                                                  std::int64_t zero,
                                                  std::int64_t earliest) const {
    const AVStream *in = input_.get()->streams[s];
    Stretch stretch{earliest != kNever ? zero + earliest : zero, kNever, 0};
    for (const Read &r : window.reads) {
      const AVPacket &p = *r.packet;
      if (r.take && p.stream_index == s &&
          (until == kNever || decoded_at(p) < until)) {
        const std::int64_t at = micros(p.pts, in);
        stretch.from = std::min(stretch.from, at);
        stretch.to = std::max(
            stretch.to,
            at +
                std::max<std::int64_t>(
                    av_rescale_q(p.duration, in->time_base, kMicroseconds), 1));
      }
    }
    if (stretch.from == kNever) {
      return std::nullopt;
    }
    if (s == video_) {
      stretch.to = std::min(
          window.closing
              ? static_cast<std::int64_t>(std::llround(*window.closing * 1e6))
              : kNever,
          until);
    }
    return stretch;
  }

  // Stream `s` of the window made again, on the source's clock.
  Result<std::vector<PacketPtr>> converted(const Window &window, int s,
                                           std::int64_t until,
                                           std::int64_t zero,
                                           std::int64_t earliest) {
    const auto stretch = stretch_of(window, s, until, zero, earliest);
    if (!stretch) {
      return std::vector<PacketPtr>();
    }
    std::vector<const AVPacket *> packets;
    for (const Read &r : window.reads) {
      if (r.packet->stream_index == s) {
        packets.push_back(r.packet.get());
      }
    }
    return conversion_of(s)->convert(packets, *stretch);
  }

  // The packets taken as a whole fragmented MP4 (ftyp, moov, fragments);
  // only those decoded before `until` (microseconds of the source's
  // clock), so every frame in it has what it refers to. The packets read
  // stay as they were; a converted stream is made from them.
  Result<std::string> write(const Window &window, bool first,
                            std::int64_t until = kNever) {
    const std::vector<Read> &reads = window.reads;
    AVFormatContext *f = input_.get();
    std::vector<AVStream *> to;
    auto out = open_segment(reads, until, to);
    if (!out) {
      return out.failure();
    }
    BsfPtr audio_filter;
    if (audio_ >= 0 && !audio_conversion_) {
      auto made = mp4_audio_filter(f->streams[audio_]);
      if (!made) {
        return made.failure();
      }
      audio_filter = std::move(*made);
    }
    const std::int64_t zero = origin_micros(f);
    const std::vector<std::int64_t> earliest =
        earliest_times(reads, first, zero);
    PacketWriter writer(out->get(), PacketWriter::Order::Interleaved);
    for (const AVStream *st : to) {
      if (st != nullptr) {
        writer.from_zero(st->index);
      }
    }
    for (const int s : {video_, audio_}) {
      if (conversion_of(s) == nullptr) {
        continue;
      }
      auto made = converted(window, s, until, zero, earliest[s]);
      if (!made) {
        return made.failure();
      }
      for (PacketPtr &p : *made) {
        p->stream_index = s;
        place_micros(p.get(), to[s], zero, earliest[s]);
        if (const int rc = writer.write(p.get(), to[s], Rise::Strictly);
            rc < 0) {
          return mux_error("a packet", rc);
        }
      }
    }
    for (const Read &r : reads) {
      if (!r.take || (until != kNever && decoded_at(*r.packet) >= until) ||
          conversion_of(r.packet->stream_index) != nullptr) {
        continue;
      }
      // A reference to the same data: the packet read stays as it was.
      PacketPtr copy(av_packet_clone(r.packet.get()));
      if (!copy) {
        return Error{"Out of memory"};
      }
      AVPacket *p = copy.get();
      if (r.demote) {
        p->flags &= ~AV_PKT_FLAG_KEY;
      }
      const int s = p->stream_index;
      if (s == audio_ && audio_filter) {
        // One packet in, one out.
        if (av_bsf_send_packet(audio_filter.get(), p) < 0 ||
            av_bsf_receive_packet(audio_filter.get(), p) < 0) {
          continue; // a damaged frame is left out of the preview
        }
      }
      place_on_clock(p, f->streams[s], to[s], zero, earliest[s]);
      if (const int rc = writer.write(p, to[s], Rise::Strictly); rc < 0) {
        return mux_error("a packet", rc);
      }
    }
    if (const int rc = av_write_trailer(out->get()); rc < 0) {
      return mux_error("the end", rc);
    }
    return take_written(**out);
  }

  LibavInput input_;
  int video_;
  int audio_;
  std::unique_ptr<Conversion> video_conversion_;
  std::unique_ptr<Conversion> audio_conversion_;
  PreviewPlan plan_;
  std::string init_;
  std::string head_;
  // Each track's first frame on the core's clock (microseconds), once the
  // first segment's opening has been made.
  std::vector<std::int64_t> starts_;
  // The longest keyframe interval read so far (seconds).
  double longest_gop_ = 0;
  std::mutex mutex_;
};

// The direct path's plan: the player reads the file itself.
class Direct final : public PreviewSource {
public:
  explicit Direct(PreviewPlan plan) : plan_(std::move(plan)) {}
  [[nodiscard]] const PreviewPlan &plan() const override { return plan_; }
  Result<std::string> init_segment() override { return none(); }
  Result<std::string> head_segment() override { return none(); }
  Result<std::string> media_segment_until(std::size_t /*index*/,
                                          double /*secs*/) override {
    return none();
  }
  Result<std::string> media_segment(std::size_t /*index*/) override {
    return none();
  }

private:
  static Error none() {
    return Error{"The file plays directly: it has no preview segments"};
  }
  PreviewPlan plan_;
};

// Why a file with an index stays with the player, which reads it itself,
// or nothing where the segments show it as well: they come faster on a
// seek (the player reads through its network process at a tenth of the
// core's rate), but carry neither a picture's rotation nor sound they can
// neither copy nor convert, and VP8 and VP9 do not go into MP4 here.
std::optional<std::string> plays_directly(const AVFormatContext *f, int video,
                                          int audio) {
  if (video < 0) {
    return "the player reads the file's index";
  }
  AVStream *vs = f->streams[video];
  const AVCodecID codec = vs->codecpar->codec_id;
  if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) {
    return "the player reads the file's index (" +
           std::string(avcodec_get_name(codec)) + " video)";
  }
  // An edit list that starts the picture after a keyframe (as a cut by
  // stream copy writes) leaves frames before zero for the decoder only;
  // fragments without an edit list would show them.
  if (const AVIndexEntry *first = avformat_index_get_entry(vs, 0);
      first != nullptr && (first->flags & AVINDEX_DISCARD_FRAME) != 0) {
    return std::string(
        "the player reads the file's index (an edit list starts it after a "
        "keyframe)");
  }
  if (f->iformat->name == std::string_view("avi")) {
    // AVI keeps decode times only: frames shown in another order (B-frames)
    // have no times to show them at, which MP4 needs. The delay is read
    // from the stream's parameters.
    if (vs->codecpar->video_delay > 0) {
      return std::string("the player reads the file's index (AVI with "
                         "B-frames)");
    }
    // And it counts a sound's times in bytes where its header gives a
    // sample size, which sound of varying frame sizes makes wrong (a copy
    // from one AVI to another writes AAC so): then the sound has no length
    // of its own, or not the picture's.
    if (audio >= 0) {
      const AVStream *as = f->streams[audio];
      const double sound = as->duration > 0 ? secs(as->duration, as) : -1;
      const double picture = vs->duration > 0 ? secs(vs->duration, vs) : -1;
      if (sound < 0 || picture < 0 ||
          std::abs(sound - picture) > std::max(1.0, picture / 20)) {
        return std::string("the player reads the file's index (AVI sound "
                           "timed by its bytes)");
      }
    }
  }
  if (rotation_of(vs) != 0) {
    return std::string("the player reads the file's index (a rotated picture)");
  }
  if (audio >= 0 && !copies_into_preview(f->streams[audio]->codecpar) &&
      !converts_for_preview(f->streams[audio]->codecpar)) {
    return "the player reads the file's index (" +
           std::string(
               avcodec_get_name(f->streams[audio]->codecpar->codec_id)) +
           " sound)";
  }
  return std::nullopt;
}

struct Conversions {
  std::unique_ptr<Conversion> video, audio;
};

// What the segments make again of the video and the sound rather than
// copy. Sound that cannot be carried or converted is left out of the
// preview (`audio` becomes -1); the cut keeps it.
Result<Conversions> conversions_for(const AVFormatContext *f, int video,
                                    int &audio) {
  Conversions c;
  const AVStream *vs = f->streams[video];
  if (!copies_into_preview(vs->codecpar)) {
    const std::string cannot = std::string("The preview cannot show ") +
                               avcodec_get_name(vs->codecpar->codec_id) +
                               " video yet";
    if (!converts_for_preview(vs->codecpar)) {
      return Error{cannot};
    }
    auto made = open_conversion(vs);
    if (!made) {
      return Error{cannot + " (" + made.error() + ")"};
    }
    c.video = std::move(*made);
  }
  if (audio >= 0 && !copies_into_preview(f->streams[audio]->codecpar)) {
    auto made = converts_for_preview(f->streams[audio]->codecpar)
                    ? open_conversion(f->streams[audio])
                    : Result<std::unique_ptr<Conversion>>(nullptr);
    c.audio = made ? std::move(*made) : nullptr;
    if (!c.audio) {
      audio = -1;
    }
  }
  return c;
}

// The audio stream the preview plays: the one asked for, or the file's
// own choice (-1 when it has none).
Result<int> chosen_sound(AVFormatContext *f, int video, int sound) {
  if (sound == kDefaultSound) {
    return video < 0 ? -1
                     : av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, video,
                                           nullptr, 0);
  }
  if (sound < 0 || static_cast<unsigned>(sound) >= f->nb_streams ||
      f->streams[sound]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    return Error{"The file has no sound track " + std::to_string(sound)};
  }
  return sound;
}

} // namespace

namespace libav {

Result<std::unique_ptr<PreviewSource>> open_preview(const std::string &path,
                                                    int sound) {
  auto input = LibavInput::open(path);
  if (!input) {
    return input.failure();
  }
  // The player reads an indexed file itself, and the segments take what
  // they need of one from its header: its plan needs the header's facts
  // and the start time, not what a thorough probe decodes frames for (a
  // quarter second on a high-rate MKV, which the first frame waits on).
  const Format *format = format_of(path);
  const bool indexed = format == nullptr || format->indexed;
  if (auto info = input->find_stream_info(
          indexed ? LibavInput::Probing::Quick : LibavInput::Probing::Thorough);
      !info) {
    return info.failure();
  }
  AVFormatContext *f = input->get();
  const int video = main_video(f);
  auto chosen = chosen_sound(f, video, sound);
  if (!chosen) {
    return chosen.failure();
  }
  int audio = *chosen;
  const auto direct_because =
      indexed ? plays_directly(f, video, audio) : std::optional<std::string>();
  // Kept for an indexed file, which the player reads where the segments
  // fail.
  std::optional<PreviewPlan> direct;
  if (indexed) {
    PreviewPlan &plan = direct.emplace();
    plan.reason = direct_because.value_or("");
    plan.origin = origin_secs(f);
    const bool matroska = std::string_view(f->iformat->name).find("matroska") !=
                          std::string_view::npos;
    plan.clock_offset = matroska ? std::min(0.0, plan.origin) : plan.origin;
    if (f->duration != AV_NOPTS_VALUE && f->duration > 0) {
      plan.duration = static_cast<double>(f->duration) / AV_TIME_BASE;
    }
    describe(f, plan);
  }
  if (direct_because) {
    return std::unique_ptr<PreviewSource>(
        std::make_unique<Direct>(std::move(*direct)));
  }
  if (video < 0) {
    return Error{"The file has no video to preview"};
  }
  auto conversions = conversions_for(f, video, audio);
  if (!conversions) {
    return conversions.failure();
  }
  auto remuxer = std::make_unique<Remuxer>(std::move(*input), video, audio,
                                           std::move(conversions->video),
                                           std::move(conversions->audio));
  if (auto started = remuxer->start(
          indexed ? "the core reads a seek's keyframe interval faster than "
                    "the player"
                  : "no index: the player would read the file to its end "
                    "first");
      !started) {
    if (direct) {
      direct->reason =
          "the player reads the file's index (" + started.error() + ")";
      return std::unique_ptr<PreviewSource>(
          std::make_unique<Direct>(std::move(*direct)));
    }
    return started.failure();
  }
  return std::unique_ptr<PreviewSource>(std::move(remuxer));
}

} // namespace libav

} // namespace snip::media
