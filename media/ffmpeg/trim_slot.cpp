/*
 * Keeps the single trim slot: who has claimed it, the child running in it and whether a cancel was
 * asked, all under one mutex. A run goes through claim(), store(), end_child() and clear(), while
 * cancel() may come at any point between. A cancel that finds no child yet is kept as a flag,
 * which store() acts on by killing the child it is handed.
 */
#include "media/trim.hpp"

namespace snip::media {

namespace {

Status kill(process::Child child) {
  auto killed = std::move(child).kill();
  if (!killed) {
    return Error{"Failed to kill process: " + killed.error()};
  }
  return ok_status();
}

} // namespace

std::optional<SlotClaim> TrimProcess::claim() {
  {
    const std::lock_guard lock(mutex_);
    if (reserved_) {
      return std::nullopt;
    }
    reserved_ = true;
    // Uses up a stop asked for while the slot was free: this claim starts out cancelled, the next
    // one does not.
    cancel_requested_ = std::exchange(stop_next_, false);
    settled_ = false;
    batch_ = false;
  }
  told();
  return SlotClaim(*this);
}

void TrimProcess::store(process::Child child) {
  const std::lock_guard lock(mutex_);
  if (cancel_requested_) {
    // Nobody is left to hear of a failed kill; the run reports the end.
    (void)kill(std::move(child));
    return;
  }
  child_ = std::move(child);
}

void TrimProcess::clear() {
  std::optional<process::Child> released;
  {
    const std::lock_guard lock(mutex_);
    released = std::move(child_);
    // Moving from an optional leaves it engaged, so without the reset cancel() would still see a
    // child.
    child_.reset();
    reserved_ = false;
    cancel_requested_ = false;
    settled_ = false;
    batch_ = false;
  }
  told();
}

bool TrimProcess::end_child() {
  // Declared before the lock, so the child is destroyed only after the mutex is released.
  std::optional<process::Child> released;
  const std::lock_guard lock(mutex_);
  released = std::move(child_);
  child_.reset();
  return cancel_requested_;
}

bool TrimProcess::settle() {
  const std::lock_guard lock(mutex_);
  settled_ = !cancel_requested_ && !batch_;
  return !cancel_requested_;
}

void TrimProcess::keep_taking_cancels(bool on) {
  const std::lock_guard lock(mutex_);
  batch_ = on;
}

bool TrimProcess::cancel_requested() const {
  const std::lock_guard lock(mutex_);
  return cancel_requested_;
}

Status TrimProcess::cancel() {
  const std::lock_guard lock(mutex_);
  if (child_) {
    process::Child child = std::move(*child_);
    child_.reset();
    // Set before the kill is tried, so the run counts as cancelled even if the kill fails.
    cancel_requested_ = true;
    return kill(std::move(child));
  }
  if (reserved_ && !cancel_requested_ && !settled_) {
    cancel_requested_ = true;
    return ok_status();
  }
  return Error{"No trim process running"};
}

void TrimProcess::stop_the_run() {
  {
    const std::lock_guard lock(mutex_);
    if (!reserved_) {
      stop_next_ = true;
      return;
    }
  }
  // A run holds it: stopped as a cancel stops it (refused only once it has
  // kept its clip, which is then the answer).
  (void)cancel();
}

bool TrimProcess::busy() const {
  const std::lock_guard lock(mutex_);
  return reserved_;
}

void TrimProcess::watch(std::function<void()> fn) {
  const std::lock_guard lock(mutex_);
  watch_ = std::move(fn);
}

void TrimProcess::told() const {
  // Called on a copy outside the lock, so the watcher may itself call busy() or watch().
  std::function<void()> fn;
  {
    const std::lock_guard lock(mutex_);
    fn = watch_;
  }
  if (fn) {
    fn();
  }
}

} // namespace snip::media
