#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace snip::shell {

// What to answer for a Range header against a file of `size` bytes.
struct ByteRange {
  enum class Kind { Whole, Partial, Unsatisfiable, Malformed };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0; // inclusive
  std::uint64_t last = 0;  // inclusive; meaningful for Whole and Partial
};

// `header` is the Range value, or nothing when the request has none. One
// byte range is served ("bytes=a-b", "bytes=a-", "bytes=-n"); a list of
// ranges is not, and answers Unsatisfiable.
ByteRange parse_range(std::optional<std::string_view> header,
                      std::uint64_t size);

} // namespace snip::shell
