// The one-time table set-up of one processing build, run once per process by
// the processing instance's static initialisation for the build that the CPU
// selects, before any chain of that build exists.
#pragma once

#include "core/isa.h"

namespace brelvox {

// The RDS bit shape first, then, when that succeeded, the high-band analysis
// tables; true when both succeeded. Throws std::bad_alloc.
bool StaticInitializeBuildTables(IsaBuild build);

}  // namespace brelvox
