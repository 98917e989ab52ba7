// The one-time static initialisation of the process: the process-wide lookup
// tables, filled before the first processing instance exists and read without
// locks afterwards.
#pragma once

#include <functional>
#include <string_view>

namespace brelvox {

// The processor-independent steps in their fixed order; false at the first
// step that fails, the later ones not run. Throws std::bad_alloc.
bool StaticInitialize();

// StaticInitialize, then, only when it succeeded, the tables of the build
// the CPU selects (the same choice the stage chains make). True when every
// step succeeded. Throws std::bad_alloc.
bool StaticInitializeDispatch();

// Runs StaticInitializeDispatch once per process and then sets up the event
// and HTTP libraries (services::LibraryInitB, one use for the process): the
// first caller runs it while concurrent callers wait, and every caller, then
// and later, gets the dispatcher's result. When the run throws, the first caller gets the exception and every
// other caller false.
bool StaticInitializeOnce();

// Tests only. onStep hears the name of every step just before it runs
// ("StaticInitializeBuildTables" for the build's tables); the step named
// failStep reports failure and the one named throwStep throws std::bad_alloc,
// neither of them running. Set the hooks before any thread calls in.
struct StaticInitTestHooks {
  std::function<void(std::string_view step)> onStep;
  std::string_view failStep;
  std::string_view throwStep;
};
void SetStaticInitTestHooks(const StaticInitTestHooks* hooks);
// Forgets the once-per-process run, so that the next StaticInitializeOnce
// runs the dispatcher again. No call may be in progress.
void ResetStaticInitializeOnceForTesting();

}  // namespace brelvox
