#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <memory>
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

// A clip's proof in two steps: what it needs of the source is read on a
// thread of its own from the start, while the clip is written, so that
// reading the clip back afterwards costs little.
class ClipProver {
public:
  ClipProver() = default;
  ClipProver(const ClipProver &) = delete;
  ClipProver &operator=(const ClipProver &) = delete;
  virtual ~ClipProver() = default; // stops the source's side
  // Reads `clip` back once it is written and finds its ends in the source.
  // `written_frames`, where the writer counted the video frames it wrote
  // (FFmpeg's copy), spares reading every packet of a clip without an
  // index: its two ends are read.
  virtual Result<ClipProof>
  prove(const std::string &clip,
        std::optional<std::size_t> written_frames = std::nullopt) = 0;
};

// What a proof reads. With pictures, the clip's ends are decoded (the done
// box's pictures and what the decoder said of them); without, the ends of
// a copied clip are found in the source by their packets' bytes alone and
// nothing is decoded where they are found.
struct ProofScope {
  bool head_encoded = false; // the clip's first frames are encoded again
  bool pictures = true;
};

// Starts on the source's side of a clip cut from `source` at the in and
// out points.
Result<std::unique_ptr<ClipProver>> start_proof(const std::string &source,
                                                double in_secs, double out_secs,
                                                ProofScope scope);

// Both steps at once.
Result<ClipProof> prove_clip(const std::string &clip, const std::string &source,
                             double in_secs, double out_secs);

} // namespace snip::media
