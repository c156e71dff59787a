/*
 * Reads a block at a given offset with pread(), which leaves the descriptor's own position alone.
 */
#include "base/read_at.hpp"

#include "base/os_error.hpp"

#include <cerrno>
#include <unistd.h>

namespace snip {

Result<std::size_t> read_at(int fd, void *buf, std::size_t n,
                            long long offset) {
  auto *out = static_cast<unsigned char *>(buf);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(fd, out + got, n - got,
                static_cast<off_t>(offset) + static_cast<off_t>(got));
    // A signal came before any byte was read, so the same range is asked for again.
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0) {
      return Error{os_error_text(errno)};
    }
    if (r == 0) {
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

} // namespace snip
