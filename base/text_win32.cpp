/*
 * Converts between UTF-8 and UTF-16 for Windows calls, and between UTF-8 and std::filesystem
 * paths.
 */
#include "base/text_win32.hpp"

#include <windows.h>

namespace snip {

std::wstring to_wide(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) {
    return {};
  }
  // The first call only measures and the second fills. As the length is passed explicitly, no
  // terminator is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

std::string from_wide(std::wstring_view utf16) {
  if (utf16.empty()) {
    return {};
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(),
                                    static_cast<int>(utf16.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  // The char8_t string is what tells std::filesystem that the bytes are UTF-8.
  return {std::u8string(utf8.begin(), utf8.end())};
}

std::string utf8_of(const std::filesystem::path &path) {
  const std::u8string s = path.u8string();
  return {s.begin(), s.end()};
}

} // namespace snip
