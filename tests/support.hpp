#pragma once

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
// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &dir);

// Resources that must come back to their count after a run.
struct ProcessResources {
  std::size_t fds = 0;
  std::size_t threads = 0;
  static ProcessResources now();
};
// Waits (bounded) until no more fds or threads are open than before.
bool resources_back_to(const ProcessResources &before);
// True when this process has no child, running or zombie.
bool no_children();

std::string ffmpeg_path();

} // namespace snip::test
