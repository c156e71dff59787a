#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace snip {

// Writes all of `bytes` at `offset`, retrying short writes.
Status write_at(int fd, std::string_view bytes, std::uint64_t offset);

// Copies `n` bytes from `from` in `in` to `to` in `out`: inside the kernel
// where the file system shares extents or copies on its server (offsets
// on the same place in a block share the most), else through a buffer. Told
// the bytes done as it goes, `go_on` answers false to stop; false when it
// did.
Result<bool> copy_range(int in, std::uint64_t from, int out, std::uint64_t to,
                        std::uint64_t n,
                        const std::function<bool(std::uint64_t)> &go_on);

} // namespace snip
