/*
 * Keeps a JSON list of jobs in one file under the data folder. The load command always answers
 * with a list, while the save command passes each refusal on to its caller. Both take the path
 * from ctx.queue_file and give back its failure when there is none.
 */
#include "app/queue_store.hpp"

#include "app/args.hpp"
#include "app/config.hpp"
#include "app/read_file.hpp"
#include "app/replace_file.hpp"
#include "base/json.hpp"

namespace snip {

std::string queue_file_in(const std::string &data_home) {
  return data_home + "/" + std::string(config::kAppId) + "/queue.json";
}

Json read_queue(const std::string &file) {
  // A queue never kept, unreadable or too large is none.
  const auto text = read_small_file(file, kMaxQueueBytes, "a queue");
  Json jobs = Json::parse(text ? *text : std::string(), nullptr, false);
  if (jobs.is_discarded() || !jobs.is_array()) {
    return Json::array();
  }
  Json kept = Json::array();
  for (Json &job : jobs) {
    if (!job.is_object()) {
      continue;
    }
    // Changed only in the list handed back: the file still says "running" until the next
    // save_queue.
    if (job.value("state", "") == "running") {
      job["state"] = "stopped";
    }
    kept.push_back(std::move(job));
  }
  return kept;
}

Status save_queue(const std::string &file, const Json &jobs) {
  if (!jobs.is_array()) {
    return Error{"save_queue: \"jobs\" must be a list"};
  }
  for (const Json &job : jobs) {
    if (!job.is_object()) {
      return Error{"save_queue: each job must be an object"};
    }
  }
  const std::string text = jobs.dump();
  // The same limit as in read_queue, where a larger file would read as no queue at all. Checked
  // before replace_file, so a refused list leaves the kept one as it was.
  if (text.size() > kMaxQueueBytes) {
    return Error{"save_queue: the queue is too large to keep"};
  }
  return replace_file(file, text);
}

Reply load_queue_command(const AppContext &ctx, const Call & /*call*/) {
  if (!ctx.queue_file) {
    return ctx.queue_file.failure();
  }
  return Json{{"jobs", read_queue(*ctx.queue_file)}};
}

Reply save_queue_command(const AppContext &ctx, const Call &call) {
  if (!ctx.queue_file) {
    return ctx.queue_file.failure();
  }
  auto jobs = ArgReader("save_queue", call.args).array("jobs");
  if (!jobs) {
    return jobs.failure();
  }
  if (auto saved = save_queue(*ctx.queue_file, **jobs); !saved) {
    return saved.failure();
  }
  return Json(nullptr);
}

} // namespace snip
