#include "shell/heaps.hpp"

#include <glib.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace snip::shell {

void bound_heaps() {
#if defined(__GLIBC__)
  // glibc gives threads heaps of their own, up to eight a core, and memory
  // freed in one stays with it: the task threads, the media server and
  // GStreamer's many threads left tens of megabytes at rest. Two heaps do,
  // for the program and its web processes, which inherit the setting
  // (unless the user chose one). Large buffers (segments, packets) stay in
  // the heaps when freed, to be reused: memory mapped afresh for each
  // cost a page fault every 4 KB, which took longer than the muxing of a
  // seek's segment. The program gives the freed memory back itself once
  // it rests (give_back_free_memory), so fixed thresholds keep glibc from
  // doing it between one buffer and the next. All set before any thread
  // starts.
  constexpr int kMegabyte = 1 << 20;
  mallopt(M_ARENA_MAX, 2);                    // NOLINT(concurrency-mt-unsafe)
  mallopt(M_MMAP_THRESHOLD, 32 * kMegabyte);  // NOLINT(concurrency-mt-unsafe)
  mallopt(M_TRIM_THRESHOLD, 128 * kMegabyte); // NOLINT(concurrency-mt-unsafe)
  g_setenv("MALLOC_ARENA_MAX", "2", FALSE);
#endif
}

} // namespace snip::shell
