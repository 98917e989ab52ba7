// Giving the heap's free memory back to the system.
#pragma once

namespace brelvox {

// malloc_trim(0), safe to call from several threads at once even as the
// process's first call into the system allocator.
void ReturnFreeMemory();

}  // namespace brelvox
