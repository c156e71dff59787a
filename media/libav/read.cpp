/*
 * Reads packets from an open file and turns libav's codes into the core's results. read_next hands
 * over one packet just as the demuxer gives it, while read_packets goes through ShownReader, so
 * the main video may be retimed first. The end of the file is an ordinary answer in both, not an
 * error.
 */
#include "media/libav/read.hpp"

#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/shown_frames.hpp"
#include "media/libav/streams.hpp"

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
  // The main video with the times it is shown, where the file keeps none.
  auto reader =
      ShownReader::open(f, main_video(f), ShownFrames::Hidden::AsStored);
  if (!reader) {
    return reader.failure();
  }
  for (;;) {
    const int rc = reader->read(pkt.get());
    if (rc == AVERROR_EOF) {
      return ok_status();
    }
    if (rc < 0) {
      return Error{"Failed to read " + std::string(what) + ": " +
                   libav_error(rc)};
    }
    // The packet is lent for this call only: a `take` that needs it later must make its own
    // reference, as it is emptied even when the answer is to stop.
    const bool more = take(pkt.get());
    av_packet_unref(pkt.get());
    if (!more) {
      return ok_status();
    }
  }
}

} // namespace snip::media
