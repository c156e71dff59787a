#include "base/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace snip {

void lower_this_thread_priority() {
  // On Linux a nice value belongs to the thread whose id is given.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // Best effort: a thread left at its priority still does its work.
  (void)::setpriority(PRIO_PROCESS, tid, 10);
}

} // namespace snip
