#include "instance/update_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "core/barrier.h"
#include "core/log.h"
#include "core/log_ring.h"
#include "instance/instance_handle.h"
#include "presets/preset.h"
#include "services/json_secret.h"
#include "services/library_setup.h"

namespace brelvox {

namespace {

using services::CServicesHandle;

std::atomic<OrphanReleasedHook> g_orphanReleased{nullptr};

constexpr const char* kUpdateThreadEvent = "brelvoxa update thread";
constexpr const char* kPreRunningEvent = "brelvoxa Pre-running";
constexpr const char* kRunningEvent = "brelvoxa Running";
constexpr const char* kPostRunningEvent = "brelvoxa Post-Running";

// Thread support of the event library, switched on once for the process
// before the first event base exists.
void EnsureEventLibrary() {
  static const bool once = (services::LibraryInitB(), true);
  (void)once;
}

// The phase events of the update loop side.
class Phase {
 public:
  Phase(CInstance& inst, const char* event)
      : scope_(inst.Processing().LoopTrace(), event, kTraceKeywordUpdateLoop, inst.Processing().TraceName().c_str()) {}

 private:
  TraceActivityScope scope_;
};

void TeardownDelay() {
  const char* text = std::getenv("VQ_TEST_TEARDOWN_DELAY_MS");
  const int ms = text != nullptr ? std::atoi(text) : 0;
  if (ms >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Enters the main run unless a stop was requested meanwhile: the decision
// and the state change are made under the loop mutex, so that a stop request
// that sees Running knows that the main run holds the reference it releases.
bool EnterMainRun(CInstance& inst) {
  {
    std::lock_guard<std::mutex> lock(inst.LoopMutex());
    if (inst.StopRequested()) return false;
    inst.Services().AddServicesRunRef(1);
    inst.SetLoopStateLocked(UpdateLoopState::Running);
  }
  inst.LoopCondition().notify_all();
  return true;
}

// The start-up run and, unless it was cancelled or failed, the main run.
void StartAndRun(CInstance& inst, services::CEventServices& services) {
  CServicesHandle& handle = inst.Services();
  CProcessingInstance& processing = inst.Processing();
  // A stop requested before the services existed released nothing: honour it here.
  bool cancelled = inst.StopRequested();
  if (cancelled) handle.RefuseNewPosts();
  if (!cancelled) {
    Phase phase(inst, kPreRunningEvent);
    handle.AddServicesRunRef(1);
    processing.OnUpdateLoopStart(handle.GetServicesShared());
    inst.LogForwardingTimer() = services::StartLogForwarding(services, inst.logForwardingMs);
    processing.AttachPluginServices(handle.GetServicesShared());
    handle.ReleaseServicesRunRef(services::kStopNormal);
    handle.RunServices();
    cancelled = services.StopCode() >= services::kStopForced;
  }
  if (!cancelled && services.StopCode() > services::kStopForced) {
    BVX_LOG(kFatal) << "Failed update startup";
    return;
  }
  if (!cancelled && !processing.IsReady()) {
    BVX_LOG(kFatal) << "Processing can not start";
    return;
  }
  if (cancelled || !EnterMainRun(inst)) {
    BVX_LOG(kVerb3) << "Startup cancelled before startup";
    return;
  }
  Phase phase(inst, kRunningEvent);
  handle.RunServices();
}

void TakeDown(CInstance& inst, services::CEventServices& services) {
  CServicesHandle& handle = inst.Services();
  {
    Phase phase(inst, kPostRunningEvent);
    TeardownDelay();
    inst.SetLoopState(UpdateLoopState::Quitting);
    handle.CloseJsonPortAndFlushSave();
    inst.Processing().OnUpdateLoopStop();
    // The plugins' stopping notice comes before the drain run, so that the
    // stop work they queue runs; their stopped notice after it. A request
    // posted as the drain run ends is served by one more run, not left to
    // time out.
    inst.Processing().NotifyPluginsStopping();
    do {
      handle.RunServices();
    } while (!services.CloseRuns());
    inst.Processing().NotifyPluginsStopped();
  }
  inst.LogForwardingTimer().reset();
  log::CLogCallbackRing::Flush();
}

// An instance whose owner gave up waiting for the end of its loop.
void ReleaseOrphanedInstance(CInstance& inst) {
  BVX_LOG(kError) << "brelvoxa_orphaned instance: late self-cleanup";
  ReleaseInstance(&inst);
  if (OrphanReleasedHook hook = g_orphanReleased.load(std::memory_order_acquire)) hook();
}

// The option JSON_PORT_SECRET, else the one kept in the storage directory,
// else one of this run only.
std::string JsonPortSecret(CInstance& inst) {
  std::string secret = inst.Options().options.GetString("JSON_PORT_SECRET", "");
  if (!secret.empty()) {
    BVX_LOG(kInfo) << "JSON port: using the secret of JSON_PORT_SECRET";
    return secret;
  }
  const std::shared_ptr<CPreset_Provider>& storage = inst.Processing().Presets().Provider();
  const std::filesystem::path directory = storage ? storage->Directory() : std::filesystem::path();
  if (!directory.empty()) secret = services::JsonPortSecretOfDirectory(directory);
  if (secret.empty()) {
    BVX_LOG(kWarn) << "JSON port: no secret is kept, the port secret holds for this run only";
    secret = services::NewJsonPortSecret();
  }
  return secret;
}

}  // namespace

void SetOrphanReleasedHook(OrphanReleasedHook hook) { g_orphanReleased.store(hook, std::memory_order_release); }

void RunUpdateThread(CInstance& inst, uint16_t port) {
  EnsureEventLibrary();
  const std::string name = inst.Processing().InstanceName();  // the instance may be freed below
  ThreadLogTagScope tag(name.c_str());
  {
    std::lock_guard<std::mutex> lock(inst.LoopMutex());
    if (inst.LoopStateLocked() != UpdateLoopState::None) {
      BVX_LOG(kError) << "brelvoxa_StartUpdateThread but already created";
      return;
    }
    inst.SetLoopStateLocked(UpdateLoopState::Starting);
  }
  inst.LoopCondition().notify_all();
  // Only one thread passes the check above: the loop trace is this thread's.
  const std::string traceName = inst.Processing().TraceName();
  // Closed on every way out, an exception included.
  std::optional<TraceActivityScope> traced(std::in_place, inst.Processing().LoopTrace(), kUpdateThreadEvent,
                                           kTraceKeywordUpdateLoop, traceName.c_str());

  CServicesHandle& handle = inst.Services();
  handle.SetJsonPort(port);
  handle.SetJsonBindAddress(inst.Options().options.GetString("JSON_BIND_ADDRESS", ""));
  if (port != 0) handle.SetJsonSecret(JsonPortSecret(inst));
  try {
    if (handle.StartEventServices()) {
      std::shared_ptr<services::CEventServices> services = handle.GetServicesShared();
      StartAndRun(inst, *services);
      TakeDown(inst, *services);
    }
  } catch (...) {
    // No loop runs any more: posted requests are refused at once instead of
    // waiting out their time and being kept, and the JSON port closes.
    handle.ReleaseServicesAndSaveB();
    throw;
  }
  handle.ReleaseServicesAndSaveB();
  // What changed is saved here, the plugins' state with it.
  inst.Processing().SaveStateIfChanged();
  BVX_LOG(kVerb4) << "Update thread stopped";
  // Once Ended is visible the owner may free the instance: nothing of it is
  // touched afterwards unless it was left to this thread.
  traced.reset();
  if (MarkUpdateLoopEnded(inst)) ReleaseOrphanedInstance(inst);
}

bool MarkUpdateLoopEnded(CInstance& inst) {
  // Woken under the mutex: an owner that sees Ended may free the instance
  // as soon as the mutex is free.
  std::unique_lock<std::mutex> lock(inst.LoopMutex());
  inst.SetLoopStateLocked(UpdateLoopState::Ended);
  const bool orphaned = inst.Orphaned().load(std::memory_order_acquire) != 0;
  inst.LoopCondition().notify_all();
  // Waiters still use the instance's mutex and condition: they leave first.
  if (orphaned) inst.LoopCondition().wait(lock, [&inst] { return inst.ReadyWaitersLocked() == 0; });
  return orphaned;
}

void RequestUpdateThreadStop(CInstance& inst) {
  ThreadLogTagScope tag(inst.Processing().InstanceName().c_str());
  if (inst.LoopState() == UpdateLoopState::None) return;
  if (!inst.MarkStopRequested()) return;
  CServicesHandle& handle = inst.Services();
  // Requests posted from now on would each hold the loop a little longer.
  handle.RefuseNewPosts();
  if (handle.IsRunning()) handle.ForceStopServices();
  inst.Processing().RequestStop();
  if (WaitUpdateThreadReady(inst, inst.stopWaitMs) == 0) {
    // Only a main run holds the reference released here; a loop that saw
    // the request before its main run (Quitting or Ended) holds none. The
    // main run cannot end before this release.
    if (inst.LoopState() == UpdateLoopState::Running && handle.IsRunning())
      handle.ReleaseServicesRunRef(services::kStopNormal);
    return;
  }
  BVX_LOG(kError) << "brelvoxa_StopUpdateThread failed waiting for update thread, forcing stop";
  if (handle.IsRunning()) handle.ReleaseServicesRunRef(services::kStopForced);
}

int32_t WaitUpdateThreadReady(CInstance& inst, int32_t milliseconds) {
  ThreadLogTagScope tag(inst.Processing().InstanceName().c_str());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  std::unique_lock<std::mutex> lock(inst.LoopMutex());
  ++inst.ReadyWaitersLocked();
  // Leaves the count under the mutex, before the unlock.
  struct Leave {
    CInstance& inst;
    ~Leave() {
      if (--inst.ReadyWaitersLocked() == 0) inst.LoopCondition().notify_all();
    }
  } leave{inst};
  const bool reached = inst.LoopCondition().wait_until(
      lock, deadline, [&] { return inst.LoopStateLocked() >= UpdateLoopState::Running; });
  if (!reached) {
    BVX_LOG(kWarn) << "brelvoxa_WaitUpdateThreadReady timeout waiting thread started";
    return -1;
  }
  switch (inst.LoopStateLocked()) {
    case UpdateLoopState::Running:
      if (inst.Services().IsRunning()) return 0;
      BVX_LOG(kWarn) << "brelvoxa_WaitUpdateThreadReady there was an error in thread";
      return -1;
    case UpdateLoopState::Quitting:
      if (inst.StopRequested()) return 0;
      BVX_LOG(kWarn) << "brelvoxa_WaitUpdateThreadReady thread is quitting";
      return -1;
    default:
      if (inst.StopRequested()) return 0;
      BVX_LOG(kWarn) << "brelvoxa_WaitUpdateThreadReady thread has ended";
      return -1;
  }
}

}  // namespace brelvox
