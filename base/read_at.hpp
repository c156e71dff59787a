#pragma once

#include "base/result.hpp"

#include <cstddef>

namespace snip {

// Reads up to `n` bytes at `offset`, retrying short reads and
// interruptions; fewer only at the end of the file. The error names the
// OS's reason.
Result<std::size_t> read_at(int fd, void *buf, std::size_t n, long long offset);

} // namespace snip
