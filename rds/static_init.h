// One-time filling of the process-wide RDS and metadata lookup tables.
#pragma once

#include <span>
#include <string_view>

namespace brelvox {

// One step of a one-time table set-up.
struct StaticInitStep {
  std::string_view name;
  bool (*run)();
};

// The steps of StaticInitializeRdsTables in their order: the metadata field
// registry, the group kind map, the country indexes and the reverse RDS
// character map. Each fills its tables once per process however often it
// runs, and gives true.
std::span<const StaticInitStep> RdsStaticInitSteps();

// Runs the steps once per process, stopping at the first that fails, and
// gives that run's result. Concurrent callers wait for the first; later calls
// give the stored result and change nothing. Afterwards the tables are read
// without locks from any thread.
bool StaticInitializeRdsTables();

}  // namespace brelvox
