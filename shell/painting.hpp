#pragma once

#include <string>

namespace snip::shell {

// Chooses how WebKit paints the page, before its processes start: with the
// processor where there is no GPU. Returns what was chosen, for the log;
// empty where the user chose already. `dri` is where the GPUs' device
// nodes are. Called first, before any thread.
std::string choose_painting(const std::string &dri = "/dev/dri");

} // namespace snip::shell
