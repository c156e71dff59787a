#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one field of an H.264 sequence parameter set an exact cut rewrites.
namespace snip::media::nal {

// `sps` (an SPS NAL unit, its header byte included, as stored) saying
// that a decoder must hold back at least `reorder` pictures before it
// shows one (the VUI's max_num_reorder_frames, and the picture buffer
// with it). An encoded head without B-frames says it holds back none, and
// a decoder that starts on it then drops the pictures of a copy with
// B-frames after it as out of order, until their order counts pass the
// head's. Nothing where the SPS has no bitstream restriction to say it
// in, or cannot be read.
std::optional<std::string> with_reorder(std::string_view sps, unsigned reorder);

// The number of pictures `sps` says a decoder holds back; nothing where
// it does not say.
std::optional<unsigned> reorder_of(std::string_view sps);

} // namespace snip::media::nal
