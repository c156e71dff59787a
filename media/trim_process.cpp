/*
 * Guards one trim slot with a mutex: a reservation admits one trim, its child is stored for
 * another thread to kill, and clearing frees both.
 */
#include "media/trim_process.hpp"

namespace snip::media {

bool TrimProcess::reserve() {
  const std::lock_guard lock(mutex_);
  if (reserved_) {
    return false;
  }
  reserved_ = true;
  return true;
}

void TrimProcess::store(process::FfmpegChild child) {
  const std::lock_guard lock(mutex_);
  child_ = std::move(child);
}

void TrimProcess::clear() {
  // Declared outside the locked block, so the child handle is destroyed only after the mutex is
  // released.
  std::optional<process::FfmpegChild> released;
  {
    const std::lock_guard lock(mutex_);
    released = std::move(child_);
    child_.reset();
    reserved_ = false;
  }
}

Status TrimProcess::cancel() {
  const std::lock_guard lock(mutex_);
  if (!child_) {
    return Error{"No trim process running"};
  }
  process::FfmpegChild child = std::move(*child_);
  child_.reset();
  auto killed = std::move(child).kill();
  if (!killed) {
    return Error{"Failed to kill process: " + killed.error()};
  }
  return ok_status();
}

} // namespace snip::media
