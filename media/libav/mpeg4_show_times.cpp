/*
 * Works out when packets are shown from their decode slots alone: push() queues them and settles
 * the previous reference picture, finish() settles the last one, and pop() releases them in decode
 * order, stopping at the one still waiting.
 */
#include "media/libav/mpeg4_show_times.hpp"

#include "media/libav/mpeg4_vop.hpp"

#include <algorithm>

namespace snip::media {

void Mpeg4ShowTimes::push(PacketPtr p) {
  if (is_b_frame(bytes_of(p.get()))) {
    p->pts = p->dts;
  } else {
    if (waiting_ != nullptr) {
      waiting_->pts = p->dts;
    }
    // Points at a packet queue_ owns; moving the holder into the queue does not move the packet.
    waiting_ = p.get();
  }
  queue_.push_back(std::move(p));
}

void Mpeg4ShowTimes::finish() {
  if (waiting_ == nullptr) {
    return;
  }
  std::int64_t end = waiting_->dts;
  for (const PacketPtr &p : queue_) {
    // A packet without a duration counts as one tick, so the end falls after its slot.
    end = std::max(end, p->dts + std::max<std::int64_t>(p->duration, 1));
  }
  waiting_->pts = end;
  waiting_ = nullptr;
}

PacketPtr Mpeg4ShowTimes::pop() {
  if (queue_.empty() || queue_.front().get() == waiting_) {
    return nullptr;
  }
  PacketPtr p = std::move(queue_.front());
  queue_.pop_front();
  return p;
}

} // namespace snip::media
