/*
 * Asks the C runtime to return unused heap memory to Windows.
 */
#include "base/free_memory.hpp"

#include <malloc.h>

namespace snip {

void give_back_free_memory() { (void)_heapmin(); }

} // namespace snip
