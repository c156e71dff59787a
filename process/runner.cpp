/*
 * Runs a command to its end and collects what it printed. Command::run() spawns the child, then
 * takes its events one at a time until none are left or the time limit passes.
 */
#include "process/runner.hpp"

#include "process/child.hpp"

namespace snip::process {

Child::Child(std::shared_ptr<platform::Process> process)
    : process_(std::move(process)) {}

Child::~Child() = default;

Status Child::kill() && {
  // Empties the handle, so a Child can be killed only once.
  const auto process = std::move(process_);
  return process->kill();
}

Result<Output>
Command::run(std::optional<std::chrono::milliseconds> limit) const {
  auto spawned = spawn();
  if (!spawned) {
    return spawned.failure();
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        limit.value_or(std::chrono::milliseconds::zero());
  Output output;
  for (;;) {
    bool timed_out = false;
    auto event = limit ? spawned->events.next_until(deadline, &timed_out)
                       : spawned->events.next();
    if (timed_out) {
      (void)std::move(spawned->child).kill();
      // Drops the remaining events, returning the error only after they end.
      while (spawned->events.next()) {
      }
      // Whole seconds are shortened: 2000 gives "2 s", 1500 gives "1500 ms".
      const auto ms = limit->count();
      return Error{"no answer after " + (ms % 1000 == 0
                                             ? std::to_string(ms / 1000) + " s"
                                             : std::to_string(ms) + " ms")};
    }
    if (!event) {
      break;
    }
    if (auto *line = std::get_if<StdoutLine>(&*event)) {
      output.stdout_bytes += line->bytes;
    } else if (auto *eline = std::get_if<StderrLine>(&*event)) {
      output.stderr_bytes += eline->bytes;
    } else if (auto *exit = std::get_if<Exit>(&*event)) {
      output.exit_code = exit->code;
    }
  }
  return output;
}

} // namespace snip::process
