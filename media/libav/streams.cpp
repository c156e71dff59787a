/*
 * Answers questions about an open file's streams and moves its read position. The origin functions
 * share one rule for where the file's clock starts and differ only in unit. The two seeks build on
 * each other: seek_before_or_start tries seek_before and falls back to the start of the file. The
 * rest read stream fields without touching the position.
 */
#include "media/libav/streams.hpp"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace snip::media {

int main_video(const AVFormatContext *f,
               const std::optional<std::vector<int>> &kept) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream *st = f->streams[i];
    const bool listed = !kept || std::find(kept->begin(), kept->end(),
                                           static_cast<int>(i)) != kept->end();
    // A cover picture is stored as a video stream too, so its disposition must rule it out.
    if (listed && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

double origin_secs(const AVFormatContext *f) {
  // The file's own start time comes first; without it, the earliest start among the streams that
  // have one, or 0 when none has.
  if (f->start_time != AV_NOPTS_VALUE) {
    return static_cast<double>(f->start_time) / AV_TIME_BASE;
  }
  double start = 0;
  bool found = false;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream *st = f->streams[i];
    if (st->start_time != AV_NOPTS_VALUE) {
      const double t =
          static_cast<double>(st->start_time) * av_q2d(st->time_base);
      // The first time found replaces the 0 outright; otherwise streams that start at 5 and 7
      // seconds would give 0 and not 5.
      start = found ? std::min(start, t) : t;
      found = true;
    }
  }
  return start;
}

std::int64_t origin_micros(const AVFormatContext *f) {
  // A known start is already in microseconds and is passed on whole, without a round trip through
  // floating point.
  return f->start_time != AV_NOPTS_VALUE
             ? f->start_time
             : std::llround(origin_secs(f) * AV_TIME_BASE);
}

std::int64_t origin_in(const AVFormatContext *f, const AVStream *st) {
  return av_rescale_q(origin_micros(f), AVRational{1, AV_TIME_BASE},
                      st->time_base);
}

Status seek_before(AVFormatContext *f, int stream, std::int64_t ts) {
  // The second call asks for any point from the lowest time up to `ts`, for demuxers that refuse
  // the first.
  if (av_seek_frame(f, stream, ts, AVSEEK_FLAG_BACKWARD) >= 0 ||
      avformat_seek_file(f, stream, std::numeric_limits<std::int64_t>::min(),
                         ts, ts, 0) >= 0) {
    return ok_status();
  }
  return Error{"Failed to seek in the video"};
}

Status seek_before_or_start(AVFormatContext *f, int stream, std::int64_t ts) {
  if (seek_before(f, stream, ts)) {
    return ok_status();
  }
  // A demuxer that cannot seek by time (an FLV without a keyframe index)
  // reads from the start, which lies before any time.
  if (avformat_seek_file(f, -1, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::min(), 0) >= 0 ||
      av_seek_frame(f, -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
    return ok_status();
  }
  return Error{"Failed to seek in the video"};
}

bool whole_sample_table(const AVFormatContext *f, int v) {
  const AVStream *st = f->streams[v];
  // The demuxer's name is a list that begins with "mov,". Equal counts mean that the index has an
  // entry for each sample the header announces.
  return std::string_view(f->iformat->name).starts_with("mov,") &&
         st->nb_frames > 0 &&
         avformat_index_get_entries_count(st) == st->nb_frames;
}

// The display matrix turns the other way.
std::int64_t frame_length(const AVStream *st) {
  // At 25 frames a second in a time base of 1/90000 this gives 3600. The average rate is
  // preferred, and r_frame_rate is used when that is unset.
  const AVRational rate =
      st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  return rate.num > 0 && rate.den > 0
             ? av_rescale_q(1, av_inv_q(rate), st->time_base)
             : 0;
}

int rotation_of(const AVStream *st) {
  const auto *matrix = reinterpret_cast<const std::int32_t *>(
      av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (matrix == nullptr) {
    return 0;
  }
  // libavutil gives the turn counterclockwise, and NaN for a matrix it cannot read as a rotation.
  const double turn = -av_display_rotation_get(matrix);
  if (std::isnan(turn)) {
    return 0;
  }
  const long quarter = std::lround(turn / 90.0);
  // The remainder of a negative number is negative in C++, hence the added 4: a turn of -90 is
  // quarter -1, which becomes 3 and so 270.
  return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

bool seeks_by_bytes(const AVFormatContext *f) {
  const std::string_view name = f->iformat->name;
  return name == "mpegts" || name == "mpeg";
}

} // namespace snip::media
