#pragma once

#include "base/result.hpp"

#include <string>

namespace snip {

// Full path of the running executable (ffmpeg lies beside it).
Result<std::string> current_executable();

} // namespace snip
