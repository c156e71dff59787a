#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace snip {

// Keeps the order in which keys are written; records go out in field order.
using Json = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 cannot come out of this: it is replaced.
inline std::string dump_json(const Json &j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace snip
