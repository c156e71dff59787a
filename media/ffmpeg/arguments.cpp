#include "media/ffmpeg/arguments.hpp"

#include "base/text.hpp"

#include <algorithm>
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

std::string format_micros(std::int64_t us) {
  const std::uint64_t whole = us < 0 ? 0 - static_cast<std::uint64_t>(us)
                                     : static_cast<std::uint64_t>(us);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%s%llu.%06llu", us < 0 ? "-" : "",
                static_cast<unsigned long long>(whole / 1'000'000),
                static_cast<unsigned long long>(whole % 1'000'000));
  return text.data();
}

namespace {

// The input and where the copy starts and stops: the in point as FFmpeg
// finds it, or the window chosen from the packets, on the input's own
// clock (-seek_timestamp, which also makes FFmpeg count the output from
// the seek's time, not the file's start). Past a seek that lands on the
// keyframe only the length is given; past one that lands before it, the
// copy's own start and end, which FFmpeg compares with decode times.
std::vector<std::string> input_arguments(const TrimRequest &request,
                                         const std::optional<CopyWindow> &w) {
  const std::string input = file_argument(request.input_path);
  if (!w) {
    return {"-ss", format_seek_time(request.start_secs),
            "-i",  input,
            "-t",  format_duration_text(request.end_secs - request.start_secs)};
  }
  std::vector<std::string> args = {"-seek_timestamp", "1", "-ss",
                                   format_micros(w->seek_us)};
  if (w->from_us) {
    args.insert(args.end(),
                {"-i", input, "-ss", format_micros(*w->from_us - w->seek_us)});
    if (w->to_us) {
      args.insert(args.end(), {"-to", format_micros(*w->to_us - w->seek_us)});
    }
  } else {
    args.insert(args.end(), {"-i", input});
    if (w->to_us) {
      args.insert(args.end(), {"-t", format_micros(*w->to_us - w->seek_us)});
    }
  }
  // The keyframe is the copy's first packet whatever the demuxer flagged.
  args.emplace_back("-copyinkf");
  return args;
}

// The edits as FFmpeg takes them: the turn by the first video's tag, each
// track's by its place among the streams mapped (`mapped`).
std::vector<std::string> edit_arguments(const OutputEdits &edits,
                                        const std::vector<int> &mapped) {
  std::vector<std::string> args;
  if (edits.rotation) {
    args.insert(args.end(), {"-metadata:s:v:0",
                             "rotate=" + std::to_string(*edits.rotation)});
  }
  for (const TrackEdit &e : edits.tracks) {
    const auto at = std::find(mapped.begin(), mapped.end(), e.index);
    if (at == mapped.end()) {
      continue; // not kept
    }
    const std::string k = std::to_string(at - mapped.begin());
    if (e.language) {
      args.insert(args.end(), {"-metadata:s:" + k, "language=" + *e.language});
    }
    if (e.title) {
      args.insert(args.end(), {"-metadata:s:" + k, "title=" + *e.title});
    }
    if (e.is_default) {
      args.insert(args.end(),
                  {"-disposition:" + k, *e.is_default ? "default" : "0"});
    }
  }
  return args;
}

} // namespace

std::vector<std::string>
trim_arguments(const TrimRequest &request, const std::string &write_to,
               const std::optional<CopyWindow> &window) {
  // No standard input, errors only on standard error (its last line is the
  // reason a run failed), and paths that can only be files: a name such as
  // "-x.mp4" or "pipe:0" is not an option or a protocol.
  std::vector<std::string> args = {"-nostdin", "-v",        "error",
                                   "-y",       "-progress", "pipe:1"};
  const auto input = input_arguments(request, window);
  args.insert(args.end(), input.begin(), input.end());
  const bool mapped = window && !window->streams.empty();
  if (request.tracks || mapped) {
    // Every kept stream is copied, subtitles and attachments too.
    for (const int index : mapped ? window->streams : *request.tracks) {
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
  const auto edits = edit_arguments(
      request.edits,
      mapped ? window->streams : request.tracks.value_or(std::vector<int>{}));
  args.insert(args.end(), edits.begin(), edits.end());
  args.insert(args.end(),
              {"-avoid_negative_ts", "make_zero", file_argument(write_to)});
  return args;
}

} // namespace snip::media
