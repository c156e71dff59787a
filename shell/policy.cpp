/*
 * Decides by the scheme alone, ignoring letter case, whether an address may be opened.
 */
#include "shell/policy.hpp"

#include <algorithm>
#include <array>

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
    // Something must follow the scheme: "tel:" alone is refused, "TEL:1" passes. The size test
    // also keeps std::equal inside `url`.
    return url.size() > s.size() &&
           std::equal(s.begin(), s.end(), url.begin(),
                      [&](char a, char b) { return a == lower(b); });
  });
}

} // namespace snip::shell
