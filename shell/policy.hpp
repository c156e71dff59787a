#pragma once

#include <string_view>

namespace snip::shell {

// Whether the page may open the address in the user's default program:
// http, https, mailto and tel only.
bool url_allowed(std::string_view url);

} // namespace snip::shell
