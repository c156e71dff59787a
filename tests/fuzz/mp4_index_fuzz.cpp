// The MP4 sample-table reader on arbitrary bytes: no crash, no read past
// what the file holds, and any answer sorted.
#include "media/keyframes/mp4.hpp"

#include <algorithm>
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
  const auto list =
      snip::media::read_mp4_keyframes(fd, static_cast<long long>(size));
  ::close(fd);
  if (list && !std::is_sorted(list->times.begin(), list->times.end())) {
    std::abort();
  }
  return 0;
}
