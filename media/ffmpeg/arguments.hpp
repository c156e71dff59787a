#pragma once

#include "media/copy_window.hpp"
#include "media/trim.hpp"

#include <string>
#include <vector>

namespace snip::media {

// A path as FFmpeg must read it: always a file, so that a name such as
// "-x.mp4", "a:b.mp4" or "pipe:0" is not an option or a protocol.
inline std::string file_argument(const std::string &path) {
  return "file:" + path;
}

// "HH:MM:SS.mmm" for FFmpeg's -ss; hours grow past two digits as needed.
std::string format_seek_time(double secs);
// Exactly three decimals, nearest thousandth, ties to even.
std::string format_duration_text(double secs);
// Microseconds as seconds with six decimals, as FFmpeg reads a time.
std::string format_micros(std::int64_t us);
// The whole FFmpeg argument list of a trim that writes to `write_to` (the
// clip length must be > 0); with a window, FFmpeg keeps what it says
// instead of seeking to the in point itself.
std::vector<std::string>
trim_arguments(const TrimRequest &request, const std::string &write_to,
               const std::optional<CopyWindow> &window = std::nullopt);

} // namespace snip::media
