#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace snip {

// Runs asynchronous commands, one thread per task. Tasks are never joined
// at exit: the program ends without waiting for them, and a child they
// started dies with the program (its parent-death signal).
class TaskRunner {
public:
  TaskRunner() : state_(std::make_shared<State>()) {}

  void spawn(std::function<void()> task);
  // Blocks until no task runs (tests and the CLI use it before they end).
  void wait_idle();
  [[nodiscard]] std::size_t active() const;

private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::size_t active = 0;
  };
  std::shared_ptr<State> state_;
};

} // namespace snip
