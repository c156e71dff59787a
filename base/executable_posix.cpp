/*
 * Finds the running program's path by reading the link Linux keeps under /proc.
 */
#include "base/executable.hpp"

#include "base/os_error.hpp"

#include <cerrno>
#include <unistd.h>

namespace snip {

Result<std::string> current_executable() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) {
    return Error{os_error_text(errno)};
  }
  // readlink adds no terminator; its result is the length.
  path.resize(static_cast<std::size_t>(n));
  return path;
}

} // namespace snip
