#pragma once

namespace snip {

// Starts the desktop program and runs it to its end: 0 when the window is
// closed or File > Exit is chosen, 101 when start-up fails.
int run_app();

} // namespace snip
