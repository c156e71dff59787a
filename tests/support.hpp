#pragma once

#include "core/app_handle.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace snip::test {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
  TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir();
  [[nodiscard]] const std::string &path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string &name) const {
    return path_ + "/" + name;
  }

private:
  std::string path_;
};

void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);

// Collects channel messages in the order sent.
struct ChannelLog {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> snapshot() {
    const std::lock_guard lock(mutex);
    return messages;
  }
};

// An app whose executable seems to live at `exe` (so ffmpeg is looked for
// beside it) and whose local data folder is `data_dir`.
AppHandle make_app(const std::string &exe,
                   const std::string &data_dir = "/nonexistent",
                   ChannelLog *channel = nullptr);

// A folder holding the scripted fake child under the name "ffmpeg"; the
// returned app runs it.
struct FakeFfmpeg {
  TempDir dir;
  ChannelLog channel;
  AppHandle app;
  explicit FakeFfmpeg(const std::string &script);
  [[nodiscard]] std::vector<std::string> args() const; // as ffmpeg saw them
  [[nodiscard]] bool ran() const;
};

// The app that runs the real ffmpeg linked into the build folder.
AppHandle real_app(ChannelLog *channel = nullptr);

// Resources that must come back to their count after a run.
struct ProcessResources {
  std::size_t fds = 0;
  std::size_t threads = 0;
  static ProcessResources now();
};
// Waits (bounded) for detached task threads to finish, then compares.
bool resources_back_to(const ProcessResources &before);
// True when this process has no child, running or zombie.
bool no_children();

std::string ffmpeg_path();

} // namespace snip::test
