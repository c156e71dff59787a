#include "base/os_error.hpp"

#include <cstring>

namespace snip {

std::string os_error_text(int err) {
  // strerror_r (GNU form) is thread-safe; strerror is not.
  char buf[256];
  const char *msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

} // namespace snip
