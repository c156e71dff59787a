/*
 * Works out when pictures are shown from the order and times they are decoded in. push queues
 * packets and holds back a reference picture until the next one gives it a time; pop hands them
 * out in decode order, and finish times the last one held.
 */
#include "media/libav/show_times.hpp"

#include "media/libav/mpeg4_vop.hpp"

#include <algorithm>

namespace snip::media {

namespace {

// An MPEG-1 or MPEG-2 picture header's coding type: 3 is a B-picture.
bool is_b_picture(std::string_view p) {
  // The coding type is three bits of the second byte after the start code: 0x18 shifted by 3 gives
  // 3, a B-picture.
  for (std::size_t i = 0; i + 5 < p.size(); ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0) {
      return ((static_cast<unsigned char>(p[i + 5]) >> 3U) & 7U) == 3;
    }
  }
  return false;
}

} // namespace

bool ShowTimes::is_b(const AVPacket *p) const {
  return pictures_ == Pictures::Mpeg4 ? is_b_frame(bytes_of(p))
                                      : is_b_picture(bytes_of(p));
}

void ShowTimes::push(PacketPtr p) {
  const bool timed = given_ == Given::Kept && p->pts != AV_NOPTS_VALUE;
  if (is_b(p.get())) {
    p->pts = timed ? p->pts : p->dts;
  } else {
    if (waiting_ != nullptr) {
      waiting_->pts = p->dts;
      waiting_ = nullptr;
    }
    if (!timed) {
      waiting_ = p.get();
    }
  }
  queue_.push_back(std::move(p));
}

void ShowTimes::finish() {
  if (waiting_ == nullptr) {
    return;
  }
  std::int64_t end = waiting_->dts;
  for (const PacketPtr &p : queue_) {
    // The waiting packet is still queued and counts too; a packet without a duration counts as one
    // tick.
    end = std::max(end, p->dts + std::max<std::int64_t>(p->duration, 1));
  }
  waiting_->pts = end;
  waiting_ = nullptr;
}

PacketPtr ShowTimes::pop() {
  // Packets behind the waiting one stay too, though they may have their times, so that decode
  // order holds.
  if (queue_.empty() || queue_.front().get() == waiting_) {
    return nullptr;
  }
  PacketPtr p = std::move(queue_.front());
  queue_.pop_front();
  return p;
}

} // namespace snip::media
