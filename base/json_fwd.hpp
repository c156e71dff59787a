#pragma once

// For headers that only name Json: the full library costs every source
// that includes it seconds to compile and to lint.
#include <nlohmann/json_fwd.hpp>

namespace snip {

// Keeps the order in which keys are written; records go out in field order.
using Json = nlohmann::ordered_json;

} // namespace snip
