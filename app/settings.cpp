/*
 * Loads and saves one JSON object of settings, with the same size limit both ways so that what is
 * saved can be read back. Reading falls back to an empty object, while saving reports an error and
 * leaves the old file alone if the new value is refused.
 */
#include "app/settings.hpp"

#include "app/config.hpp"
#include "app/replace_file.hpp"
#include "base/json.hpp"

#include <fstream>

namespace snip {

std::string settings_file_in(const std::string &data_home) {
  return data_home + "/" + std::string(config::kAppId) + "/settings.json";
}

Json read_settings(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  // One byte past the limit tells a file too long to be ours.
  for (char c = 0; text.size() <= kMaxSettingsBytes && in.get(c);) {
    text.push_back(c);
  }
  if (text.size() > kMaxSettingsBytes) {
    return Json::object();
  }
  // The parse does not throw: a missing or empty file gives a discarded value, which the next line
  // turns into an empty object.
  Json settings = Json::parse(text, nullptr, false);
  return settings.is_object() ? settings : Json::object();
}

Status save_settings(const std::string &file, const Json &settings) {
  if (!settings.is_object()) {
    return Error{"Settings must be a JSON object"};
  }
  const std::string text = settings.dump();
  if (text.size() > kMaxSettingsBytes) {
    return Error{"Settings are limited to " +
                 std::to_string(kMaxSettingsBytes) + " bytes"};
  }
  return replace_file(file, text);
}

} // namespace snip
