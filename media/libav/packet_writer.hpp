#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <vector>

// The last step of every file the core writes by copying packets (the copy
// trim, both joins, the preview's segments): each packet's decode time kept
// rising in its stream, as muxers require, and the packet written.
namespace snip::media {

// How a stream's decode times rise from one packet to the next.
enum class Rise {
  // Strictly, or staying equal where the container allows it (Matroska).
  AsContainerAllows,
  Strictly,
  // A packet not after the last is left out: where two parts meet, the
  // sound then has at most a frame's gap and no overlap.
  OrLeftOut,
};

class PacketWriter {
public:
  enum class Order {
    Source,      // as read: the source interleaves its streams already
    Interleaved, // libavformat interleaves them by time
  };
  PacketWriter(AVFormatContext *out, Order order);

  // No decode time below zero in this output stream (a player drops a
  // first keyframe interval that starts below it).
  void from_zero(int index);

  // Writes `pkt`, its times already in `to`'s time base, as `to`'s packet;
  // the packet is left empty. Answers libav's error code, 0 when written
  // or left out.
  [[nodiscard]] int write(AVPacket *pkt, const AVStream *to, Rise rise);

private:
  // False when the packet is to be left out.
  bool rise(AVPacket *pkt, int index, Rise rise);

  AVFormatContext *out_;
  Order order_;
  std::vector<std::int64_t> last_; // decode time written, by output stream
};

} // namespace snip::media
