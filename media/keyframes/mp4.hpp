#pragma once

#include "media/keyframes.hpp"

#include <optional>

namespace snip::media {

// Keyframe times of the first video track of an MP4 or MOV file, from its
// sample tables alone (sync samples, times and composition offsets, the
// edit list), the way libavformat times the packets. Only the movie box is
// read, never the media. Nothing when the file is not one this reader
// takes (no movie box, fragments, edit lists beyond one shift, negative
// composition offsets): the caller reads it another way.
std::optional<KeyframeList> read_mp4_keyframes(int fd, long long size);

} // namespace snip::media
