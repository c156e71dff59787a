#pragma once

namespace snip {

// Puts the calling thread behind the program's others for the rest of its
// life: for work nobody waits on (a whole-file pass), which then takes the
// cores only when what the user waits for leaves them idle. Call it only
// on a thread that ends with its task: the priority cannot be raised back.
void lower_this_thread_priority();

} // namespace snip
