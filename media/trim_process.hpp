#pragma once

#include "base/result.hpp"
#include "process/runner.hpp"

#include <mutex>
#include <optional>

namespace snip::media {

// The one slot that holds the running trim's child, so that a cancel can
// reach it. The lock is held only to change the slot (and, on cancel, for
// the one kill call), never while waiting.
class TrimProcess {
public:
  // Claims the slot for a trim that is about to start FFmpeg. False when
  // another trim holds it: a second child would make the first one
  // unreachable for cancel.
  bool reserve();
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

// Frees the slot however the run ends.
class SlotClaim {
public:
  explicit SlotClaim(TrimProcess &slot) : slot_(&slot) {}
  SlotClaim(const SlotClaim &) = delete;
  SlotClaim &operator=(const SlotClaim &) = delete;
  ~SlotClaim() { slot_->clear(); }

private:
  TrimProcess *slot_;
};

} // namespace snip::media
