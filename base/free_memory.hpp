#pragma once

namespace snip {

// Hands the memory the C library holds freed back to the system. The
// program keeps freed buffers for reuse while it works (memory the kernel
// hands over afresh costs a fault a page) and calls this once it rests.
void give_back_free_memory();

} // namespace snip
