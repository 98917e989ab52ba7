// Library-wide state shared by the instance exports and the update thread:
// the count of orphaned instances (instances that brelvoxa_ExitProcess gave
// up to their own update thread), under the library-wide mutex.
#pragma once

#include <cstdint>

namespace brelvox::capi {

// Raised when an instance is orphaned; the first orphaning also pins the
// library in the process, so that it is never unloaded under a running
// update thread.
void RaiseOrphanCount();
// Lowered by an orphan's update thread once it has freed the instance;
// wakes the shutdown's wait.
void LowerOrphanCount();
int32_t OrphanCount();

// The exit handler registered by the first instance creation: waits at most
// 2 s for the orphans to end, then, once, clears the log callback and, when
// no orphan is left, releases the event-loop and plugin globals.
void ShutdownLibrary();

}  // namespace brelvox::capi
