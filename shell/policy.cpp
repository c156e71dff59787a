/*
 * Decides whether an address or a file path from the page may be opened outside the program, by
 * scheme for addresses and by form, file name and presence on disk for paths.
 */
#include "shell/policy.hpp"

#include "media/formats.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace snip::shell {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool url_allowed(std::string_view url) {
  constexpr std::array<std::string_view, 4> kSchemes = {"http://", "https://",
                                                        "mailto:", "tel:"};
  return std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view s) {
    return url.size() > s.size() &&
           std::equal(s.begin(), s.end(), url.begin(),
                      [&](char a, char b) { return a == lower(b); });
  });
}

std::optional<std::string> clip_refusal(const std::string &path) {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) {
    return "not a whole path: " + path;
  }
  if (!media::is_video_file_name(path)) {
    return "not a video file: " + path;
  }
  // With an error_code a failed lookup gives false instead of throwing, so it ends in the same
  // refusal.
  std::error_code error;
  if (!std::filesystem::is_regular_file(p, error)) {
    return "no such file: " + path;
  }
  return std::nullopt;
}

} // namespace snip::shell
