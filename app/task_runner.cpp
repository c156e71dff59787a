#include "app/task_runner.hpp"

#include <thread>

namespace snip {

void TaskRunner::spawn(std::function<void()> task) {
  {
    const std::lock_guard lock(state_->mutex);
    ++state_->active;
  }
  // The thread holds the state, so the runner may go away before the task.
  std::thread([state = state_, task = std::move(task)] {
    task();
    const std::lock_guard lock(state->mutex);
    if (--state->active == 0) {
      state->idle.notify_all();
    }
  }).detach();
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->active == 0; });
}

std::size_t TaskRunner::active() const {
  const std::lock_guard lock(state_->mutex);
  return state_->active;
}

} // namespace snip
