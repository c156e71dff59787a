#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace snip {

// The whole of a small file the user chose or the program keeps; refused,
// saying it is too large to be `what` ("a cut list"), past `max` bytes,
// without reading the rest.
Result<std::string> read_small_file(const std::string &path, std::size_t max,
                                    std::string_view what);

} // namespace snip
