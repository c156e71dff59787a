#include "media/libav/read.hpp"

#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"

#include <string>

namespace snip::media {

Result<bool> read_next(AVFormatContext *f, AVPacket *pkt,
                       std::string_view what) {
  const int rc = av_read_frame(f, pkt);
  if (rc == AVERROR_EOF) {
    return false;
  }
  if (rc < 0) {
    return Error{"Failed to read " + std::string(what) + ": " +
                 libav_error(rc)};
  }
  return true;
}

Status read_packets(AVFormatContext *f,
                    const std::function<bool(const AVPacket *)> &take,
                    std::string_view what) {
  const PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    return Error{"Out of memory"};
  }
  for (;;) {
    auto read = read_next(f, pkt.get(), what);
    if (!read) {
      return read.failure();
    }
    if (!*read) {
      return ok_status();
    }
    const bool more = take(pkt.get());
    av_packet_unref(pkt.get());
    if (!more) {
      return ok_status();
    }
  }
}

} // namespace snip::media
