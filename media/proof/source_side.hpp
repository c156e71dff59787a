#pragma once

#include "base/result.hpp"
#include "media/proof.hpp"
#include "media/proof/decode.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace snip::media {

// The source's frames around one of a clip's ends, decoded from the
// keyframe before them, with every packet read from that keyframe on.
struct SourceWindow {
  struct Frame {
    std::int64_t pts = 0;
    LumaSample look;
    FramePtr picture; // as small_picture makes it, where asked for
  };
  std::vector<Frame> frames; // those shown in the window's span
  // Decode order from the keyframe: each packet's time and print.
  std::vector<std::pair<std::int64_t, PacketPrint>> packets;
  std::optional<StreamDecoder> decoder; // what it reported
};

// The first picture a decoder shows from the keyframe a copy starts
// with, and the packets it took to show it: a clip that starts with the
// same packets shows the same picture, without decoding it again.
struct FirstPicture {
  std::vector<std::pair<std::int64_t, PacketPrint>> fed; // in decode order
  std::int64_t pts = 0;
  std::string picture; // as picture_url makes it
  std::vector<std::string> errors;
};

// The source's side of a clip's proof: what is read of the source while
// the clip is being written, so that reading the clip back afterwards
// costs little.
struct SourceSide {
  std::int64_t origin = 0; // the source clock's zero, in the video's units
  AVRational time_base{1, 1};
  std::string extradata;
  std::optional<SourceWindow> head;  // around the in point
  std::optional<FirstPicture> first; // where the head is copied
  std::optional<SourceWindow> tail;  // around the out point
};

// Reads the source around the out point (its frames' looks, pictures and
// packets) and, when the clip's first frames are encoded again, around
// the in point. Stops early, with what it has, once `stop` is set.
Result<SourceSide> read_source_side(const std::string &source, double in_secs,
                                    double out_secs, ProofScope scope,
                                    const std::atomic<bool> &stop);

} // namespace snip::media
