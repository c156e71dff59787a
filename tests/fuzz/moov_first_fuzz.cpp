// Moving an MP4's index before its media, on arbitrary bytes: no crash, and
// any view is the file's size in pieces that follow each other and read
// only bytes the file holds.
#include "server/moov_first.hpp"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const int fd = memfd_create("mp4", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const auto view = snip::server::moov_first(fd, size);
  ::close(fd);
  if (!view) {
    return 0;
  }
  std::uint64_t at = 0;
  for (const auto &p : view->pieces) {
    const bool inside = p.made ? p.made->size() == p.length
                               : p.from <= size && p.length <= size - p.from;
    if (p.at != at || !inside) {
      std::abort();
    }
    at += p.length;
  }
  if (at != size || view->size != size) {
    std::abort();
  }
  return 0;
}
