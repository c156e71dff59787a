#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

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

// Readers of FFmpeg's input report (its standard error after "-i").
std::optional<double> parse_duration(std::string_view report);
std::optional<VideoStream> parse_video_stream(std::string_view report);

// Last name component of a path; "/" and "\" both separate components.
std::string file_name_of(std::string_view path);

// Runs `ffmpeg -i path` and reads its report.
Result<VideoInfo> probe_video(const std::string &ffmpeg,
                              const std::string &path);

} // namespace snip::media
