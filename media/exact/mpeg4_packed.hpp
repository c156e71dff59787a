#pragma once

#include "base/result.hpp"
#include "media/libav/packet.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// MPEG-4 Part 2 in AVI, which keeps one time a packet, the slot it is
// decoded in, and no time it is shown.
namespace snip::media {

// Packs B-frames again as the Video for Windows encoders did, for an AVI
// written from a packed source: a reference picture followed by B-frames
// rides in one packet with the first of them, each later B-frame takes
// the slot of the one before, and the run's last slot gets a VOP that
// codes nothing, where the reference picture is shown. Every packet is
// shown in its own slot.
class Mpeg4Packer {
public:
  explicit Mpeg4Packer(int time_bits) : time_bits_(time_bits) {}
  // `p` unpacked, in decode order, with its decode time its slot.
  Status push(PacketPtr p);
  Status finish();
  PacketPtr pop();

private:
  Status close_run();
  void emit(PacketPtr p, std::int64_t slot);

  int time_bits_;
  PacketPtr held_;         // a reference picture that may take a B-frame
  std::string run_anchor_; // the reference picture of the run of B-frames
  std::optional<std::int64_t> run_slot_; // the slot the run's next one takes
  std::int64_t run_duration_ = 0;
  std::deque<PacketPtr> ready_;
};

} // namespace snip::media
