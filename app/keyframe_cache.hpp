#pragma once

#include "media/keyframes.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace snip {

// Keyframe lists read in this run, by path and the file's size and
// modification time: a file that changes is read again. Damaged files are
// not kept, so the error is told each time.
class KeyframeCache {
public:
  std::optional<std::vector<double>> find(const std::string &path);
  void keep(const std::string &path, const std::vector<double> &times);

private:
  // Path, size and modification time.
  using Key = std::tuple<std::string, long long, long long>;
  static std::optional<Key> key_of(const std::string &path);

  std::mutex mutex_;
  std::map<Key, std::vector<double>> lists_;
};

} // namespace snip
