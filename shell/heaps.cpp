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
  // (unless the user chose one). And a fixed threshold keeps large
  // buffers (segments, probes) mapped on their own and given back when
  // freed, where glibc's moving one kept them in the heap. Both are set
  // before any thread starts.
  mallopt(M_ARENA_MAX, 2);               // NOLINT(concurrency-mt-unsafe)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024); // NOLINT(concurrency-mt-unsafe)
  g_setenv("MALLOC_ARENA_MAX", "2", FALSE);
#endif
}

} // namespace snip::shell
