#include "cli/run.hpp"

#include "app/diagnostic_log.hpp"
#include "base/executable.hpp"
#include "cli/platform.hpp"

#include <atomic>
#include <future>

namespace snip::cli {

bool is_trim(const Call &call) {
  return call.name == "trim_video" || call.name == "export_segments" ||
         call.name == "export_batch";
}

Ran run_call(Call call, const MessageSink &on_message) {
  const bool trimming = is_trim(call);
  // Before any thread starts: every thread inherits the signal mask.
  const auto stop = trimming ? StopSignals::catch_them() : nullptr;
  auto tasks = std::make_shared<TaskRunner>();
  auto context =
      make_context(current_executable(), user_data_home(),
                   [&on_message](std::uint64_t, const Json &message) {
                     return on_message(message);
                   });
  if (trimming) {
    sweep_stale_clips(*context);
  }
  const CommandTable table(context, tasks);
  std::promise<Reply> promise;
  auto answer = promise.get_future();
  table.dispatch(std::move(call), [&](Reply reply) {
    promise.set_value(std::move(reply));
    if (stop) {
      stop->answered();
    }
  });
  std::atomic<bool> stopped = false;
  if (stop) {
    // A stop before the run's task has claimed the slot stops it as soon
    // as it does.
    stop->wait([&] {
      stopped = true;
      context->trim_slot->stop_the_run();
    });
  }
  Ran ran{answer.get(), false};
  tasks->wait_idle();
  ran.stopped = stopped;
  return ran;
}

} // namespace snip::cli
