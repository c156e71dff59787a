/*
 * Regroups packets that arrive in decode order: push() holds each one that is not a B-frame until
 * the next shows whether a B-frame joins it, and emit() queues results for pop(). held_ and
 * run_slot_ are never both set. finish() must follow the last push(), or the held packet or the
 * run's closing VOP stays behind.
 */
#include "media/exact/mpeg4_packed.hpp"

#include "media/libav/mpeg4_vop.hpp"

#include <cstring>

namespace snip::media {

void Mpeg4Packer::emit(PacketPtr p, std::int64_t slot) {
  p->pts = slot;
  p->dts = slot;
  ready_.push_back(std::move(p));
}

Status Mpeg4Packer::close_run() {
  if (!run_slot_) {
    return ok_status();
  }
  auto vop = not_coded_vop(run_anchor_, time_bits_);
  if (!vop) {
    return Error{"A video packet is damaged: its VOP header is cut short"};
  }
  PacketPtr p(av_packet_alloc());
  if (!p || av_new_packet(p.get(), static_cast<int>(vop->size())) < 0) {
    return Error{"Out of memory"};
  }
  std::memcpy(p->data, vop->data(), vop->size());
  p->duration = run_duration_;
  emit(std::move(p), *run_slot_);
  run_slot_.reset();
  return ok_status();
}

Status Mpeg4Packer::push(PacketPtr p) {
  if (!is_b_frame(bytes_of(p.get()))) {
    if (auto closed = close_run(); !closed) {
      return closed;
    }
    if (held_) {
      // Read before the call, since the move into emit()'s parameter may empty held_ first.
      const std::int64_t slot = held_->dts;
      emit(std::move(held_), slot);
    }
    held_ = std::move(p);
    return ok_status();
  }
  const std::int64_t own = p->dts;
  run_duration_ = p->duration;
  if (held_) {
    // The reference picture and the first B-frame in one packet.
    PacketPtr both(av_packet_alloc());
    if (!both || av_new_packet(both.get(), held_->size + p->size) < 0 ||
        av_packet_copy_props(both.get(), held_.get()) < 0) {
      return Error{"Out of memory"};
    }
    std::memcpy(both->data, held_->data, held_->size);
    std::memcpy(both->data + held_->size, p->data, p->size);
    run_anchor_.assign(bytes_of(held_.get()));
    const std::int64_t slot = held_->dts;
    held_.reset();
    emit(std::move(both), slot);
  } else if (run_slot_) {
    emit(std::move(p), *run_slot_);
  } else {
    // Leading B-frames with no reference picture before them here.
    emit(std::move(p), own);
    // Returns with run_slot_ unset, as close_run() would have no anchor to build its VOP from.
    return ok_status();
  }
  run_slot_ = own;
  return ok_status();
}

Status Mpeg4Packer::finish() {
  if (auto closed = close_run(); !closed) {
    return closed;
  }
  if (held_) {
    const std::int64_t slot = held_->dts;
    emit(std::move(held_), slot);
  }
  return ok_status();
}

PacketPtr Mpeg4Packer::pop() {
  if (ready_.empty()) {
    return nullptr;
  }
  PacketPtr p = std::move(ready_.front());
  ready_.pop_front();
  return p;
}

} // namespace snip::media
