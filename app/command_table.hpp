#pragma once

#include "app/context.hpp"
#include "app/task_runner.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace snip {

// The answer to one call: a JSON value, or an error text.
using Reply = Result<Json>;
// Called exactly once per accepted call: inline for the synchronous
// commands, on a worker thread for the asynchronous ones.
using ReplyFn = std::function<void(Reply)>;

// The page's commands, each with its name, how it runs and its handler.
class CommandTable {
public:
  CommandTable(std::shared_ptr<const AppContext> context,
               std::shared_ptr<TaskRunner> tasks)
      : context_(std::move(context)), tasks_(std::move(tasks)) {}

  static bool knows(std::string_view name);

  // Declines (false, `reply` not called) a name outside the table.
  bool dispatch(std::string_view name, Json args, ReplyFn reply) const;

  [[nodiscard]] const AppContext &context() const { return *context_; }

private:
  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<TaskRunner> tasks_;
};

} // namespace snip
