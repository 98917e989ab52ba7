/*
 * Assembles one instance and governs how it ends. The constructor connects the services to the
 * processing object through callbacks, then builds the auxiliary table and applies the settings.
 * The loop state, guarded by one mutex, decides whether the caller or the update thread frees the
 * instance through ReleaseInstance.
 */
#include "instance/instance_handle.h"

#include "commands/command_dispatcher.h"
#include "core/aligned.h"
#include "core/log_ring.h"

namespace brelvox {

CInstance::CInstance(const char* label, int32_t fileModeSeconds, const CHostParameters& options, int32_t frames)
    : options_(options),
      label_(label ? label : ""),
      processing_(fileModeSeconds >= 0, options_.options, frames),
      audioIo_(processing_, static_cast<uint32_t>(frames)) {
  services_.SetInstanceName(processing_.InstanceName());
  // The callbacks capture this, so they hold only while the instance stays at its address.
  services_.SetCommandEntry([this](std::string_view request, services::CJsonClientContext& client, bool& needsSave) {
    return ProcessJsonCommand(processing_, request, client, needsSave);
  });
  services_.SetClientSetup(
      [this](services::CJsonClientContext& client) { client.pluginContexts = processing_.NewPluginClientContexts(); });
  // The loop's delayed save and the hand-off's save request write the stored state.
  services_.SetSaveTarget([this] { return processing_.SaveStateIfChanged(); });
  services_.SetStorageChangeEntry(
      [this](int32_t kind, const std::string& path) { processing_.OnStorageChanged(kind, path); });
  processing_.SetDelayedSaveRequest([this] { services_.ScheduleDelayedSave(); });
  processing_.SetTraceName(label_);
  // Sized for the largest chunk whatever the instance's own frame count.
  processing_.BuildAuxiliaryOutputTable(kLargestChunk, kProcessingRate);
  // No stored state is loaded yet: the chain runs the default tree.
  processing_.ApplyAllSettings();
}

void* CInstance::operator new(size_t size) { return AlignedAlloc64(size); }
void CInstance::operator delete(void* pointer) { AlignedFree64(pointer); }

UpdateLoopState CInstance::LoopState() const {
  std::lock_guard<std::mutex> lock(loopMutex_);
  return loopState_;
}

void CInstance::SetLoopState(UpdateLoopState state) {
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopState_ = state;
  }
  // Notified after unlocking, so a woken thread need not wait for this one to release the mutex.
  loopCondition_.notify_all();
}

bool CInstance::MarkStopRequested() {
  uint8_t expected = 0;
  // Only the change from 0 to 1 succeeds, so among racing callers one gets true.
  return stopRequested_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
}

bool CInstance::LeaveToUpdateThread() {
  std::lock_guard<std::mutex> lock(loopMutex_);
  // Test and flag share one lock, so the loop cannot be marked ended between them.
  if (loopState_ == UpdateLoopState::None || loopState_ == UpdateLoopState::Ended) return false;
  orphaned_.store(1, std::memory_order_release);
  return true;
}

AppHealth CInstance::GetAppHealth() const {
  std::shared_lock<std::shared_mutex> lock(healthLock_);
  return health_;
}

void CInstance::SetAppHealth(AppHealth health) {
  std::unique_lock<std::shared_mutex> lock(healthLock_);
  // The reply was passed by value, so the exclusive lock covers only a move.
  health_ = std::move(health);
}

void ReleaseInstance(CInstance* instance) {
  log::CLogCallbackRing::Flush();
  instance->Processing().LogProcessingSpeed();
  // The state is saved while the plugins are still loaded; releasing them comes after.
  instance->Processing().SaveStateIfChanged();
  instance->Processing().ReleasePlugins();
  delete instance;
}

}  // namespace brelvox
