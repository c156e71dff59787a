#pragma once

#include "app/context.hpp"
#include "app/task_runner.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snip {

// The answer to one call: a JSON value, or an error text.
using Reply = Result<Json>;
// Called exactly once per accepted call: inline for the synchronous
// commands, on a worker thread for the asynchronous ones.
using ReplyFn = std::function<void(Reply)>;

// One call from the page or the CLI: the command, its arguments and, for
// a command that reports as it goes, the channel its messages take.
struct Call {
  std::string name;
  Json args = Json::object();
  std::optional<std::uint64_t> channel;
};

// An operation a front end adds (the desktop's dialogs, its media URLs):
// it runs on the thread that dispatches, the main thread.
using MainOperation = std::function<void(const Json &args, ReplyFn reply)>;

// The page's commands, each with its name, how it runs and its handler.
class CommandTable {
public:
  CommandTable(std::shared_ptr<const AppContext> context,
               std::shared_ptr<TaskRunner> tasks)
      : context_(std::move(context)), tasks_(std::move(tasks)) {}

  // Whether `name` is one of the core's own commands.
  static bool knows(std::string_view name);
  // Adds a front end's operation under `name`.
  void add(std::string name, MainOperation operation);

  // Declines (false, `reply` not called) a name outside the table.
  bool dispatch(Call call, ReplyFn reply) const;

  [[nodiscard]] const AppContext &context() const { return *context_; }

private:
  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<TaskRunner> tasks_;
  std::vector<std::pair<std::string, MainOperation>> added_;
};

} // namespace snip
