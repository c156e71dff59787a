#include "base/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace snip {

UniqueFd hold_file(int fd) {
  // A descriptor of its own: the lock lives as long as it is open.
  UniqueFd held(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (held && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
    held.reset();
  }
  return held;
}

std::optional<bool> file_held(const std::string &path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    return std::nullopt;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    return false; // closing lets go of it again
  }
  if (errno == EWOULDBLOCK) {
    return true;
  }
  return std::nullopt;
}

} // namespace snip
