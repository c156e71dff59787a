#pragma once

#include "media/nal/bits.hpp"

#include <cstddef>
#include <cstdint>

// Bits of an MPEG-4 Part 2 header, most significant first.
namespace snip::media::mpeg4 {

using BitReader = bits::Reader;
using BitWriter = bits::Writer;

// Where the next start code 00 00 01 `code` (any code when `code` is
// negative) begins at or after `from`; `size` when there is none.
inline std::size_t find_start(const std::uint8_t *data, std::size_t size,
                              std::size_t from, int code = -1) {
  for (std::size_t i = from; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
        (code < 0 || data[i + 3] == code)) {
      return i;
    }
  }
  return size;
}

} // namespace snip::media::mpeg4
