#pragma once

#include "media/libav/packet.hpp"

#include <deque>

// MPEG-4 Part 2 in AVI, which keeps one time a packet, the slot it is
// decoded in, and no time it is shown.
namespace snip::media {

// Gives each packet of an unpacked stream with B-frames the time it is
// shown, as FFmpeg's decoder shows it: a B-frame in its own slot, a
// reference picture in the slot of the next one, which is when the
// decoder lets it go; the last one in the slot after the last packet.
class Mpeg4ShowTimes {
public:
  // `p`, in decode order, with its slot as its decode time.
  void push(PacketPtr p);
  // No more packets: the one still waiting is shown last.
  void finish();
  // The next packet in decode order with its time; null while none is
  // ready.
  PacketPtr pop();

private:
  std::deque<PacketPtr> queue_;
  AVPacket *waiting_ = nullptr; // a reference picture with no time yet
};

} // namespace snip::media
