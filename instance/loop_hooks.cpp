#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/barrier.h"
#include "core/log.h"
#include "instance/processing.h"
#include "presets/preset.h"
#include "services/event_services.h"
#include "services/file_watch.h"

namespace brelvox {

namespace {

// How often a storage directory whose watch failed is looked for at first,
// and at most: a watch that fails again at once doubles the wait.
constexpr int kStorageRewatchMs = 1000;
constexpr int kStorageRewatchMaxMs = 60000;

// Hands every change of the store to the update loop: a trigger of the
// coalescing notifier, safe under the store's lock.
class NotifierListener final : public CMetadataListener {
 public:
  explicit NotifierListener(std::shared_ptr<services::CLoopEvent> event) : event_(std::move(event)) {}
  void Schedule() override { event_->Trigger(); }

 private:
  std::shared_ptr<services::CLoopEvent> event_;
};

}  // namespace

void CCloudProcessing::RequestStop() {
  stopFlag_.store(1, std::memory_order_release);
  std::lock_guard<std::mutex> hold(stopLock_);
  stopCondition_.notify_all();
}

// A refresh that the start asked for (the metadata sources' stored settings)
// is applied here as a complete pass, before the loop reports ready: with no
// block run yet it installs its records at once, instead of the chain taking
// them over at whichever block the refresh timer's first pass meets.
bool CCloudProcessing::OnUpdateLoopStart(std::shared_ptr<services::CEventServices> services) {
  if (!AttachLoopServices(services)) return false;
  IStageChain* chain = CurrentChain();
  if (chain != nullptr && !chain->SetMetadataContext(std::move(services))) return false;
  if (TakeRefreshRequest()) ApplyAllSettings();
  // A state the start could not write (a full disk) is tried again as a
  // failed save after a command is.
  if (preset_ && preset_->StateSaveFailed()) RequestDelayedSave();
  return true;
}

bool CCloudProcessing::AttachLoopServices(std::shared_ptr<services::CEventServices> services) {
  loopServices_ = std::move(services);
  settingsTimer_ = services::StartRefreshTimer(
      *loopServices_, refreshRequest_, [this] { ApplyChangedSettings(); }, settingsTimerMs);
  if (preset_ && !FileMode()) WatchStorage();
  auto notifier = loopServices_->NewEvent([this] {
    ThreadLogTagScope tag(instanceName_.c_str());
    if (IStageChain* chain = CurrentChain()) chain->SetMetadataDocument(nullptr);
  });
  if (notifierListener_) metadataStore_.RemoveListener(notifierListener_);
  metadataNotifier_ = notifier;
  notifierListener_ = std::make_shared<NotifierListener>(notifier);
  metadataStore_.AddListener(notifierListener_);
  // Values set before the loop ran reach the chain at its first pass.
  if (!metadataStore_.ListNames().empty()) metadataNotifier_->Trigger();
  return true;
}

void CCloudProcessing::OnUpdateLoopStop() {
  if (IStageChain* chain = CurrentChain()) chain->RefreshMetadataContext();
  if (notifierListener_) metadataStore_.RemoveListener(notifierListener_);
  notifierListener_.reset();
  metadataNotifier_.reset();
  settingsTimer_.reset();
  storageRewatch_.reset();
  storageWatch_.reset();
  loopServices_.reset();
}

void CCloudProcessing::WatchStorage() {
  const std::filesystem::path directory = preset_->Storage().Directory();
  if (directory.empty()) return;
  storageWatch_ = loopServices_->WatchFile(directory.string(), true, [this](int kind, const std::string& name) {
    // A failed watch has stopped for good: a new one follows the directory.
    if (kind == static_cast<int>(services::FileEvent::Error)) {
      OnStorageWatchFailed();
      return;
    }
    storageRewatchMs_ = 0;
    OnStorageChanged(kind, name);
  });
}

void CCloudProcessing::OnStorageWatchFailed() {
  storageRewatchMs_ =
      storageRewatchMs_ == 0 ? kStorageRewatchMs : std::min(storageRewatchMs_ * 2, kStorageRewatchMaxMs);
  BVX_LOG(kWarn) << "The storage directory " << preset_->Storage().Directory().string()
                 << " is no longer watched, looking for it every " << storageRewatchMs_ << " ms";
  if (!storageRewatch_) storageRewatch_ = loopServices_->NewTimer([this] { RewatchStorage(); }, true);
  storageRewatch_->Start(storageRewatchMs_);
}

// On the timer, never inside the failed watch's own callback.
void CCloudProcessing::RewatchStorage() {
  const std::filesystem::path directory = preset_->Storage().Directory();
  std::error_code error;
  if (directory.empty() || !std::filesystem::is_directory(directory, error)) return;
  storageWatch_.reset();
  WatchStorage();
  if (!storageWatch_) return;
  storageRewatch_->Cancel();
  BVX_LOG(kInfo) << "Watching the storage directory " << directory.string() << " again";
  CatchUpStorage();
}

}  // namespace brelvox
