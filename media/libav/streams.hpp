#pragma once

#include "base/result.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace snip::media {

// The video stream the probe reports and the clip starts exactly: the
// first video among `kept` (every stream when absent) that is not a cover
// picture; -1 when there is none.
int main_video(const AVFormatContext *f,
               const std::optional<std::vector<int>> &kept = std::nullopt);

// Where the file's clock starts, as the player's clock and FFmpeg's -ss
// count: the earliest stream start, as libavformat works it out.
double origin_secs(const AVFormatContext *f);
// The same in microseconds, the unit the core's times are counted in,
// and in a stream's time base.
std::int64_t origin_micros(const AVFormatContext *f);
std::int64_t origin_in(const AVFormatContext *f, const AVStream *st);

// Whether the file is an MP4 or MOV whose sample table lists every
// sample of stream `v`: the demuxer knows each packet's place, times and
// flags without reading it.
bool whole_sample_table(const AVFormatContext *f, int v);

// One frame's length in the stream's time base, by its frame rate; 0 where
// it has none.
std::int64_t frame_length(const AVStream *st);

// How far the picture is turned for showing: 0, 90, 180 or 270 degrees
// clockwise.
int rotation_of(const AVStream *st);

// Seconds as a count of the stream's time base.
inline std::int64_t to_ts(double secs, const AVStream *st) {
  return std::llround(secs / av_q2d(st->time_base));
}

// Seeks the stream to the keyframe at or before `ts` (its time base), or,
// where the demuxer cannot seek backward, to the nearest it can.
Status seek_before(AVFormatContext *f, int stream, std::int64_t ts);
// The same, or back to the file's start where the demuxer cannot seek by
// time at all: for a reader that checks the times it reads.
Status seek_before_or_start(AVFormatContext *f, int stream, std::int64_t ts);

// Whether the container has no index and its seeks land on bytes, not on
// a keyframe: an MPEG transport or program stream.
bool seeks_by_bytes(const AVFormatContext *f);

// How many packets past a time a frame shown before it may still come: a
// decoder's reorder delay is far below this.
inline constexpr int kReorderWindow = 64;

} // namespace snip::media
