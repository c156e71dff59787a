#pragma once

#include "base/result.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <functional>
#include <string_view>

namespace snip::media {

// The next packet into `pkt`: true with one, false at the file's end.
// `what` names the file in the error ("the video").
Result<bool> read_next(AVFormatContext *f, AVPacket *pkt,
                       std::string_view what);

// Reads packets from where the file stands to its end, handing each to
// `take` until it answers false; the packet is let go after. `what` names
// the file in the error ("the clip").
Status read_packets(AVFormatContext *f,
                    const std::function<bool(const AVPacket *)> &take,
                    std::string_view what);

} // namespace snip::media
