#include "media/tracks.hpp"
#include "media/libav/module.hpp"

#include "media/exact/encode.hpp"
#include "media/formats.hpp"
#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/streams.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace snip::media {

namespace {

std::string kind_of(AVMediaType type) {
  switch (type) {
  case AVMEDIA_TYPE_VIDEO:
    return "video";
  case AVMEDIA_TYPE_AUDIO:
    return "audio";
  case AVMEDIA_TYPE_SUBTITLE:
    return "subtitle";
  case AVMEDIA_TYPE_ATTACHMENT:
    return "attachment";
  default:
    return "data";
  }
}

std::string tag(const AVStream *st, const char *key) {
  const AVDictionaryEntry *e = av_dict_get(st->metadata, key, nullptr, 0);
  return e != nullptr ? e->value : "";
}

std::string layout_of(const AVCodecParameters *par) {
  std::array<char, 128> text{};
  if (av_channel_layout_describe(&par->ch_layout, text.data(), text.size()) <
      0) {
    return "";
  }
  return text.data();
}

// Whether the muxer for `extension` can hold the stream as it is. The
// muxer's own codec query decides; where it does not know, the copy is
// tried. Attachments go only where Matroska's attachments exist.
bool container_holds(const std::string &extension, const AVStream *st) {
  if (st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
    return extension == "mkv";
  }
  const std::string name = "clip." + extension;
  const AVOutputFormat *format =
      av_guess_format(nullptr, name.c_str(), nullptr);
  if (format == nullptr) {
    return false;
  }
  return avformat_query_codec(format, st->codecpar->codec_id,
                              FF_COMPLIANCE_NORMAL) != 0;
}

Track track_of(const AVStream *st) {
  const AVCodecParameters *par = st->codecpar;
  Track t;
  t.index = st->index;
  t.kind = kind_of(par->codec_type);
  t.codec = avcodec_get_name(par->codec_id);
  t.language = tag(st, "language");
  t.title = tag(st, "title");
  t.is_default = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
  t.cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    t.channel_layout = layout_of(par);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    t.rotation = rotation_of(st);
    const bool sideways = t.rotation % 180 != 0;
    t.width = static_cast<std::uint32_t>(sideways ? par->height : par->width);
    t.height = static_cast<std::uint32_t>(sideways ? par->width : par->height);
    const AVRational rate =
        st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    t.frame_rate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    if (!t.cover) {
      t.exact_start_refusal = exact_start_refusal(st);
    }
  }
  for (const Format &f : formats()) {
    const std::string ext(f.extension);
    if (!container_holds(ext, st)) {
      t.cannot_copy_into.push_back(ext);
    }
  }
  return t;
}

// How far before the file's end its last frames are looked for, further
// back each time none of a video is found.
constexpr std::array<double, 3> kTailSecs{2.0, 10.0, 60.0};

// Back to the first packets: by the index where one starts there (after a
// seek to byte 0 an AVI's reads go astray), by byte 0 otherwise (a seek
// by time to a transport stream's start may land past its first
// keyframe).
bool to_start(AVFormatContext *f, int video) {
  AVStream *vs = f->streams[video];
  const AVIndexEntry *first = avformat_index_get_entry(vs, 0);
  if (first != nullptr && vs->start_time != AV_NOPTS_VALUE &&
      first->timestamp <= vs->start_time) {
    return av_seek_frame(f, video, first->timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  return av_seek_frame(f, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

// Each video's last frame, from the packets at the file's end: no header
// says when the picture stops where the sound runs on (an FLV's duration
// is the longer track's, a transport stream's only its packets know).
void find_last_frames(AVFormatContext *f, bool indexed,
                      std::vector<Track> &tracks) {
  if (f->duration == AV_NOPTS_VALUE || f->duration <= 0) {
    return;
  }
  const double origin = origin_secs(f);
  const double end = origin + static_cast<double>(f->duration) / AV_TIME_BASE;
  const int video =
      av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    return;
  }
  const double time_base = av_q2d(f->streams[video]->time_base);
  const std::int64_t size = avio_size(f->pb);
  std::vector<std::optional<double>> last(f->nb_streams);
  // Without an index a seek by time is a search through the file (a
  // gigabyte's FLV took a second): the byte as far into the file as the
  // time is into the video does, as anything before the end will.
  const auto seek_to = [&](double from) {
    if (from <= origin) {
      return to_start(f, video);
    }
    if (indexed) {
      return seek_before(
                 f, video,
                 static_cast<std::int64_t>(std::floor(from / time_base)))
          .ok();
    }
    const auto byte = static_cast<std::int64_t>(
        static_cast<double>(std::max<std::int64_t>(size, 0)) * (from - origin) /
        (end - origin));
    return av_seek_frame(f, -1, byte, AVSEEK_FLAG_BYTE) >= 0;
  };
  const PacketPtr p(av_packet_alloc());
  if (p == nullptr) {
    return;
  }
  for (const double tail : kTailSecs) {
    const double from = std::max(origin, end - tail);
    if (!seek_to(from)) {
      return;
    }
    // Counted from a keyframe on: a frame decoded before it is shown
    // before it, while one just before the seek's landing may be shown
    // after everything read.
    std::vector<bool> keyed(f->nb_streams, false);
    while (av_read_frame(f, p.get()) >= 0) {
      const int s = p->stream_index;
      const AVStream *st = f->streams[s];
      keyed[s] = keyed[s] || (p->flags & AV_PKT_FLAG_KEY) != 0;
      const std::int64_t at = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && keyed[s] &&
          at != AV_NOPTS_VALUE) {
        const double t = static_cast<double>(at) * av_q2d(st->time_base);
        last[s] = last[s] ? std::max(*last[s], t) : t;
      }
      av_packet_unref(p.get());
    }
    if (last[video] || from <= origin) {
      break;
    }
  }
  for (Track &t : tracks) {
    if (t.kind == "video" && !t.cover && last[t.index]) {
      t.last_frame = std::max(0.0, *last[t.index] - origin);
    }
  }
}

} // namespace

Result<std::vector<Track>> libav::probe_tracks(const std::string &path) {
  auto input = LibavInput::open_probed(path);
  if (!input) {
    return input.failure();
  }
  const AVFormatContext *f = input->get();
  std::vector<Track> tracks;
  tracks.reserve(f->nb_streams);
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    tracks.push_back(track_of(f->streams[i]));
  }
  // A file the table does not list is searched by time, as FFmpeg does.
  const Format *format = format_of(path);
  find_last_frames(input->get(), format == nullptr || format->indexed, tracks);
  return tracks;
}

} // namespace snip::media
