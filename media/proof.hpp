#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

// What a written clip holds, read back from the clip itself: its packets,
// and pictures decoded only at its two ends, matched against the source's
// frames there.
struct ClipProof {
  // The clip's first and last frames on the source's clock (seconds from
  // its start); nothing when no source frame near the points matched.
  std::optional<double> first_secs, last_secs;
  std::size_t frames = 0; // frames the clip shows
  // The first audio track's start and end against the picture's, in
  // seconds (positive: later); nothing without audio.
  std::optional<double> audio_start, audio_end;
  // The first and last pictures, small, as JPEG data: URLs; empty where
  // they did not decode.
  std::string first_picture, last_picture;
  // What the decoder reported on the parts it decoded.
  std::vector<std::string> decode_errors;
};

Json to_json(const ClipProof &proof);

// Reads `clip` back and finds its ends in `source` around the in and out
// points it was cut at.
Result<ClipProof> prove_clip(const std::string &clip, const std::string &source,
                             double in_secs, double out_secs);

} // namespace snip::media
