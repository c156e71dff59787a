#pragma once

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "process/events.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace snip::process {

namespace platform {
class Process;
}

struct Output {
  std::optional<std::int32_t> exit_code;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Receiving end of a child's events, read on the thread that spawned it.
// Taking events to the end of the stream is the normal use; dropping it
// early reads on to the child's end, dropping the rest.
class ChildEvents {
public:
  // The platform's reading state.
  struct State;
  explicit ChildEvents(std::unique_ptr<State> state);
  ChildEvents(ChildEvents &&) noexcept;
  ChildEvents &operator=(ChildEvents &&) = delete;
  ChildEvents(const ChildEvents &) = delete;
  ChildEvents &operator=(const ChildEvents &) = delete;
  ~ChildEvents();

  // The next event, or nothing at the end of the stream.
  std::optional<ChildEvent> next();
  // The same, but nothing once `deadline` passes (`*timed_out` tells).
  std::optional<ChildEvent>
  next_until(std::chrono::steady_clock::time_point deadline, bool *timed_out);

private:
  std::unique_ptr<State> state_;
};

// Handle of a spawned child. Releasing it never stops the process; only
// kill() does (or the end of the program, which takes the child with it).
class Child {
public:
  explicit Child(std::shared_ptr<platform::Process> process);
  Child(Child &&) noexcept = default;
  Child &operator=(Child &&) noexcept = default;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child();

  // Consumes the handle. A child that has already ended counts as killed.
  Status kill() &&;

private:
  std::shared_ptr<platform::Process> process_;
};

struct Spawned {
  Child child;
  ChildEvents events;
};

// A prepared command line: the program and its arguments, each passed as
// exactly one argument, with no shell involved.
class Command {
public:
  explicit Command(std::string program) : program_(std::move(program)) {}

  Command &arg(std::string a) {
    args_.push_back(std::move(a));
    return *this;
  }
  Command &args(const std::vector<std::string> &as) {
    args_.insert(args_.end(), as.begin(), as.end());
    return *this;
  }

  [[nodiscard]] const std::string &program() const { return program_; }
  [[nodiscard]] const std::vector<std::string> &arguments() const {
    return args_;
  }

  [[nodiscard]] Result<Spawned> spawn() const;
  // Waits for the end, collecting both streams as the child wrote them. A
  // child still running after `limit` is killed and the run fails.
  [[nodiscard]] Result<Output>
  run(std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

private:
  std::string program_;
  std::vector<std::string> args_;
};

} // namespace snip::process
