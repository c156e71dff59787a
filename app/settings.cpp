#include "app/settings.hpp"

#include "app/config.hpp"
#include "base/json.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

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
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(file).parent_path(), ec);
  // Written beside and renamed over, so a crash never leaves half a file.
  const std::string next = file + ".new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      return Error{"Cannot write " + next};
    }
  }
  fs::rename(next, file, ec);
  if (ec) {
    return Error{"Cannot write " + file + ": " + ec.message()};
  }
  return ok_status();
}

} // namespace snip
