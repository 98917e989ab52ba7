// The state of version k of the crash test.
#pragma once

#include <string>

#include "params/processor_state.h"

namespace brelvox::test {

inline std::string CrashLibraryEntry(long k, int i) {
  // Entry 0 of version 1 is 84 characters long, 64 of them filler, so 2000 entries make up most of
  // the saved state, and the k in each one exposes a mix of versions.
  return "entry " + std::to_string(i) + " of version " + std::to_string(k) + std::string(64, 'x');
}

inline void SetCrashStateVersion(CProcessorState& state, long k) {
  state.processorname = "version " + std::to_string(k);
  state.presetinfo.name = "Natural";
  state.presetinfo.factory_name = "Kalmeric - Natural";
  state.presetfilters.library.resize(2000);
  for (int i = 0; i < 2000; ++i) state.presetfilters.library[i] = CrashLibraryEntry(k, i);
}

}  // namespace brelvox::test
