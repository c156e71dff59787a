#pragma once

#include <functional>

namespace snip::shell {

// Runs `fn` on the main loop's thread, after whatever was posted before it
// (idle sources of one priority run in the order added). Worker threads
// never touch GTK themselves; they post here.
void post_to_main(std::function<void()> fn);

} // namespace snip::shell
