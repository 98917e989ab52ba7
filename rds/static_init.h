// One-time filling of the process-wide RDS and metadata lookup tables.
#pragma once

namespace brelvox {

// Fills, once per process and in this order, the metadata field registry, the
// group kind map, the country index and the reverse RDS character map; stops
// at the first step that fails and gives its result. Concurrent callers wait
// for the first; later calls give the stored result and change nothing.
// Afterwards the tables are read without locks from any thread.
bool StaticInitializeRdsTables();

}  // namespace brelvox
