#pragma once

#include "media/libav/packet.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

namespace snip::media {

// A decoded picture made small as a player shows it (its pixel aspect and
// the stream's rotation applied); empty when it cannot be made. Cheap
// enough to keep for every frame near an end, where the JPEG is not.
FramePtr small_picture(const AVFrame *frame, const AVStream *st);

// A picture `height` pixels high as it is shown (its pixel aspect and the
// rotation applied); empty when it cannot be made.
FramePtr picture_of_height(const AVFrame *frame, const AVStream *st,
                           int height);

// A small picture as a JPEG data: URL for the page; empty when it cannot
// be made.
std::string picture_url(const AVFrame *small);

// Both at once.
std::string picture_url(const AVFrame *frame, const AVStream *st);

} // namespace snip::media
