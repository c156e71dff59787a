#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

struct Track {
  int index = 0;
  std::string kind; // video, audio, subtitle, data, attachment
  std::string codec;
  std::string language;
  std::string title;
  bool is_default = false;
  bool cover = false;         // a picture attached to the file, not a video
  std::string channel_layout; // audio
  std::uint32_t width = 0;    // video, as displayed (rotation applied)
  std::uint32_t height = 0;
  int rotation = 0;      // degrees clockwise to show it upright
  double frame_rate = 0; // video, frames a second; 0 when unknown
  // Video: when its last frame is shown, on the core's clock (0 at the
  // file's start); nothing when unknown. Sound may run on after it, and a
  // player asked for a time past it shows no frame there.
  std::optional<double> last_frame;
  // The output extensions whose container cannot hold this track by
  // stream copy.
  std::vector<std::string> cannot_copy_into;
  // Video: why the exact start cannot be had for it, or nothing when it can.
  std::optional<std::string> exact_start_refusal;
};

Json to_json(const Track &track);

// Every stream of the file, in the file's order.
Result<std::vector<Track>> probe_tracks(const std::string &path);

} // namespace snip::media
