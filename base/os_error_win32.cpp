/*
 * Builds the Windows error texts: the C runtime's message for an errno value, and the system's
 * message for a GetLastError() code, converted to UTF-8.
 */
#include "base/os_error.hpp"
#include "base/text_win32.hpp"

#include <cstring>
#include <windows.h>

namespace snip {

std::string os_error_text(int err) {
  char buf[256];
  strerror_s(buf, sizeof buf, err);
  return std::string(buf) + " (os error " + std::to_string(err) + ")";
}

std::string windows_error_text(unsigned long code) {
  wchar_t *text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast; LocalFree() must release it after the copy.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string message = n > 0 ? from_wide(std::wstring(text, n)) : "Error";
  LocalFree(text);
  // The system's text ends with a full stop and a line break.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message + " (os error " + std::to_string(code) + ")";
}

} // namespace snip
