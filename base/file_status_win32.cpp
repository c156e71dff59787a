/*
 * Gets a path's size, last write time and attributes in one call, without opening the file, and
 * turns them into a FileStatus.
 */
#include "base/file_status.hpp"

#include "base/text_win32.hpp"

#include <windows.h>

namespace snip {

Result<FileStatus> file_status(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(to_wide(path).c_str(), GetFileExInfoStandard,
                           &data) == 0) {
    return Error{windows_error_text(GetLastError())};
  }
  // Windows gives the size in two 32-bit halves. The high one is widened before the shift, as
  // shifting a 32-bit value by 32 is undefined; high 1 and low 0 make 4,294,967,296 bytes.
  const auto size =
      (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
      data.nFileSizeLow;
  const auto ticks =
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime)
       << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  // Folders and devices are not regular files; links are followed.
  const bool regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY |
                                                 FILE_ATTRIBUTE_DEVICE)) == 0;
  return FileStatus{regular, static_cast<long long>(size),
                    static_cast<long long>(ticks) * 100};
}

} // namespace snip
