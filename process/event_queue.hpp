#pragma once

#include "process/events.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace snip::process {

// Holds at most one event: a producer waits until the consumer has taken
// the previous one, so a slow consumer holds the child's output back
// instead of letting it pile up in memory.
class EventQueue {
public:
  // False when the consumer has gone; the event is dropped.
  bool put(ChildEvent event) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !slot_ || abandoned_; });
    if (abandoned_) {
      return false;
    }
    slot_ = std::move(event);
    cv_.notify_all();
    return true;
  }

  // Called by the last producer after its last event.
  void finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
  }

  // The next event; nothing at the end, or when `deadline` passes first
  // (then `*timed_out` is set).
  std::optional<ChildEvent>
  take(std::optional<std::chrono::steady_clock::time_point> deadline = {},
       bool *timed_out = nullptr) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return slot_ || finished_; };
    if (!deadline) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_until(lock, *deadline, ready)) {
      *timed_out = true;
      return std::nullopt;
    }
    if (!slot_) {
      return std::nullopt;
    }
    std::optional<ChildEvent> event = std::move(slot_);
    slot_.reset();
    cv_.notify_all();
    return event;
  }

  // The waiting thread sends Exit only once both reading threads are done.
  void reader_done() {
    const std::lock_guard lock(mutex_);
    ++readers_done_;
    cv_.notify_all();
  }
  void wait_readers() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return readers_done_ == 2; });
  }

  void abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    slot_.reset();
    cv_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<ChildEvent> slot_;
  bool finished_ = false;
  bool abandoned_ = false;
  int readers_done_ = 0;
};

} // namespace snip::process
