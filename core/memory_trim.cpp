#include "core/memory_trim.h"

#include <malloc.h>

namespace brelvox {

void ReturnFreeMemory() {
  // The system allocator sets itself up on its first call and marks itself
  // set up before it is; where malloc is replaced (sanitizer builds) a trim
  // can be that first call, and a second trim at once then reads an arena
  // with no top chunk. The first trim runs alone.
  static const bool setUp = [] {
    malloc_trim(0);
    return true;
  }();
  (void)setUp;
  malloc_trim(0);
}

}  // namespace brelvox
