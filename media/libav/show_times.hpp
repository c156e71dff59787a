#pragma once

#include "media/libav/packet.hpp"

#include <deque>

// Times shown for video whose container keeps decode times only: MPEG-4
// Part 2 in AVI, which keeps one time a packet, the slot it is decoded in;
// MPEG-1 and MPEG-2 in a program stream, whose muxer times only the
// pictures that start a packet of its own.
namespace snip::media {

// Gives each packet of a stream with B-frames the time it is shown, as
// FFmpeg's decoder shows it: a B-frame when it is decoded, a reference
// picture when the next one is, which is when the decoder lets it go; the
// last one a frame after the last packet.
class ShowTimes {
public:
  enum class Pictures { Mpeg4, Mpeg12 };
  // `given`: whether a time the packet has is kept (a program stream's)
  // or made again (AVI's, whose only time is the slot).
  enum class Given { Kept, MadeAgain };
  ShowTimes(Pictures pictures, Given given)
      : pictures_(pictures), given_(given) {}

  // `p`, in decode order, with its decode time.
  void push(PacketPtr p);
  // No more packets: the one still waiting is shown last.
  void finish();
  // The next packet in decode order with its time; null while none is
  // ready.
  PacketPtr pop();

private:
  [[nodiscard]] bool is_b(const AVPacket *p) const;

  Pictures pictures_;
  Given given_;
  std::deque<PacketPtr> queue_;
  AVPacket *waiting_ = nullptr; // a reference picture with no time yet
};

} // namespace snip::media
