/*
 * Finds a video's duration, codec, size in pixels and size in bytes by running FFmpeg on it and
 * reading the report it prints. probe_video() first turns away anything that is not a regular
 * file, then parses the report with parse_duration() and parse_video_stream(). Only when the
 * report says the duration is "N/A" does a second, slower run read the file through and take the
 * last time it reports. A missing duration fails the probe, while a missing video stream does not.
 */
#include "media/probe.hpp"

#include "base/file_status.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "media/ffmpeg/arguments.hpp"
#include "process/runner.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace snip::media {

namespace {

// The first line of FFmpeg's own report that starts with `prefix` after
// its indent. Tags and file names sit on lines that start otherwise, so
// text inside the file cannot pass for the report.
std::optional<std::string_view> report_line(std::string_view report,
                                            std::string_view prefix,
                                            std::string_view skip = {}) {
  for (const auto line : text::lines(report)) {
    const std::string_view body = text::trim(line);
    if (body.starts_with(prefix) &&
        (skip.empty() || body.find(skip) == std::string_view::npos)) {
      return body;
    }
  }
  return std::nullopt;
}

// The input's duration text: "00:01:23.45", "N/A", ...
std::optional<std::string_view> duration_text(std::string_view report) {
  constexpr std::string_view kMarker = "Duration:";
  const auto line = report_line(report, kMarker);
  if (!line) {
    return std::nullopt;
  }
  // For "Duration: 00:01:23.45, start: 0.000000" this keeps "00:01:23.45". With no comma, find()
  // gives npos and the whole rest is kept.
  const std::string_view value = line->substr(kMarker.size());
  return text::trim(value.substr(0, value.find(',')));
}

std::string_view strip_trailing_commas(std::string_view s) {
  while (!s.empty() && s.back() == ',') {
    s.remove_suffix(1);
  }
  return s;
}

// An optional "+" then decimal digits, at most 2^32 - 1.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // from_chars() does not take a leading "+", so it is removed first; a "+" alone is then empty
  // and refused.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer must have reached the end, so "1080p" is refused rather than read as 1080. A
  // number too large for 32 bits sets ec and gives nothing.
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

// Needs exactly three parts: "00:01:23.45" gives 0 * 3600 + 1 * 60 + 23.45 = 83.45 seconds, while
// "N/A" is a single part and gives nothing.
std::optional<double> parse_duration(std::string_view report) {
  const auto value = duration_text(report);
  if (!value) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = value->find(':', start);
    // At the last part colon is npos, so the count is huge and substr() cuts it to what is left.
    parts.push_back(value->substr(start, colon - start));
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

bool duration_not_given(std::string_view report) {
  // An absent line compares unequal to "N/A", so a report with no duration line at all does not
  // set off the scan in probe_video().
  return duration_text(report) == "N/A";
}

std::optional<VideoStream> parse_video_stream(std::string_view report) {
  // "Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 1920x1080, ...";
  // a cover picture is a video stream too, but not the video.
  constexpr std::string_view kMarker = ": Video:";
  std::optional<std::string_view> line;
  for (const auto l : text::lines(report)) {
    const std::string_view body = text::trim(l);
    // The first line that passes all three tests wins, so later video streams are not looked at.
    if (body.starts_with("Stream #") &&
        body.find(kMarker) != std::string_view::npos &&
        body.find("(attached pic)") == std::string_view::npos) {
      line = body;
      break;
    }
  }
  if (!line) {
    return std::nullopt;
  }
  const std::string_view section =
      line->substr(line->find(kMarker) + kMarker.size());
  const auto words = text::split_whitespace(section);
  if (words.empty()) {
    return std::nullopt;
  }
  VideoStream stream;
  // Splitting at blanks leaves commas on the words: "h264," must become "h264".
  stream.codec = std::string(strip_trailing_commas(words.front()));
  for (const auto word : words) {
    const std::size_t x = word.find('x');
    if (x == std::string_view::npos) {
      continue;
    }
    const auto w = parse_u32(strip_trailing_commas(word.substr(0, x)));
    const auto h = parse_u32(strip_trailing_commas(word.substr(x + 1)));
    // Other words hold an "x" too. A codec tag such as "0x31637661" splits into 0 and 31637661 and
    // fails the limit of 100, while "1920x1080," gives 1920 and 1080. If no word passes, the codec
    // is still returned.
    if (w && h && *w > 100 && *h > 100) {
      stream.width = *w;
      stream.height = *h;
      break;
    }
  }
  return stream;
}

std::optional<double> last_progress_time(std::string_view progress) {
  std::optional<double> last;
  for (const auto line : text::lines(progress)) {
    constexpr std::string_view kKey = "out_time_us=";
    if (line.starts_with(kKey)) {
      // A value that is not a finite number above 0 leaves the earlier one in place.
      // "out_time_us=83450000" gives 83.45 seconds.
      if (const auto us = text::parse_float(line.substr(kKey.size()));
          us && std::isfinite(*us) && *us > 0) {
        last = *us / 1'000'000.0;
      }
    }
  }
  return last;
}

namespace {

// A file whose header gives no duration (a browser's WebM recording, a live
// capture) is read to its end, and its last timestamp is the duration.
std::optional<double> scan_duration(const std::string &ffmpeg,
                                    const std::string &path,
                                    std::chrono::milliseconds limit) {
  // "-c copy" with "-f null" reads all packets without decoding them and writes no file, and
  // "-progress pipe:1" sends the times to standard output, where they are picked up below.
  auto output =
      process::Command(ffmpeg)
          .args({"-nostdin", "-v", "error", "-i", file_argument(path), "-map",
                 "0", "-c", "copy", "-f", "null", "-progress", "pipe:1", "-"})
          .run(limit);
  if (!output) {
    return std::nullopt;
  }
  return last_progress_time(text::utf8_lossy(output->stdout_bytes));
}

} // namespace

Result<VideoInfo> probe_video(const std::string &ffmpeg,
                              const std::string &path, ProbeLimits limits) {
  // FFmpeg would wait for ever on a FIFO; a missing file is its to report.
  if (const auto before = file_status(path); before && !before->regular) {
    return Error{"Cannot read file: not a regular file"};
  }
  // With no output named, FFmpeg prints its report on standard error and ends with an error code,
  // so the exit code is not tested here.
  auto output = process::Command(ffmpeg)
                    .args({"-nostdin", "-i", file_argument(path)})
                    .run(limits.report);
  if (!output) {
    return Error{"Failed to run ffmpeg: " + output.error()};
  }
  const std::string report = text::utf8_lossy(output->stderr_bytes);
  auto duration = parse_duration(report);
  // parse_duration() gives nothing both for "N/A" and for a missing or malformed line; only "N/A"
  // is worth reading the whole file, under its own time limit.
  if (!duration && duration_not_given(report)) {
    duration = scan_duration(ffmpeg, path, limits.scan);
  }
  if (!duration) {
    return Error{"Could not determine video duration"};
  }
  // A file with a duration but no video stream, such as plain audio, still succeeds, as "unknown"
  // with size 0 x 0.
  const auto stream =
      parse_video_stream(report).value_or(VideoStream{"unknown", 0, 0});
  // Unlike the first look at the file, this one must succeed, since the size in bytes comes from
  // it.
  const auto st = file_status(path);
  if (!st) {
    return Error{"Cannot read file: " + st.error()};
  }
  return VideoInfo{*duration,
                   stream.codec,
                   stream.width,
                   stream.height,
                   static_cast<std::uint64_t>(st->size),
                   std::string(text::path_name(path))};
}

} // namespace snip::media
