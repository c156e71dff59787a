#pragma once

#include <string>

namespace snip {

// Bytes answered to a request and what they are: the preview's parts as
// the core makes them and the media server sends them.
struct Served {
  std::string body;
  std::string content_type;
};

} // namespace snip
