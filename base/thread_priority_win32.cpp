#include "base/thread_priority.hpp"

#include <windows.h>

namespace snip {

void lower_this_thread_priority() {
  // Best effort: a thread left at its priority still does its work.
  (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

} // namespace snip
