/*
 * Works out where the log lives and how a line of it looks, without touching the disk; write_log
 * joins the time and the escaped message into one line.
 */
#include "app/diagnostic_log.hpp"

#include "app/config.hpp"

#include <array>
#include <cstdio>

namespace snip {

std::string log_dir_in(const std::string &data_home) {
  return data_home + "/" + std::string(config::kAppId) + "/logs";
}

std::string log_path_in(const std::string &dir) { return dir + "/debug.log"; }

std::string format_log_time(const std::tm &local, long nanoseconds) {
  std::array<char, 32> buf{};
  // Integer division cuts: 45,999,999 nanoseconds give 45, padded to "045".
  std::snprintf(buf.data(), buf.size(), "%02d:%02d:%02d.%03ld", local.tm_hour,
                local.tm_min, local.tm_sec, nanoseconds / 1'000'000);
  return buf.data();
}

std::string one_line(std::string_view message) {
  std::string out;
  // Only a first guess at the size: each escaped line end takes two characters.
  out.reserve(message.size());
  for (const char c : message) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace snip
