#include "instance/static_init.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "core/cpu.h"
#include "dsp/build_tables.h"
#include "rds/static_init.h"
#include "services/library_setup.h"

namespace brelvox {

namespace {

std::atomic<const StaticInitTestHooks*> g_hooks{nullptr};

// False when a test asks the step to fail.
bool Enter(std::string_view step) {
  const StaticInitTestHooks* hooks = g_hooks.load(std::memory_order_acquire);
  if (!hooks) return true;
  if (hooks->onStep) hooks->onStep(step);
  if (step == hooks->throwStep) throw std::bad_alloc();
  return step != hooks->failStep;
}

struct OnceState {
  std::atomic<bool> started{false};
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;

  void Record(bool result) {
    {
      std::lock_guard lock(mutex);
      done = true;
      ok = result;
    }
    cv.notify_all();
  }
};

OnceState g_once;

}  // namespace

// The processor-independent steps are those of the RDS tables; the ISO
// country table they read is a constant of the library and needs no step.
bool StaticInitialize() {
  for (const StaticInitStep& step : RdsStaticInitSteps()) {
    if (!Enter(step.name) || !step.run()) return false;
  }
  return true;
}

bool StaticInitializeDispatch() {
  const bool ok = StaticInitialize();
  const IsaBuild build = SelectedBuild();
  if (!ok) return false;
  if (!Enter("StaticInitializeBuildTables")) return false;
  return StaticInitializeBuildTables(build);
}

bool StaticInitializeOnce() {
  bool expected = false;
  if (g_once.started.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    bool ok = false;
    try {
      ok = StaticInitializeDispatch();
    } catch (...) {
      g_once.Record(false);
      throw;
    }
    // The event and HTTP libraries are set up whatever the tables' outcome.
    services::LibraryInitB();
    g_once.Record(ok);
    return ok;
  }
  std::unique_lock lock(g_once.mutex);
  g_once.cv.wait(lock, [] { return g_once.done; });
  return g_once.ok;
}

void SetStaticInitTestHooks(const StaticInitTestHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

void ResetStaticInitializeOnceForTesting() {
  std::lock_guard lock(g_once.mutex);
  g_once.done = false;
  g_once.ok = false;
  g_once.started.store(false, std::memory_order_release);
}

}  // namespace brelvox
