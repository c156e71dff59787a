#include "media/ffmpeg/arguments.hpp"

#include "base/text.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace snip::media {

namespace {

// Saturating conversion, as a float-to-unsigned cast that cannot overflow.
std::uint32_t saturate_u32(double v) {
  if (!(v > 0)) { // also NaN
    return 0;
  }
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(v);
}

std::string pad_left(std::string s, std::size_t width) {
  const bool negative = !s.empty() && s[0] == '-';
  if (s.size() < width) {
    s.insert(negative ? 1 : 0, width - s.size(), '0');
  }
  return s;
}

} // namespace

std::string format_seek_time(double secs) {
  // Rounded to milliseconds before it is split, so 59.9996 is a minute,
  // not "00:00:60.000", which FFmpeg refuses.
  const double ms = std::round(secs * 1000.0);
  const std::uint32_t hours = saturate_u32(std::floor(ms / 3'600'000.0));
  const double in_hour = std::fmod(ms, 3'600'000.0);
  const auto minutes = static_cast<std::uint32_t>(in_hour / 60'000.0);
  const auto in_minute =
      static_cast<std::uint32_t>(std::fmod(in_hour, 60'000.0));
  std::array<char, 16> sec{};
  std::snprintf(sec.data(), sec.size(), "%02u.%03u", in_minute / 1000,
                in_minute % 1000);
  return pad_left(std::to_string(hours), 2) + ":" +
         pad_left(std::to_string(minutes), 2) + ":" + sec.data();
}

std::string format_duration_text(double secs) { return text::fixed(secs, 3); }

std::vector<std::string> trim_arguments(const TrimRequest &request,
                                        const std::string &write_to) {
  // No standard input, errors only on standard error (its last line is the
  // reason a run failed), and paths that can only be files: a name such as
  // "-x.mp4" or "pipe:0" is not an option or a protocol.
  std::vector<std::string> args = {
      "-nostdin",  "-v",
      "error",     "-y",
      "-progress", "pipe:1",
      "-ss",       format_seek_time(request.start_secs),
      "-i",        file_argument(request.input_path),
      "-t",        format_duration_text(request.end_secs - request.start_secs)};
  if (request.tracks) {
    // Every kept stream is copied, subtitles and attachments too.
    for (const int index : *request.tracks) {
      args.insert(args.end(), {"-map", "0:" + std::to_string(index)});
    }
    args.insert(args.end(), {"-c", "copy"});
    if (request.remove_audio) {
      args.emplace_back("-an");
    }
  } else if (request.remove_audio) {
    args.insert(args.end(), {"-c:v", "copy", "-an"});
  } else {
    args.insert(args.end(), {"-c", "copy"});
  }
  args.insert(args.end(),
              {"-avoid_negative_ts", "make_zero", file_argument(write_to)});
  return args;
}

} // namespace snip::media
