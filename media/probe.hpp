#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace snip::media {

struct VideoInfo {
  double duration_secs = 0;
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t file_size_bytes = 0;
  std::string file_name;
};

Json to_json(const VideoInfo &info);

struct VideoStream {
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Readers of FFmpeg's input report (its standard error after "-i"). Only
// the report's own lines count: the input's "Duration:" line and its
// "Stream #N:M...: Video:" lines, cover pictures left out.
std::optional<double> parse_duration(std::string_view report);
// Whether the report says the input's duration is not known ("N/A").
bool duration_not_given(std::string_view report);
std::optional<VideoStream> parse_video_stream(std::string_view report);
// The last positive out_time of an FFmpeg -progress report, in seconds.
std::optional<double> last_progress_time(std::string_view progress);

// How long a probe may take before FFmpeg is stopped: a FIFO or a hung
// mount must not hold a thread for ever. Reading a whole file for its last
// timestamp takes longer than reading its header.
struct ProbeLimits {
  std::chrono::milliseconds report{30'000};
  std::chrono::milliseconds scan{300'000};
};

// Runs `ffmpeg -i path` and reads its report; a file whose header gives no
// duration is read to its end for its last timestamp.
Result<VideoInfo> probe_video(const std::string &ffmpeg,
                              const std::string &path, ProbeLimits limits = {});

} // namespace snip::media
