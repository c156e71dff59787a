/*
 * Reads packets one by one into a callback, succeeding both at the end of the file and when the
 * callback stops early.
 */
#include "media/libav/read.hpp"

#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"

#include <string>

namespace snip::media {

Status read_packets(AVFormatContext *f,
                    const std::function<bool(const AVPacket *)> &take,
                    std::string_view what) {
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  for (;;) {
    const int rc = av_read_frame(f, pkt.get());
    if (rc == AVERROR_EOF) {
      return ok_status();
    }
    if (rc < 0) {
      return Error{"Failed to read " + std::string(what) + ": " +
                   libav_error(rc)};
    }
    const bool more = take(pkt.get());
    // Releases the data before the same packet is reused, and before stopping early too.
    av_packet_unref(pkt.get());
    if (!more) {
      return ok_status();
    }
  }
}

} // namespace snip::media
