/*
 * Finds silences, black stretches or scene cuts by running one FFmpeg filter over a file and
 * reading its log. The request's kind picks the filter, the stream and the way each log line is
 * read. An open silence, the ranges found and the file's duration are kept by the run and handed
 * to the line reader each time, as a silence's start and end come on separate lines. What the log
 * cannot settle is done after the run: a silence still open is closed, and scene cuts are spaced
 * out.
 */
#include "media/detect.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "media/ffmpeg/arguments.hpp"
#include "media/ffmpeg/run.hpp"
#include "media/probe.hpp"

#include <algorithm>

// Silence, black pictures and scene cuts, as FFmpeg's own filters find
// them: the whole file read once, each find read off its log.
namespace snip::media {

namespace {

// The number after `key` in `line` ("silence_start: 8.0012").
std::optional<double> value_after(std::string_view line, std::string_view key) {
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = text::trim(line.substr(at + key.size()));
  // Cut at the next space, so "9.5 | silence_duration: 1.5" gives 9.5; with no space, `find` gives
  // npos and the whole rest is kept.
  rest = rest.substr(0, std::min(rest.find(' '), rest.size()));
  return text::parse_float(rest);
}

std::string number(double v) { return text::decimal(v, 4); }

// The filter of each kind, with its threshold (or the usual one), and the
// stream it reads.
std::vector<std::string> filter_arguments(const DetectRequest &r) {
  // A track given is the file's own stream index. Otherwise it is the first sound, or the first
  // video that is not a cover picture (the capital V).
  const std::string map =
      r.track ? "0:" + std::to_string(*r.track)
              : (r.kind == DetectKind::Silence ? "0:a:0" : "0:V:0");
  const std::string min = number(std::max(r.min_secs, 0.0));
  switch (r.kind) {
  case DetectKind::Silence:
    // The "dB" is needed: without it silencedetect reads the number as an amplitude ratio.
    return {"-map", map, "-af",
            "silencedetect=noise=" + number(r.threshold.value_or(-50)) +
                "dB:duration=" + min};
  case DetectKind::Black:
    return {"-map", map, "-vf",
            "blackdetect=d=" + min +
                ":pix_th=" + number(r.threshold.value_or(0.1))};
  case DetectKind::Scene:
    // A small picture changes as the whole does, and is quick to compare.
    return {"-map", map, "-vf",
            "scale=256:-2,select='gt(scene\\," +
                number(r.threshold.value_or(0.3)) + ")',showinfo"};
  }
  return {};
}

// A threshold left out passes, as the filter's arguments fill it in. Both ranges are tested as a
// negated "inside", so NaN is refused too. Silence takes neither 0 nor -120 itself; the other
// kinds take both 0 and 1.
Status check_request(const DetectRequest &r) {
  if (!r.threshold) {
    return ok_status();
  }
  const double t = *r.threshold;
  if (r.kind == DetectKind::Silence ? !(t < 0 && t > -120)
                                    : !(t >= 0 && t <= 1)) {
    return Error{r.kind == DetectKind::Silence
                     ? "detect_segments: a silence's \"threshold\" is a "
                       "level in dBFS, below 0"
                     : "detect_segments: \"threshold\" must be from 0 to 1"};
  }
  return ok_status();
}

// Cuts nearer than `min_secs` to the last kept are left out.
void space_cuts(std::vector<TimeRange> &cuts, double min_secs) {
  // Measured from the last cut kept, not the last seen: with 1 second, cuts at 1, 1.4 and 2.1
  // leave 1 and 2.1. The cuts must come in rising order.
  std::vector<TimeRange> kept;
  for (const TimeRange &c : cuts) {
    if (kept.empty() || c.start_secs - kept.back().start_secs >= min_secs) {
      kept.push_back(c);
    }
  }
  cuts = std::move(kept);
}

} // namespace

std::optional<DetectKind> detect_kind(std::string_view name) {
  if (name == "silence") {
    return DetectKind::Silence;
  }
  if (name == "black") {
    return DetectKind::Black;
  }
  if (name == "scene") {
    return DetectKind::Scene;
  }
  return std::nullopt;
}

Json to_json(const std::vector<TimeRange> &ranges) {
  Json list = Json::array();
  for (const TimeRange &r : ranges) {
    list.push_back(Json{{"startSecs", r.start_secs}, {"endSecs", r.end_secs}});
  }
  return Json{{"ranges", std::move(list)}};
}

// Takes one log line at a time, in the log's order: `open` holds a silence's start until its end
// is read, and `duration` keeps the first value found.
void read_detect_line(DetectKind kind, std::string_view line,
                      std::optional<double> &open,
                      std::vector<TimeRange> &found, double &duration) {
  if (const auto d = parse_duration(line); d && duration == 0) {
    duration = *d;
  }
  if (kind == DetectKind::Silence) {
    if (const auto start = value_after(line, "silence_start:")) {
      open = std::max(0.0, *start);
    } else if (const auto end = value_after(line, "silence_end:");
               end && open) {
      // An end with no start before it is dropped; clearing `open` keeps this silence from being
      // added again after the run.
      found.push_back({*open, *end});
      open.reset();
    }
  } else if (kind == DetectKind::Black) {
    const auto start = value_after(line, "black_start:");
    const auto end = value_after(line, "black_end:");
    if (start && end) {
      found.push_back({std::max(0.0, *start), *end});
    }
  } else if (line.find("showinfo") != std::string_view::npos) {
    if (const auto at = value_after(line, "pts_time:")) {
      // A cut is a moment, so its range starts and ends at the same time.
      found.push_back({*at, *at});
    }
  }
}

Result<std::vector<TimeRange>> detect_segments(const std::string &ffmpeg,
                                               SlotClaim claim,
                                               const DetectRequest &request,
                                               const DetectProgress &progress) {
  if (auto ok = check_request(request); !ok) {
    return ok.failure();
  }
  // The log level must stay at info, the level at which these filters write their finds.
  std::vector<std::string> args = {
      "-nostdin",  "-nostats", "-v", "info",
      "-progress", "pipe:1",   "-i", file_argument(request.path)};
  for (std::string &a : filter_arguments(request)) {
    args.push_back(std::move(a));
  }
  args.insert(args.end(), {"-f", "null", "-"});
  std::optional<double> open;
  std::vector<TimeRange> found;
  double duration = 0;
  auto ran = run_in_slot(
      ffmpeg, args, claim.slot(), 0, "",
      [&](const TrimProgress &p) {
        // No share can be told until the log has given the duration; then 30 seconds read of 120
        // tells 0.25.
        if (duration > 0) {
          progress(std::clamp(p.out_time_secs / duration, 0.0, 1.0));
        }
      },
      [&](std::string_view line) {
        read_detect_line(request.kind, line, open, found, duration);
      });
  if (!ran) {
    return ran.failure();
  }
  if (ran->error) {
    return Error{claim.slot().cancel_requested() ? kTrimCancelled
                                                 : *ran->error};
  }
  if (open) { // silent to the end
    // Open at 8 in a 10 second file gives 8 to 10; with no duration read, the range is 8 to 8,
    // never ending before it starts.
    found.push_back({*open, std::max(duration, *open)});
  }
  // The other kinds gave their shortest length to the filter itself.
  if (request.kind == DetectKind::Scene) {
    space_cuts(found, request.min_secs);
  }
  return found;
}

} // namespace snip::media
