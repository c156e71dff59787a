#pragma once

#include <string_view>

namespace snip::shell {

// Whether the page may open the address in the user's default program:
// http, https, mailto and tel only.
bool url_allowed(std::string_view url);

// Whether a dropped file's name is one of the videos the open dialog offers
// (the page's filter lists the same extensions), in any letter case.
bool video_file_name(std::string_view path);

} // namespace snip::shell
