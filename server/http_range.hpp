#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace snip::server {

// What to answer for a Range header against a file of `size` bytes.
struct ByteRange {
  enum class Kind { Whole, Partial, Unsatisfiable, Malformed };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0; // inclusive
  std::uint64_t last = 0;  // inclusive; meaningful for Whole and Partial
};

// `header` is the Range value, or nothing when the request has none. It is
// read by libsoup; one byte range is served, a list of ranges is not and
// answers Unsatisfiable, and a header libsoup cannot read is Malformed.
ByteRange parse_range(std::optional<std::string_view> header,
                      std::uint64_t size);

} // namespace snip::server
