#include "media/keyframes.hpp"
#include "media/libav/input.hpp"
#include "media/libav/module.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/shown_frames.hpp"
#include "media/libav/streams.hpp"
#include "media/libav/times.hpp"

#include <limits>

// The frames around a time, read from the packets alone: what the
// player's frame steps go by.
namespace snip::media {

namespace {

// How far each way the list reaches: a second's steps and more.
constexpr double kReach = 2.0;

// Whether a VP8 or VP9 packet holds a frame decoded only for others to
// refer to (an alternate reference a muxer kept apart): no frame is shown
// for it.
bool hidden_frame(AVCodecID codec, const AVPacket *p) {
  if (p->size < 1) {
    return false;
  }
  const unsigned b = p->data[0];
  if (codec == AV_CODEC_ID_VP8) {
    return ((b >> 4) & 1U) == 0;
  }
  if (codec != AV_CODEC_ID_VP9) {
    return false;
  }
  // A superframe ends with its index and shows its last frame.
  if ((p->data[p->size - 1] & 0xe0U) == 0xc0U || (b >> 6) != 2) {
    return false;
  }
  const unsigned profile = ((b >> 5) & 1U) | (((b >> 4) & 1U) << 1);
  const int at = profile == 3 ? 2 : 3; // show_existing_frame's bit
  if (((b >> at) & 1U) != 0) {
    return false;
  }
  return at >= 2 && ((b >> (at - 2)) & 1U) == 0; // show_frame
}

struct Read {
  std::vector<std::int64_t> pts;
  // Every frame shown at or after this came by (decode order from the
  // seek), and every frame shown up to `complete_to`.
  std::int64_t complete_from = std::numeric_limits<std::int64_t>::min();
  std::int64_t complete_to = std::numeric_limits<std::int64_t>::max();
  std::int64_t last_length = 0; // how long the file's last frame is shown
  bool to_end = false;
};

// The video's packets from a seek before `from` until one is decoded past
// `until`. A frame a packet decoded before the seek's landing shows comes
// at most the largest reorder delay seen after it.
Result<Read> read_around(AVFormatContext *f, const AVStream *st,
                         std::int64_t from, std::int64_t until, bool from_start,
                         bool bodies) {
  // Just opened, the input reads from its first packet.
  if (!from_start) {
    if (auto sought = seek_before_or_start(f, st->index, from); !sought) {
      return sought.failure();
    }
  }
  Read r;
  // With the packets' bodies, where the file keeps no times shown, the
  // video gets them.
  auto reader = ShownReader::open(f, bodies ? st->index : -1,
                                  ShownFrames::Hidden::AsStored);
  if (!reader) {
    return reader.failure();
  }
  const PacketPtr pkt(av_packet_alloc());
  std::int64_t first_dts = AV_NOPTS_VALUE;
  std::int64_t delay = 0;
  std::int64_t last_dts = std::numeric_limits<std::int64_t>::min();
  std::int64_t last_pts = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    const int rc = reader->read(pkt.get());
    if (rc == AVERROR_EOF) {
      r.to_end = true;
      break;
    }
    if (rc < 0) {
      return Error{"Failed to read the video's frames: " + libav_error(rc)};
    }
    const bool ours =
        pkt->stream_index == st->index &&
        (pkt->flags & AV_PKT_FLAG_DISCARD) == 0 &&
        !(bodies && hidden_frame(st->codecpar->codec_id, pkt.get()));
    const std::int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const std::int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pts;
    const std::int64_t length = pkt->duration;
    av_packet_unref(pkt.get());
    if (!ours || pts == AV_NOPTS_VALUE) {
      continue;
    }
    if (first_dts == AV_NOPTS_VALUE) {
      first_dts = dts;
    }
    delay = std::max(delay, pts - dts);
    last_dts = std::max(last_dts, dts);
    r.pts.push_back(pts);
    if (pts >= last_pts) {
      last_pts = pts;
      r.last_length = length;
    }
    if (dts > until) {
      break;
    }
  }
  sort_unique(r.pts);
  if (!from_start && first_dts != AV_NOPTS_VALUE) {
    r.complete_from = first_dts + delay;
  }
  if (!r.to_end) {
    r.complete_to = last_dts;
  }
  return r;
}

} // namespace

Result<FrameTimes> libav::read_frame_times(const std::string &path,
                                           double at_secs) {
  auto input = LibavInput::open(path);
  if (!input) {
    return input.failure();
  }
  AVFormatContext *f = input->get();
  int v = main_video(f);
  // An index that lists every packet gives their times without reading
  // them.
  const bool indexed = v >= 0 && whole_sample_table(f, v);
  if (indexed) {
    f->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    input->skip_data(true);
  } else {
    if (auto info = input->find_stream_info(); !info) {
      return info.failure();
    }
    v = main_video(f);
  }
  if (v < 0) {
    return Error{"The file holds no video"};
  }
  const AVStream *st = f->streams[v];
  const std::int64_t origin = origin_in(f, st);
  const std::int64_t at = origin + to_ts(at_secs, st);
  const std::int64_t reach = to_ts(kReach, st);
  const bool from_start = at - reach <= origin;
  auto read = read_around(f, st, at - reach, at + reach, from_start, !indexed);
  if (!read) {
    return read.failure();
  }
  const double tb = av_q2d(st->time_base);
  const auto secs = [&](std::int64_t ts) {
    return to_microseconds(static_cast<double>(ts - origin) * tb);
  };
  FrameTimes out;
  out.from_first = from_start;
  for (const std::int64_t pts : read->pts) {
    if (pts >= read->complete_from && pts <= read->complete_to) {
      out.times.push_back(secs(pts));
    }
  }
  if (read->to_end && !read->pts.empty()) {
    const std::int64_t length =
        read->last_length > 0 ? read->last_length : frame_length(st);
    if (length > 0) {
      out.end = secs(read->pts.back() + length);
    }
  }
  return out;
}

} // namespace snip::media
