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

// The page's commands and the front end's operations in one registry, each
// with its name, how it runs and its handler.
class CommandTable {
public:
  CommandTable(std::shared_ptr<const AppContext> context,
               std::shared_ptr<TaskRunner> tasks);

  // Whether `name` is one of the core's own commands.
  static bool knows(std::string_view name);
  // Adds a front end's operation under `name`, run on the dispatching
  // thread; refused where the name is taken (the first would shadow it).
  [[nodiscard]] Status add(std::string name, MainOperation operation);

  // Declines (false, `reply` not called) a name outside the table.
  bool dispatch(Call call, ReplyFn reply) const;

  [[nodiscard]] const AppContext &context() const { return *context_; }

  // Synchronous commands answer on the caller's thread; asynchronous ones
  // run as a task of their own; a trim claims the slot first; a front
  // end's operation runs on the caller's thread.
  enum class Kind { Sync, Async, Trim, Main };
  struct Entry {
    std::string name;
    Kind kind;
    Reply (*run)(const AppContext &, const Call &) = nullptr;
    Reply (*run_trim)(const AppContext &, const Call &,
                      media::SlotClaim) = nullptr;
    MainOperation operation;
  };

private:
  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<TaskRunner> tasks_;
  std::vector<Entry> entries_;
};

} // namespace snip
