/*
 * Fills a FileStatus from one stat call, joining seconds and nanoseconds into one number: 2 s and
 * 5 ns become 2,000,000,005.
 */
#include "base/file_status.hpp"

#include "base/os_error.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace snip {

Result<FileStatus> file_status(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Error{os_error_text(errno)};
  }
  return FileStatus{S_ISREG(st.st_mode), static_cast<long long>(st.st_size),
                    static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 +
                        st.st_mtim.tv_nsec};
}

} // namespace snip
