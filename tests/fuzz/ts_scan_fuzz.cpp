// The transport-stream keyframe scanner on arbitrary bytes, for the first
// video PID FFmpeg gives its own files (0x100), both codecs.
#include "media/keyframes/ts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const int fd = memfd_create("ts", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  for (const auto codec :
       {snip::media::nal::Codec::H264, snip::media::nal::Codec::Hevc}) {
    const auto list = snip::media::scan_ts_keyframes(
        fd, static_cast<long long>(size), 0x100, codec, 0.0, nullptr);
    if (list && !std::is_sorted(list->times.begin(), list->times.end())) {
      std::abort();
    }
  }
  ::close(fd);
  return 0;
}
