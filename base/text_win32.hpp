#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace snip {

// UTF-8 to and from the UTF-16 every wide Windows call takes.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);

// A path named in UTF-8, and a path's name in UTF-8 (std::filesystem would
// take a plain string in the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string utf8_of(const std::filesystem::path &path);

// The system's message for GetLastError() value `code`, followed by
// " (os error N)".
std::string windows_error_text(unsigned long code);

} // namespace snip
