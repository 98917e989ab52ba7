#include <mutex>

#include "core/barrier.h"
#include "instance/processing.h"
#include "presets/preset.h"
#include "services/event_services.h"
#include "services/file_watch.h"

namespace brelvox {

namespace {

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
  return true;
}

bool CCloudProcessing::AttachLoopServices(std::shared_ptr<services::CEventServices> services) {
  loopServices_ = std::move(services);
  settingsTimer_ = services::StartRefreshTimer(
      *loopServices_, refreshRequest_, [this] { ApplyChangedSettings(); }, settingsTimerMs);
  if (preset_ && !FileMode()) {
    const std::filesystem::path directory = preset_->Storage().Directory();
    if (!directory.empty()) {
      storageWatch_ = loopServices_->WatchFile(
          directory.string(), true, [this](int kind, const std::string& name) { OnStorageChanged(kind, name); });
    }
  }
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
  storageWatch_.reset();
  loopServices_.reset();
}

}  // namespace brelvox
