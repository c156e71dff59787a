#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace snip {

// Work the user waits on (a preview answer) holds this while it runs;
// background work that would compete with it for the disk and the
// processors (the keyframe pass) waits at its pause points until none does.
class Foreground {
public:
  class Hold {
  public:
    explicit Hold(Foreground &f) : f_(&f) {
      const std::lock_guard lock(f_->mutex_);
      ++f_->holds_;
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    ~Hold() {
      {
        const std::lock_guard lock(f_->mutex_);
        --f_->holds_;
      }
      f_->idle_.notify_all();
    }

  private:
    Foreground *f_;
  };

  // Returns once nothing holds it, or after `longest`, so that work held
  // back again and again still goes on.
  void wait_idle(std::chrono::milliseconds longest) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, longest, [this] { return holds_ == 0; });
  }

private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int holds_ = 0;
};

} // namespace snip
