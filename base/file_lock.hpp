#pragma once

#include "base/unique_fd.hpp"

#include <optional>
#include <string>

namespace snip {

// A file held by the process that writes it, for as long as that process
// lives (a lock the system lets go of when it dies), so that a file left
// by a killed run can be told from one being written.

// Takes the hold on an open file; an empty descriptor where the platform
// has no such lock.
UniqueFd hold_file(int fd);

// Whether a live process holds the file; nothing where it cannot be told.
std::optional<bool> file_held(const std::string &path);

} // namespace snip
