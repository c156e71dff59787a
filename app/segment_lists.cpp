/*
 * Stores one JSON file for each input path, holding the path, the file's size and modification
 * time, and its segments. remember_segments writes that record through replace_file;
 * recall_segments returns the segments only if all three still match. Both find the record through
 * list_file, so a change to its hash or name format would orphan the lists already kept.
 */
#include "app/segment_lists.hpp"

#include "app/config.hpp"
#include "app/replace_file.hpp"
#include "base/file_status.hpp"
#include "base/json.hpp"
#include "media/segments.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace snip {

namespace {

// A list file's size limit: thousands of segments, never a whole disk.
constexpr std::size_t kMaxListBytes = std::size_t{4} * 1024 * 1024;

// One file a path: its name is the path's FNV-1a hash, the path itself
// inside, so a collision is told apart.
std::string list_file(const std::string &folder, const std::string &input) {
  // The product wraps at 64 bits, as the hash intends. The result is printed as 16 hex digits, so
  // the name with ".json" takes 21 characters and fits the buffer.
  std::uint64_t h = 14695981039346656037ULL;
  for (const unsigned char c : input) {
    h = (h ^ c) * 1099511628211ULL;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.json",
                static_cast<unsigned long long>(h));
  return folder + "/" + name;
}

} // namespace

std::string segment_lists_in(const std::string &data_home) {
  return data_home + "/" + std::string(config::kAppId) + "/segments";
}

Json recall_segments(const std::string &folder, const std::string &input) {
  auto status = file_status(input);
  if (!status) {
    return nullptr;
  }
  std::ifstream in(list_file(folder, input), std::ios::binary);
  std::string text;
  for (char c = 0; text.size() <= kMaxListBytes && in.get(c);) {
    text.push_back(c);
  }
  // With exceptions off, bad or empty text gives a discarded value, which is not an object. A
  // missing list file therefore ends in null as well.
  const Json kept = Json::parse(text, nullptr, false);
  // is_object must be tested before the value calls, which throw on anything else. A missing size
  // reads as -1, which matches no real file.
  if (text.size() > kMaxListBytes || !kept.is_object() ||
      kept.value("path", "") != input ||
      kept.value("size", -1LL) != status->size ||
      kept.value("modified_ns", -1LL) != status->modified_ns) {
    return nullptr;
  }
  // What a damaged or foreign file holds never reaches the page.
  auto segments = media::segments_from_json(kept.value("segments", Json()));
  if (!segments || segments->empty()) {
    return nullptr;
  }
  return media::to_json(*segments);
}

Status remember_segments(const std::string &folder, const std::string &input,
                         const Json &segments) {
  auto list = media::segments_from_json(segments);
  if (!list) {
    return list.failure();
  }
  const std::string file = list_file(folder, input);
  // This comes before the status check, so a list can be forgotten even when its input file no
  // longer exists.
  if (list->empty()) {
    std::remove(file.c_str());
    return ok_status();
  }
  auto status = file_status(input);
  if (!status) {
    return status.failure();
  }
  // to_json wraps the array in an object; at("segments") takes it out again, so that it is not
  // nested twice.
  const Json kept{{"path", input},
                  {"size", status->size},
                  {"modified_ns", status->modified_ns},
                  {"segments", media::to_json(*list).at("segments")}};
  const std::string text = kept.dump();
  // recall_segments has the same limit, so a longer record would be written but never read back.
  if (text.size() > kMaxListBytes) {
    return Error{"The segment list is too long to keep"};
  }
  return replace_file(file, text);
}

} // namespace snip
