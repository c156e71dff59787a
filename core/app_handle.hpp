#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace snip {

// What the program offers its commands: where it runs from, the per-user
// folders, and the way to the page's message channels. Every front end (the
// desktop shell, the CLI, the tests) fills one in; it is shared read-only.
struct AppServices {
  // Full path of the running executable (ffmpeg lies beside it).
  std::function<Result<std::string>()> executable_path;
  // The per-user local application-data folder.
  std::function<Result<std::string>()> local_data_dir;
  // Sends one message text on a channel; false when it cannot be delivered.
  std::function<bool(std::uint64_t channel, const std::string &json)>
      send_on_channel;
};

// Cheap to copy, valid for the whole run.
class AppHandle {
public:
  explicit AppHandle(std::shared_ptr<const AppServices> services)
      : services_(std::move(services)) {}

  [[nodiscard]] const AppServices &services() const { return *services_; }

private:
  std::shared_ptr<const AppServices> services_;
};

} // namespace snip
