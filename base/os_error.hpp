#pragma once

#include <string>

namespace snip {

// The system's message for errno value `err`, followed by " (os error N)".
std::string os_error_text(int err);

} // namespace snip
