#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "media/trim.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snip::media {

// What a detection looks for: sound below a level, pictures near black,
// or cuts between scenes.
enum class DetectKind { Silence, Black, Scene };
std::optional<DetectKind> detect_kind(std::string_view name);

struct DetectRequest {
  std::string path;
  DetectKind kind = DetectKind::Silence;
  // Silence: the level in dBFS below which sound is silent (-50); black:
  // how bright a pixel may be and count as black, 0 to 1 (0.1); scene: how
  // much a picture must change from the last to be a cut, 0 to 1 (0.3).
  std::optional<double> threshold;
  // The shortest silence or black part found; for scenes, the shortest
  // scene (a cut sooner after the last is not one).
  double min_secs = 0;
  std::optional<int> track; // the stream to read; the first of its kind
};

// A part found, in seconds from the file's start; a cut between scenes
// starts and ends at once.
struct TimeRange {
  double start_secs = 0;
  double end_secs = 0;
};
Json to_json(const std::vector<TimeRange> &ranges);

// Told the share of the file read.
using DetectProgress = std::function<void(double fraction)>;

// Reads the whole file with `ffmpeg`'s detection filters, its child in
// the slot (so cancel_trim stops it: "Trim cancelled").
Result<std::vector<TimeRange>> detect_segments(const std::string &ffmpeg,
                                               SlotClaim claim,
                                               const DetectRequest &request,
                                               const DetectProgress &progress);

// What one line of FFmpeg's log adds: a part's start, its end, or a cut.
// `open` holds a start not yet ended; `duration` learns the file's length
// from the banner.
void read_detect_line(DetectKind kind, std::string_view line,
                      std::optional<double> &open,
                      std::vector<TimeRange> &found, double &duration);

} // namespace snip::media
