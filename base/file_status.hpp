#pragma once

#include "base/result.hpp"

#include <string>

namespace snip {

// What the file system says of a path (links followed).
struct FileStatus {
  bool regular = false;
  long long size = 0;
  // Last modification, in nanoseconds since the platform's epoch.
  long long modified_ns = 0;
};

Result<FileStatus> file_status(const std::string &path);

} // namespace snip
