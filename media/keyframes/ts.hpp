#pragma once

#include "media/keyframes.hpp"
#include "media/nal/nal.hpp"

#include <cstdint>
#include <optional>

namespace snip::media {

// Keyframe times of one H.264 or HEVC stream of an MPEG-TS file (188-,
// 192- or 204-byte packets), read straight from the transport packets: a
// packet of the stream that starts a PES gives its PTS, and the access
// unit is a keyframe when its first picture is IDR or recovery-point
// (H.264) or IRAP (HEVC), as libavformat's parsers decide; a muxer's
// random access flag is not taken (some set it on every picture).
// `start` (seconds) is subtracted. Nothing when the file does not look
// like a transport stream.
std::optional<KeyframeList> scan_ts_keyframes(int fd, long long size, int pid,
                                              nal::Codec codec, double start,
                                              const ReadProgress &progress);

} // namespace snip::media
