#include "services/services_handle.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <type_traits>

#include "core/barrier.h"
#include "core/json.h"
#include "core/log.h"
#include "core/memory_trim.h"
#include "services/json_port.h"

namespace brelvox::services {

std::string JsonErrorAnswer(std::string_view command, std::string_view message) {
  JsonValue error(rapidjson::kObjectType);
  error.AddMember("command", JsonValue(command.data(), static_cast<rapidjson::SizeType>(command.size()), JsonAlloc()),
                  JsonAlloc());
  error.AddMember("message", JsonValue(message.data(), static_cast<rapidjson::SizeType>(message.size()), JsonAlloc()),
                  JsonAlloc());
  JsonValue answer(rapidjson::kObjectType);
  answer.AddMember("ERROR", error, JsonAlloc());
  return JsonToText(answer).value_or(std::string());
}

std::string JsonCommandName(std::string_view request) {
  JsonValue value;
  if (ParseJson(request, value) && value.IsObject() && value.MemberBegin() != value.MemberEnd())
    return std::string(value.MemberBegin()->name.GetString(), value.MemberBegin()->name.GetStringLength());
  return "_unknown_";
}

CServicesHandle::~CServicesHandle() { ReleaseServicesAndSaveB(); }

std::shared_ptr<CJsonClientContext> CServicesHandle::NewClient() const {
  auto client = std::make_shared<CJsonClientContext>();
  SetUpClient(*client);
  return client;
}

std::string CServicesHandle::ProcessJsonCommand(std::string_view request, CJsonClientContext& client,
                                                bool& needsSave) {
  std::string answer;
  bool ok = Barrier("ProcessJsonCommand", Via::kDefault, false, [&] {
    answer = commandEntry_ ? commandEntry_(request, client, needsSave)
                           : JsonErrorAnswer(JsonCommandName(request), "JSON commands are not available");
    return true;
  });
  if (!ok) answer = JsonErrorAnswer(JsonCommandName(request), "internal error");
  return answer;
}

bool CServicesHandle::SaveStateIfChanged() {
  if (saveTarget_) return Barrier("SaveStateIfChanged", Via::kDefault, false, saveTarget_);
  if (!storageWarned_) {
    storageWarned_ = true;
    BVX_LOG(kWarn) << "State storage is not available: nothing is saved";
  }
  return false;
}

bool CServicesHandle::SaveStateOrRetry() {
  requestWaiting_ = false;
  const bool saved = SaveStateIfChanged();
  if (saved) {
    saveRetryMs_ = 0;
  } else if (saveTarget_ && delayedSave_) {
    // A full or failing storage is tried again without a further request,
    // at a growing wait, so it neither spins nor floods the log.
    saveRetryMs_ = saveRetryMs_ == 0 ? std::max(delayedSaveMs, 1) : std::min(saveRetryMs_ * 2, saveRetryMaxMs);
    delayedSave_->Start(saveRetryMs_);
  }
  return saved;
}

void CServicesHandle::OnStorageChanged(int32_t kind, const std::string& path) {
  if (storageChangeEntry_) Barrier("OnStorageChanged", Via::kDefault, [&] { storageChangeEntry_(kind, path); });
}

std::shared_ptr<CEventServices> CServicesHandle::GetServicesShared() const {
  std::lock_guard<std::mutex> hold(servicesLock_);
  return services_;
}

bool CServicesHandle::IsRunning() const {
  std::shared_ptr<CEventServices> services = GetServicesShared();
  return services && services->HasEventBase();
}

bool CServicesHandle::StartEventServices() {
  if (GetServicesShared()) return true;
  auto services = std::make_shared<CEventServices>();
  {
    std::lock_guard<std::mutex> hold(lateLock_);
    lateClosed_ = false;
  }
  {
    std::lock_guard<std::mutex> hold(servicesLock_);
    services_ = services;
  }
  if (!services->Start()) return false;
  delayedSave_ = services->NewTimer([this] { SaveStateOrRetry(); }, false);
  if (jsonPort_ != 0) return StartJsonPort(*services);
  idleTimer_ = services->NewTimer(nullptr, true);
  idleTimer_->Start(idleMs);
  return true;
}

bool CServicesHandle::StartJsonPort(CEventServices& services) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(jsonPort_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!jsonBindAddress_.empty()) {
    if (inet_pton(AF_INET, jsonBindAddress_.c_str(), &address.sin_addr) != 1) {
      BVX_LOG(kError) << "Invalid JSON_BIND_ADDRESS '" << jsonBindAddress_ << "'";
      return false;
    }
    // Off loopback every connection presents the port secret first.
    jsonSecretRequired_ = (ntohl(address.sin_addr.s_addr) >> 24) != 127;
    if (jsonSecretRequired_)
      BVX_LOG(kWarn) << "JSON command port " << jsonBindAddress_ << ":" << jsonPort_
                     << " takes only connections that present the port secret; the link is not encrypted";
  }
  // What a flood of connections buffered is freed when they end; the heap
  // keeps it unless asked to give it back.
  memoryTrim_ = services.NewTimer([] { ReturnFreeMemory(); }, false);
  jsonListener_ = CTcpServer::Create(services);
  jsonListener_->SetConnectionLimit(jsonLimits.maxConnections, 0);
  jsonListener_->SetAcceptPause(jsonLimits.acceptPause);
  jsonListener_->Listen(
      reinterpret_cast<const sockaddr*>(&address), sizeof address,
      [this, &services](int socket, const sockaddr* peer, int length) {
        return AcceptJsonClient(*this, services, socket, peer, length);
      },
      [this](int32_t event, const std::string& text) { OnJsonServerEvent(*this, event, text); });
  if (!jsonListener_->IsListening()) {
    BVX_LOG(kError) << "Failed to listen JSON on port " << jsonPort_;
    return false;
  }
  return true;
}

int CServicesHandle::RunServices() {
  std::shared_ptr<CEventServices> services = GetServicesShared();
  return services ? services->Run() : 0;
}

void CServicesHandle::AddServicesRunRef(int32_t count) {
  if (auto services = GetServicesShared()) services->AddRunRef(count);
}

void CServicesHandle::ReleaseServicesRunRef(int32_t code) {
  if (auto services = GetServicesShared()) services->ReleaseRunRef(code);
}

void CServicesHandle::ForceStopServices() {
  if (auto services = GetServicesShared()) services->ForceStop();
}

void CServicesHandle::RefuseNewPosts() {
  if (auto services = GetServicesShared()) services->RefuseNewPosts();
}

void CServicesHandle::ScheduleMemoryTrim() {
  if (!memoryTrim_) return;
  memoryTrim_->Cancel();
  memoryTrim_->Start(1000);
}

void CServicesHandle::ScheduleDelayedSave() {
  if (!delayedSave_) return;
  if (!saveBound_.Push(BoundedDelay::Clock::now(), std::chrono::milliseconds(delayedSaveMs),
                       std::chrono::milliseconds(delayedSaveMaxMs), requestWaiting_ && delayedSave_->IsPending()))
    return;
  requestWaiting_ = true;
  delayedSave_->Cancel();
  delayedSave_->Start(delayedSaveMs);
}

void CServicesHandle::CloseJsonPortAndFlushSave() {
  jsonListener_.reset();
  memoryTrim_.reset();
  if (delayedSave_ && delayedSave_->IsPending()) {
    delayedSave_->Cancel();
    SaveStateIfChanged();
  }
  delayedSave_.reset();
}

void CServicesHandle::KeepLateRequest(std::shared_ptr<CLoopEvent> event, std::function<bool()> finished) {
  std::vector<LateRequest> done;
  std::lock_guard<std::mutex> hold(lateLock_);
  if (lateClosed_) {
    done.push_back({std::move(event), std::move(finished)});
    return;
  }
  for (auto it = lateRequests_.begin(); it != lateRequests_.end();) {
    if (it->finished()) {
      done.push_back(std::move(*it));
      it = lateRequests_.erase(it);
    } else {
      ++it;
    }
  }
  lateRequests_.push_back({std::move(event), std::move(finished)});
}

void CServicesHandle::ReleaseServicesAndSaveB() {
  {
    // Withdraws late requests the loop never reached, and those still to
    // come from callers that gave up waiting meanwhile.
    std::lock_guard<std::mutex> hold(lateLock_);
    lateRequests_.clear();
    lateClosed_ = true;
  }
  CloseJsonPortAndFlushSave();
  idleTimer_.reset();
  std::shared_ptr<CEventServices> services;
  {
    std::lock_guard<std::mutex> hold(servicesLock_);
    services.swap(services_);
  }
}

namespace {

using Clock = std::chrono::steady_clock;

struct HandOffRecord {
  std::mutex lock;
  std::condition_variable condition;
  bool done = false;
  bool abandoned = false;  // the caller stopped waiting before done
};

enum class HandOffResult { kDone, kTimedOut, kRefused };

// Posts work to the loop and waits for it at most the hand-off time; the
// caller holds a run reference throughout. work must not throw. It runs
// outside the record's lock, so a waiter whose deadline passes can take the
// lock back and give up while the work still runs; the caller reads the
// record only after it saw done under the lock. Refused without waiting when
// the update thread has made its last run.
// With keepLate, a time-out leaves the work to run when the loop reaches it;
// late then runs after it on the loop, in place of the caller that gave up.
template <class Record, class Work>
HandOffResult HandOff(CServicesHandle& handle, CEventServices& services, const std::shared_ptr<Record>& record,
                      Work work, const char* timeoutText, bool keepLate = false,
                      std::type_identity_t<std::function<void(Record&)>> late = {}) {
  if (!services.TryAddRunRef()) return HandOffResult::kRefused;
  auto event = services.NewEvent([record, work, late] {
    work(*record);
    bool abandoned;
    {
      std::lock_guard<std::mutex> hold(record->lock);
      record->done = true;
      abandoned = record->abandoned;
      record->condition.notify_all();
    }
    if (abandoned && late) late(*record);
  });
  event->Trigger();
  bool done;
  {
    std::unique_lock<std::mutex> hold(record->lock);
    done = record->condition.wait_until(hold, Clock::now() + handle.handOffTimeout, [&] { return record->done; });
    if (done) {
      services.ReleaseRunRef(kStopNormal);
    } else {
      record->abandoned = true;
      BVX_LOG(kError) << timeoutText;
      services.ReleaseRunRef(kStopHandOffTimeout);
    }
  }
  // Unlocked first: dropping the event withdraws an action that has not
  // started and waits for one that is running, whose result then goes nowhere.
  if (!done && keepLate)
    handle.KeepLateRequest(std::move(event), [record] {
      std::lock_guard<std::mutex> hold(record->lock);
      return record->done;
    });
  event.reset();
  return done ? HandOffResult::kDone : HandOffResult::kTimedOut;
}

struct JsonRecord : HandOffRecord {
  std::shared_ptr<CJsonClientContext> client;  // a late request's goes once it ran
  std::string request;
  std::string answer;
  bool needsSave = false;
};

}  // namespace

std::string PostJsonRequest(CServicesHandle& handle, const char* request,
                            const std::shared_ptr<CJsonClientContext>& client, bool* needsSave) {
  std::shared_ptr<CEventServices> services = handle.GetServicesShared();
  if (!services || !services->HasEventBase()) return std::string(kClientDeadAnswer);
  if (!request) throw std::invalid_argument("PostJsonRequest: null request text");
  auto record = std::make_shared<JsonRecord>();
  record->request = request;
  if (!client) throw std::invalid_argument("PostJsonRequest: no client");
  record->client = client;
  auto work = [&handle](JsonRecord& r) {
    r.answer = handle.ProcessJsonCommand(r.request, *r.client, r.needsSave);
  };
  // Nobody takes the answer of a late request: the save it asks for is the
  // loop's, and the client's next "change" reports everything, as its copy of
  // the state may hold what that answer carried.
  auto late = [&handle](JsonRecord& r) {
    if (r.needsSave) handle.ScheduleDelayedSave();
    r.client->firstRequest = true;
    r.client.reset();
  };
  if (services->IsLoopThread()) {
    work(*record);
  } else {
    switch (HandOff(handle, *services, record, work, "ProcessJson timeout", /*keepLate=*/true, late)) {
      case HandOffResult::kDone:
        break;
      case HandOffResult::kTimedOut:
        return std::string();
      case HandOffResult::kRefused:
        return std::string(kClientDeadAnswer);
    }
  }
  if (needsSave) *needsSave = record->needsSave;
  return std::move(record->answer);
}

namespace {

struct SaveRecord : HandOffRecord {
  bool result = false;
};

struct ChangeRecord : HandOffRecord {
  int32_t kind = 0;
  std::string path;
};

}  // namespace

bool PostSaveState(CServicesHandle& handle) {
  std::shared_ptr<CEventServices> services = handle.GetServicesShared();
  if (!services || !services->HasEventBase()) return false;
  auto record = std::make_shared<SaveRecord>();
  auto work = [&handle](SaveRecord& r) { r.result = handle.SaveStateOrRetry(); };
  if (services->IsLoopThread())
    work(*record);
  else if (HandOff(handle, *services, record, work, "SaveState timeout") != HandOffResult::kDone)
    return false;
  return record->result;
}

void InformPresetChange(CServicesHandle& handle, int32_t kind, const std::string& path) {
  std::shared_ptr<CEventServices> services = handle.GetServicesShared();
  if (!services || !services->HasEventBase()) {
    BVX_LOG(kWarn) << "OnFileChanged_Async without running update loop";
    return;
  }
  auto record = std::make_shared<ChangeRecord>();
  record->kind = kind;
  record->path = path;
  auto work = [&handle](ChangeRecord& r) {
    ThreadLogTagScope tag(handle.InstanceName().c_str());
    handle.OnStorageChanged(r.kind, r.path);
  };
  // A notice the loop reaches late is still followed: only the caller stops waiting.
  if (services->IsLoopThread())
    work(*record);
  else if (HandOff(handle, *services, record, work, "OnFileChanged_Async timeout", /*keepLate=*/true) ==
           HandOffResult::kRefused)
    BVX_LOG(kWarn) << "OnFileChanged_Async without running update loop";
}

}  // namespace brelvox::services
