/*
 * Parses a Range header into inclusive first and last offsets that stay within the file. Syntax is
 * judged before size, except that a zero suffix and a list of ranges answer Unsatisfiable.
 */
#include "shell/http_range.hpp"

#include <charconv>

namespace snip::shell {

namespace {

// Takes digits only, to the very end: "12x", "+5" and a value too large for 64 bits all give
// nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

} // namespace

ByteRange parse_range(std::optional<std::string_view> header,
                      std::uint64_t size) {
  using Kind = ByteRange::Kind;
  // An empty file has no last byte; the test keeps 0 - 1 from wrapping to the largest number.
  const ByteRange whole{Kind::Whole, 0, size == 0 ? 0 : size - 1};
  if (!header) {
    return whole;
  }
  std::string_view spec = trim_spaces(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (!spec.starts_with(kUnit)) {
    return {Kind::Malformed};
  }
  spec = trim_spaces(spec.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) {
    return {Kind::Unsatisfiable};
  }
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) {
    return {Kind::Malformed};
  }
  const std::string_view a = trim_spaces(spec.substr(0, dash));
  const std::string_view b = trim_spaces(spec.substr(dash + 1));
  if (a.empty()) { // suffix: the last n bytes
    const auto n = number(b);
    if (!n) {
      return {Kind::Malformed};
    }
    if (*n == 0 || size == 0) {
      return {Kind::Unsatisfiable};
    }
    // With size 1000, "-200" gives 800 to 999, and "-5000" is cut to the whole file, 0 to 999.
    const std::uint64_t take = *n < size ? *n : size;
    return {Kind::Partial, size - take, size - 1};
  }
  const auto first = number(a);
  if (!first) {
    return {Kind::Malformed};
  }
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    const auto l = number(b);
    // An end before the start is Malformed whatever the size.
    if (!l || *l < *first) {
      return {Kind::Malformed};
    }
    // An end past the file is cut back: "900-5000" of 1000 bytes gives 900 to 999.
    if (*l < last) {
      last = *l;
    }
  }
  // Also catches each start offset on an empty file.
  if (*first >= size) {
    return {Kind::Unsatisfiable};
  }
  return {Kind::Partial, *first, last};
}

} // namespace snip::shell
