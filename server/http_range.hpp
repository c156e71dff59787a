#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace snip::server {

// What to answer for a Range header against a file of `size` bytes.
struct ByteRange {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0; // inclusive
  std::uint64_t last = 0;  // inclusive; meaningful for Whole and Partial
};

// `header` is the Range value, or nothing when the request has none. It is
// read by libsoup. One byte range is served; a header that cannot be read
// or that asks for several ranges is ignored, and the whole file is the
// answer (RFC 9110, 14.2).
ByteRange parse_range(std::optional<std::string_view> header,
                      std::uint64_t size);

} // namespace snip::server
