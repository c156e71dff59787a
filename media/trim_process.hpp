#pragma once

#include "base/result.hpp"
#include "process/runner.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace snip::media {

// The one slot that holds the running trim's child, so that a cancel can
// reach it. The lock is held only to change the slot (and, on cancel, for
// the one kill call), never while waiting.
class SlotClaim;

class TrimProcess {
public:
  // Claims the slot for a trim that is about to start, as soon as its call
  // comes in, so that a cancel finds it at any moment after. Nothing when
  // another trim holds it: a second child would make the first one
  // unreachable for cancel.
  std::optional<SlotClaim> claim();
  // Stores the started child in the claimed slot; a cancel that came while
  // it was starting kills it at once.
  void store(process::FfmpegChild child);
  // Empties the slot, releasing any handle (which stops nothing).
  void clear();
  // Lets go of a child that has ended while the trim goes on to its next
  // step; the slot stays claimed.
  void release_child();
  // Whether a cancel has come for the trim that holds the slot.
  [[nodiscard]] bool cancel_requested() const;
  // Kills the running child, or, while one is starting, has it killed as
  // soon as it is stored. Fails when no trim holds the slot.
  Status cancel();
  // Whether a trim holds the slot.
  [[nodiscard]] bool busy() const;

private:
  mutable std::mutex mutex_;
  bool reserved_ = false;
  bool cancel_requested_ = false;
  std::optional<process::FfmpegChild> child_;
};

// A trim's hold on the slot; frees it however the run ends.
class SlotClaim {
public:
  SlotClaim(SlotClaim &&other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)) {}
  SlotClaim &operator=(SlotClaim &&) = delete;
  SlotClaim(const SlotClaim &) = delete;
  SlotClaim &operator=(const SlotClaim &) = delete;
  ~SlotClaim() {
    if (slot_ != nullptr) {
      slot_->clear();
    }
  }
  [[nodiscard]] TrimProcess &slot() const { return *slot_; }

private:
  friend class TrimProcess;
  explicit SlotClaim(TrimProcess &slot) : slot_(&slot) {}
  TrimProcess *slot_;
};

} // namespace snip::media
