#pragma once

#include "app/context.hpp"
#include "support.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace snip::test {

// Collects channel messages in the order sent.
struct ChannelLog {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> snapshot() {
    const std::lock_guard lock(mutex);
    return messages;
  }
};

// A context for a program that seems to live at `exe` (so ffmpeg is looked
// for beside it) and whose per-user data folder is `data_home`.
std::shared_ptr<const AppContext>
context_for(const std::string &exe,
            const std::string &data_home = "/nonexistent",
            ChannelLog *channel = nullptr);

// A folder holding the scripted fake child under the name "ffmpeg"; the
// context runs it.
struct FakeFfmpeg {
  TempDir dir;
  ChannelLog channel;
  std::shared_ptr<const AppContext> ctx;
  explicit FakeFfmpeg(const std::string &script);
  [[nodiscard]] std::string ffmpeg() const { return dir / "ffmpeg"; }
  [[nodiscard]] std::vector<std::string> args() const; // as ffmpeg saw them
  [[nodiscard]] bool ran() const;
};

// The context that runs the real ffmpeg linked into the build folder.
std::shared_ptr<const AppContext> real_context(ChannelLog *channel = nullptr);

} // namespace snip::test
