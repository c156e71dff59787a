#include "app/keyframe_cache.hpp"

#include "base/file_status.hpp"

namespace snip {

std::optional<KeyframeCache::Key>
KeyframeCache::key_of(const std::string &path) {
  const auto st = file_status(path);
  if (!st) {
    return std::nullopt;
  }
  return Key{path, st->size, st->modified_ns};
}

std::optional<std::vector<double>>
KeyframeCache::find(const std::string &path) {
  const auto key = key_of(path);
  if (!key) {
    return std::nullopt;
  }
  const std::lock_guard lock(mutex_);
  const auto it = lists_.find(*key);
  if (it == lists_.end()) {
    return std::nullopt;
  }
  return it->second;
}

void KeyframeCache::keep(const std::string &path,
                         const std::vector<double> &times) {
  // Keyed by what the file was before it was read would miss a change
  // made meanwhile; after is as good, as the next find compares again.
  const auto key = key_of(path);
  if (!key) {
    return;
  }
  const std::lock_guard lock(mutex_);
  lists_[*key] = times;
}

} // namespace snip
