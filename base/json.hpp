#pragma once

#include "base/json_fwd.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace snip {

// Compact JSON text. Invalid UTF-8 cannot come out of this: it is replaced.
inline std::string dump_json(const Json &j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace snip
