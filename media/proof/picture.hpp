#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

namespace snip::media {

// A small JPEG of a decoded picture as a player shows it (its pixel aspect
// and the stream's rotation applied), as a data: URL for the page; empty
// when it cannot be made.
std::string picture_url(const AVFrame *frame, const AVStream *st);

} // namespace snip::media
