#pragma once

#include <string>
#include <string_view>

namespace snip {

// UTF-8 to and from the UTF-16 every wide Windows call takes.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);

// The system's message for GetLastError() value `code`, followed by
// " (os error N)".
std::string windows_error_text(unsigned long code);

} // namespace snip
