#pragma once

#include <string>

namespace snip {

// Starts the desktop program and runs it to its end: 0 when the window is
// closed or File > Exit is chosen, 101 when start-up fails. `note`, if
// any, goes to the diagnostic log first.
int run_app(const std::string &note = {});

} // namespace snip
