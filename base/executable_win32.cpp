/*
 * Asks Windows for the path of the module that started this process.
 */
#include "base/executable.hpp"

#include "base/text_win32.hpp"

#include <windows.h>

namespace snip {

Result<std::string> current_executable() {
  std::wstring path(32768, L'\0');
  const DWORD n =
      GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0) {
    return Error{windows_error_text(GetLastError())};
  }
  // On success the count leaves out the terminating null.
  path.resize(n);
  return from_wide(path);
}

} // namespace snip
