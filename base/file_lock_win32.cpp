#include "base/file_lock.hpp"

namespace snip {

// Not told on Windows yet: a left file is known by its age alone.
UniqueFd hold_file(int /*fd*/) { return UniqueFd(); }

std::optional<bool> file_held(const std::string & /*path*/) {
  return std::nullopt;
}

} // namespace snip
