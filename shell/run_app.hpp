#pragma once

#include <string>
#include <vector>

namespace snip {

// Starts the desktop program and runs it to its end: 0 when the window is
// closed or File > Exit is chosen, 101 when start-up fails. `notes` go to
// the diagnostic log first.
int run_app(const std::vector<std::string> &notes = {});

} // namespace snip
