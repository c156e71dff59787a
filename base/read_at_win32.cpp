/*
 * Reads a block at a given offset through the Windows handle behind a C runtime descriptor,
 * looping until `n` bytes or the end of the file.
 */
#include "base/read_at.hpp"

#include "base/text_win32.hpp"

#include <io.h>
#include <windows.h>

namespace snip {

Result<std::size_t> read_at(int fd, void *buf, std::size_t n,
                            long long offset) {
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  auto *out = static_cast<unsigned char *>(buf);
  std::size_t got = 0;
  while (got < n) {
    // The offset goes with each read; the descriptor's own position is
    // left alone, as pread does.
    OVERLAPPED at{};
    const auto where = static_cast<unsigned long long>(offset) + got;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFULL);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    // ReadFile() takes a 32-bit count, so larger requests go in pieces of at most 1 GiB.
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(n - got, 1U << 30));
    DWORD r = 0;
    if (ReadFile(h, out + got, want, &r, &at) == 0) {
      // With an OVERLAPPED offset, a read at the end may fail with this code instead of returning
      // zero bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      return Error{windows_error_text(GetLastError())};
    }
    if (r == 0) {
      break;
    }
    got += r;
  }
  return got;
}

} // namespace snip
