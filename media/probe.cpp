/*
 * Runs ffmpeg on a path with no output file and turns the text it prints on standard error into a
 * VideoInfo. probe_video hands the same report to parse_duration and parse_video_stream, which
 * each work on the first line holding their marker. A missing duration fails the probe, while a
 * missing video line only leaves the codec "unknown" and the size 0x0. The byte count comes from
 * stat and the name from the path alone, not from the report.
 */
#include "media/probe.hpp"

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "process/runner.hpp"

#include <cerrno>
#include <charconv>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace snip::media {

namespace {

// The result is a view into `report`, so it must not outlive that text.
std::optional<std::string_view> first_line_with(std::string_view report,
                                                std::string_view marker) {
  for (const auto line : text::lines(report)) {
    if (line.find(marker) != std::string_view::npos) {
      return line;
    }
  }
  return std::nullopt;
}

std::string_view strip_trailing_commas(std::string_view s) {
  while (!s.empty() && s.back() == ',') {
    s.remove_suffix(1);
  }
  return s;
}

// An optional "+" then decimal digits, at most 2^32 - 1.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // std::from_chars takes no leading plus, so it is dropped here; a second one still fails the
  // parse.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both checks are needed: `ec` catches overflow and a missing number, `ptr` catches trailing
  // text, so "1080p" is refused rather than read as 1080.
  if (ec != std::errc{} || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

} // namespace

Json to_json(const VideoInfo &info) {
  Json j;
  j["duration_secs"] = info.duration_secs;
  j["codec"] = info.codec;
  j["width"] = info.width;
  j["height"] = info.height;
  j["file_size_bytes"] = info.file_size_bytes;
  j["file_name"] = info.file_name;
  return j;
}

// Takes the text between the marker and the next comma as hours, minutes and seconds: "Duration:
// 00:01:30.50, start: 0" gives 0 * 3600 + 1 * 60 + 30.5 = 90.5. "N/A" has no colons, makes one
// part instead of three and so gives nothing.
std::optional<double> parse_duration(std::string_view report) {
  constexpr std::string_view kMarker = "Duration:";
  const auto line = first_line_with(report, kMarker);
  if (!line) {
    return std::nullopt;
  }
  std::string_view value =
      text::trim(line->substr(line->find(kMarker) + kMarker.size()));
  value = text::trim(value.substr(0, value.find(',')));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = value.find(':', start);
    // For the last part `colon` is npos; the count is then still past the end, and substr clamps
    // it.
    parts.push_back(value.substr(start, colon - start));
    if (colon == std::string_view::npos) {
      break;
    }
    start = colon + 1;
  }
  if (parts.size() != 3) {
    return std::nullopt;
  }
  const auto h = text::parse_float(parts[0]);
  const auto m = text::parse_float(parts[1]);
  const auto s = text::parse_float(parts[2]);
  if (!h || !m || !s) {
    return std::nullopt;
  }
  return *h * 3600.0 + *m * 60.0 + *s;
}

std::optional<VideoStream> parse_video_stream(std::string_view report) {
  constexpr std::string_view kMarker = "Video:";
  const auto line = first_line_with(report, kMarker);
  if (!line) {
    return std::nullopt;
  }
  const std::size_t after = line->find(kMarker) + kMarker.size();
  // Stops at a second marker on the same line; without one, substr clamps the count to the line's
  // end.
  const std::string_view section =
      line->substr(after, line->find(kMarker, after) - after);
  const auto codec_words = text::split_whitespace(text::trim(section));
  if (codec_words.empty()) {
    return std::nullopt;
  }
  VideoStream stream;
  stream.codec = std::string(strip_trailing_commas(codec_words.front()));
  // The size is the first word of the whole line that reads as two numbers over 100 around its
  // first 'x': "1920x1080," passes, a tag such as "0x31637661" fails on its 0. If no word passes,
  // the codec is still returned, with a size of 0x0.
  for (const auto word : text::split_whitespace(*line)) {
    const std::size_t x = word.find('x');
    if (x == std::string_view::npos) {
      continue;
    }
    const auto w = parse_u32(strip_trailing_commas(word.substr(0, x)));
    const auto h = parse_u32(strip_trailing_commas(word.substr(x + 1)));
    if (w && h && *w > 100 && *h > 100) {
      stream.width = *w;
      stream.height = *h;
      break;
    }
  }
  return stream;
}

// The last part that is neither empty nor ".", split at both kinds of slash: "/a/b/./" gives "b".
// A path ending in ".." names nothing and gives an empty string.
std::string file_name_of(std::string_view path) {
  // A drive prefix ("C:") is not a name.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') ||
       (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t sep = path.find_first_of("/\\", start);
    if (sep == std::string_view::npos) {
      sep = path.size();
    }
    const std::string_view part = path.substr(start, sep - start);
    if (!part.empty() && part != ".") {
      last = part;
    }
    start = sep + 1;
  }
  if (last == "..") {
    return {};
  }
  return text::utf8_lossy(last);
}

Result<VideoInfo> probe_video(const std::string &ffmpeg,
                              const std::string &path) {
  // With no output file ffmpeg prints its report and then ends with an error, so only a failure to
  // run it is checked here.
  auto output = process::FfmpegCommand(ffmpeg).arg("-i").arg(path).run();
  if (!output) {
    return Error{"Failed to run ffmpeg: " + output.error()};
  }
  const std::string report = text::utf8_lossy(output->stderr_bytes);
  const auto duration = parse_duration(report);
  if (!duration) {
    return Error{"Could not determine video duration"};
  }
  const auto stream =
      parse_video_stream(report).value_or(VideoStream{"unknown", 0, 0});
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Error{"Cannot read file: " + os_error_text(errno)};
  }
  return VideoInfo{*duration,
                   stream.codec,
                   stream.width,
                   stream.height,
                   static_cast<std::uint64_t>(st.st_size),
                   file_name_of(path)};
}

} // namespace snip::media
