#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
}

#include <string>

namespace snip::media {

// Whether a stream goes into the preview's segments as it is: what a
// MediaSource here was found to take in fragmented MP4.
bool copies_into_preview(const AVCodecParameters *par);

// The MediaSource type of the segments, from the init segment's sample
// entries ('video/mp4; codecs="avc1.64001f,mp4a.40.2"'). `audio` may be
// null.
std::string mime_type(const std::string &init, const AVCodecParameters *video,
                      const AVCodecParameters *audio);

} // namespace snip::media
