#include "base/free_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace snip {

void give_back_free_memory() {
#if defined(__GLIBC__)
  // Also the free pages inside each heap, not only those at its end.
  (void)malloc_trim(0);
#endif
}

} // namespace snip
