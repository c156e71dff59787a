#include "media/keyframes.hpp"

#include "base/unique_fd.hpp"
#include "media/ffmpeg/arguments.hpp"
#include "media/keyframes/mp4.hpp"
#include "media/keyframes/ts.hpp"
#include "media/libav/input.hpp"
#include "media/libav/module.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/shown_frames.hpp"
#include "media/libav/streams.hpp"
#include "media/libav/times.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>

namespace snip::media {

namespace {

bool demuxer_is(const AVFormatContext *f, const char *name) {
  return std::strncmp(f->iformat->name, name, std::strlen(name)) == 0;
}

// Whether the Matroska header's seek table points at cues: a SeekID
// element (53 AB, four bytes) holding the Cues ID (1C 53 BB 6B). Without
// cues, libavformat's index holds only what a seek has passed.
bool matroska_has_cues(const LibavInput &input) {
  constexpr std::string_view kSeekToCues = "\x53\xAB\x84\x1C\x53\xBB\x6B";
  return input.head(std::size_t{64} * 1024).find(kSeekToCues) !=
         std::string::npos;
}

// Matroska keeps its cues at the end and reads them on the first seek.
std::vector<double> matroska_cues(AVFormatContext *f, int v) {
  if (avformat_seek_file(f, v, INT64_MIN, 0, INT64_MAX, 0) < 0) {
    return {};
  }
  AVStream *st = f->streams[v];
  const double tb = av_q2d(st->time_base);
  const double start = origin_secs(f);
  std::vector<double> times;
  const int n = avformat_index_get_entries_count(st);
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry *e = avformat_index_get_entry(st, i);
    if ((e->flags & AVINDEX_KEYFRAME) != 0) {
      times.push_back(
          to_microseconds(static_cast<double>(e->timestamp) * tb - start));
    }
  }
  return times;
}

KeyframeList read_packets(LibavInput &input, int v,
                          const ReadProgress &progress,
                          std::int64_t expected_packets = 0) {
  AVFormatContext *f = input.get();
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    f->streams[i]->discard =
        static_cast<int>(i) == v ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  const AVStream *st = f->streams[v];
  const double tb = av_q2d(st->time_base);
  const double start = origin_secs(f);
  const long long size = std::max(input.size(), 1LL);
  const long long step = report_step(size);
  long long next_report = step;

  KeyframeList list;
  std::int64_t packets = 0;
  const auto keyframe = [&](const AVPacket *p) {
    if ((p->flags & AV_PKT_FLAG_KEY) == 0) {
      return;
    }
    const std::int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (t != AV_NOPTS_VALUE) {
      list.times.push_back(
          to_microseconds(static_cast<double>(t) * tb - start));
    }
  };
  // A program stream times only the pictures that start a packet: the
  // others get the times they are shown (an AVI read without its packets'
  // bodies keeps its decode slots).
  auto reader = ShownReader::open(f, input.skipping_data() ? -1 : v,
                                  ShownFrames::Hidden::AsStored);
  if (!reader) {
    return KeyframeList{{}, reader.error()};
  }
  const PacketPtr packet(av_packet_alloc());
  for (;;) {
    const int rc = reader->read(packet.get());
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      list.error =
          "The file is damaged: keyframes could be read only up to " +
          format_seek_time(list.times.empty() ? 0.0 : list.times.back()) +
          " (" + libav_error(rc) + ")";
      break;
    }
    if (packet->stream_index == v) {
      ++packets;
      keyframe(packet.get());
    }
    av_packet_unref(packet.get());
    if (progress && input.position() >= next_report) {
      next_report = input.position() + step;
      progress(std::min(1.0, static_cast<double>(input.position()) /
                                 static_cast<double>(size)));
    }
  }
  sort_unique(list.times);
  if (!list.error && packets < expected_packets) {
    list.error = "The file ends early: keyframes could be read only up to " +
                 format_seek_time(list.times.empty() ? 0.0 : list.times.back());
  }
  return list;
}

} // namespace

Result<KeyframeList> libav::read_keyframes(const std::string &path,
                                           const ReadProgress &progress) {
  // An MP4 or MOV answers from its movie box alone, without libavformat
  // reading every table of every track.
  if (const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (auto list = read_mp4_keyframes(fd.get(), st.st_size)) {
        return std::move(*list);
      }
    }
  }
  auto input = LibavInput::open(path);
  if (!input) {
    return input.failure();
  }
  AVFormatContext *f = input->get();
  if (const int v = main_video(f); v >= 0 && whole_sample_table(f, v)) {
    // Packet bodies are not needed, nor parsers to look into them; the
    // header gave every stream's start.
    f->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    input->skip_data(true);
    return read_packets(*input, v, progress, f->streams[v]->nb_frames);
  }
  // Some containers (FLV, MPEG-TS) make their streams as packets come.
  if (auto info = input->find_stream_info(); !info) {
    return info.failure();
  }
  const int v = main_video(f);
  if (v < 0) {
    return KeyframeList{};
  }
  if (demuxer_is(f, "mpegts")) {
    // The transport packets tell keyframes apart without the demuxer
    // gathering each frame: several times faster on camera files.
    const AVCodecID codec = f->streams[v]->codecpar->codec_id;
    if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) {
      if (auto list = scan_ts_keyframes(
              input->fd(), input->size(), f->streams[v]->id,
              codec == AV_CODEC_ID_H264 ? nal::Codec::H264 : nal::Codec::Hevc,
              origin_secs(f), progress)) {
        return std::move(*list);
      }
    }
  }
  if (demuxer_is(f, "matroska") && matroska_has_cues(*input)) {
    if (auto times = matroska_cues(f, v); !times.empty()) {
      sort_unique(times);
      return KeyframeList{std::move(times), std::nullopt};
    }
    avformat_seek_file(f, v, INT64_MIN, 0, INT64_MAX, 0);
  }
  return read_packets(*input, v, progress);
}

} // namespace snip::media
