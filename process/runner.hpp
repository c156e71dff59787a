#pragma once

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "process/events.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace snip::process {

namespace platform {
class Process;
}

struct FfmpegOutput {
  std::optional<std::int32_t> exit_code;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

class EventQueue;

// Receiving end of a child's events. Taking events to the end of the stream
// is the normal use; dropping it early stops delivery (the reading threads
// keep draining the pipes) and waits for the child's threads to finish.
class FfmpegEvents {
public:
  FfmpegEvents(std::shared_ptr<EventQueue> queue,
               std::vector<std::thread> threads);
  FfmpegEvents(FfmpegEvents &&) noexcept;
  FfmpegEvents &operator=(FfmpegEvents &&) = delete;
  FfmpegEvents(const FfmpegEvents &) = delete;
  FfmpegEvents &operator=(const FfmpegEvents &) = delete;
  ~FfmpegEvents();

  // The next event, or nothing at the end of the stream.
  std::optional<FfmpegEvent> next();
  // The same, but nothing once `deadline` passes (`*timed_out` tells).
  std::optional<FfmpegEvent>
  next_until(std::chrono::steady_clock::time_point deadline, bool *timed_out);

private:
  void join_all();

  std::shared_ptr<EventQueue> queue_;
  std::vector<std::thread> threads_;
};

// Handle of a spawned child. Releasing it never stops the process; only
// kill() does (or the end of the program, which takes the child with it).
class FfmpegChild {
public:
  explicit FfmpegChild(std::shared_ptr<platform::Process> process);
  FfmpegChild(FfmpegChild &&) noexcept = default;
  FfmpegChild &operator=(FfmpegChild &&) noexcept = default;
  FfmpegChild(const FfmpegChild &) = delete;
  FfmpegChild &operator=(const FfmpegChild &) = delete;
  ~FfmpegChild();

  // Consumes the handle. A child that has already ended counts as killed.
  Status kill() &&;

private:
  std::shared_ptr<platform::Process> process_;
};

struct Spawned {
  FfmpegChild child;
  FfmpegEvents events;
};

// A prepared command line: the program and its arguments, each passed as
// exactly one argument, with no shell involved.
class FfmpegCommand {
public:
  explicit FfmpegCommand(std::string program) : program_(std::move(program)) {}

  FfmpegCommand &arg(std::string a) {
    args_.push_back(std::move(a));
    return *this;
  }
  FfmpegCommand &args(const std::vector<std::string> &as) {
    args_.insert(args_.end(), as.begin(), as.end());
    return *this;
  }

  [[nodiscard]] const std::string &program() const { return program_; }
  [[nodiscard]] const std::vector<std::string> &arguments() const {
    return args_;
  }

  [[nodiscard]] Result<Spawned> spawn() const;
  // Waits for the end; every line is collected followed by one more "\n".
  // A child still running after `limit` is killed and the run fails.
  [[nodiscard]] Result<FfmpegOutput>
  run(std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

private:
  std::string program_;
  std::vector<std::string> args_;
};

} // namespace snip::process
