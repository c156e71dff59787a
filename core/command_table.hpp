#pragma once

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/task_runner.hpp"
#include "media/trim_process.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace snip {

// The answer to one call: a JSON value, or an error text.
using Reply = Result<Json>;
// Called exactly once per accepted call: inline for the synchronous
// commands, on a worker thread for the asynchronous ones.
using ReplyFn = std::function<void(Reply)>;

// The page's five commands.
class CommandTable {
public:
  CommandTable(AppHandle app, std::shared_ptr<media::TrimProcess> state,
               std::shared_ptr<TaskRunner> tasks)
      : app_(std::move(app)), state_(std::move(state)),
        tasks_(std::move(tasks)) {}

  static bool knows(std::string_view name);

  // Declines (false, `reply` not called) a name outside the table.
  bool dispatch(std::string_view name, Json args, ReplyFn reply) const;

private:
  AppHandle app_;
  std::shared_ptr<media::TrimProcess> state_;
  std::shared_ptr<TaskRunner> tasks_;
};

} // namespace snip
