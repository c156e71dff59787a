/*
 * Keeps a short list of paths as a JSON array, newest first. Paths are turned to their wire form
 * for the file and back when read, so callers see only native ones. Adding reads the file,
 * reorders the list and writes it whole again.
 */
#include "app/recent_files.hpp"

#include "app/config.hpp"
#include "app/read_file.hpp"
#include "app/replace_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace snip {

namespace {

// Ten paths in the wire form; more than this is not a file of ours.
constexpr std::size_t kMaxRecentBytes = std::size_t{64} * 1024;

} // namespace

std::string recent_files_in(const std::string &data_home) {
  return data_home + "/" + std::string(config::kAppId) + "/recent.json";
}

std::vector<std::string> read_recent(const std::string &file) {
  auto text = read_small_file(file, kMaxRecentBytes, "a list of recent videos");
  if (!text) {
    return {};
  }
  const Json kept = Json::parse(*text, nullptr, false);
  std::vector<std::string> paths;
  if (!kept.is_array()) {
    return paths;
  }
  for (const Json &p : kept) {
    // Entries that are not strings are skipped without using up a place.
    if (p.is_string() && paths.size() < kRecentFiles) {
      paths.push_back(text::from_wire(p.get<std::string>()));
    }
  }
  return paths;
}

Result<std::vector<std::string>> add_recent(const std::string &file,
                                            const std::string &path) {
  std::vector<std::string> paths = read_recent(file);
  // Erased before it is inserted, so a path already fourth of ten moves to the front and the count
  // stays ten; a new one makes eleven and the last is dropped.
  std::erase(paths, path);
  paths.insert(paths.begin(), path);
  if (paths.size() > kRecentFiles) {
    paths.resize(kRecentFiles);
  }
  Json kept = Json::array();
  for (const std::string &p : paths) {
    kept.push_back(text::to_wire(p));
  }
  if (auto saved = replace_file(file, kept.dump()); !saved) {
    return saved.failure();
  }
  return paths;
}

} // namespace snip
