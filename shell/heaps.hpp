#pragma once

namespace snip::shell {

// Bounds the C library's heaps for the program and the web view's
// processes it starts. Called first, before any thread.
void bound_heaps();

} // namespace snip::shell
