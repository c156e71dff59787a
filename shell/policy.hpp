#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace snip::shell {

// Whether the page may open the address in the user's default program:
// http, https, mailto and tel only.
bool url_allowed(std::string_view url);

// Why the page may not open `path` in the desktop's player or show it in
// its folder, or nothing when it may: only a video file by the table of
// formats, given by its whole path, that is there and a file. Anything
// else could have the desktop run a program or a script.
std::optional<std::string> clip_refusal(const std::string &path);

} // namespace snip::shell
