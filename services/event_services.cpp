#include "services/event_services.h"

#include <event2/event.h>

#include <exception>
#include <new>

#include "core/log.h"
#include "core/log_ring.h"
#include "services/file_reader.h"
#include "services/http_client.h"
#include "services/http_request.h"
#include "services/tcp_session.h"

namespace brelvox::services {

CEventServices::CEventServices() = default;

CEventServices::~CEventServices() { Stop(); }

void CEventServices::AddRunRef(int32_t count) { runCount_.fetch_add(count, std::memory_order_acq_rel); }

bool CEventServices::TryAddRunRef() {
  std::lock_guard<std::mutex> hold(runsLock_);
  if (runsClosed_) return false;
  AddRunRef(1);
  return true;
}

void CEventServices::RefuseNewPosts() {
  std::lock_guard<std::mutex> hold(runsLock_);
  runsClosed_ = true;
}

bool CEventServices::CloseRuns() {
  std::lock_guard<std::mutex> hold(runsLock_);
  if (RunCount() > 0) return false;
  runsClosed_ = true;
  return true;
}

void CEventServices::ReleaseRunRef(int32_t code) {
  int32_t current = stopCode_.load(std::memory_order_acquire);
  while (code > current && !stopCode_.compare_exchange_weak(current, code, std::memory_order_acq_rel)) {
  }
  if (runCount_.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0 && wakeEvent_) wakeEvent_->Trigger();
}

std::shared_ptr<CLoopTimer> CEventServices::NewTimer(std::function<void()> action, bool repeat) {
  return std::make_shared<CLoopTimer>(Base(), std::move(action), repeat);
}

std::shared_ptr<CLoopEvent> CEventServices::NewEvent(std::function<void()> action) {
  return std::make_shared<CLoopEvent>(Base(), std::move(action));
}

std::shared_ptr<CLoopEvent> CEventServices::NewLockFreeEvent(std::function<void()> action) {
  return std::make_shared<CLoopEvent>(Base(), std::move(action), LoopEventWake::kDescriptor);
}

std::unique_ptr<CFileWatch> CEventServices::NewFileWatch(const std::string& path, bool recursive,
                                                         FileWatchCallback callback) {
  event_base* base = Base();
  if (!base || !notifyEngine_) {
    BVX_LOG(kWarn) << "Can not watch " << path << ": no directory-watch engine";
    return nullptr;
  }
  return std::make_unique<EvNotifyWatch>(notifyEngine_, base, path, recursive, std::move(callback));
}

std::unique_ptr<CFileWatch> CEventServices::WatchFile(const std::string& path, bool subtree,
                                                      std::function<void(int, const std::string&)> callback) {
  FileWatchCallback adapted;
  if (callback) {
    adapted = [callback = std::move(callback)](FileEvent kind, const std::string& name) {
      callback(static_cast<int>(kind), name);
    };
  }
  try {
    return NewFileWatch(path, subtree, std::move(adapted));
  } catch (const std::exception& error) {
    BVX_LOG(kWarn) << "Can not check for file changes in " << path << ":" << error.what();
    return nullptr;
  }
}

std::unique_ptr<CHttpRequestHandle> CEventServices::NewHttpRequest() {
  auto handle = std::make_unique<CHttpRequestHandle>(httpClient_);
  CHttpRequest& request = handle->Request();
  if (!certificateDirectory_.empty()) request.SetCaPath(certificateDirectory_.c_str());
  if (!certificateBundle_.empty()) request.SetCaFile(certificateBundle_.c_str());
  if (!proxyUrl_.empty()) {
    request.SetProxy(proxyUrl_.c_str(), proxyUser_.empty() ? nullptr : proxyUser_.c_str(),
                     proxyPassword_.empty() ? nullptr : proxyPassword_.c_str());
  }
  request.SetVerifyPeer(certificateCheck_);
  return handle;
}

namespace {
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

void CEventServices::SetProxy(const char* url, const char* user, const char* password) {
  proxyUrl_ = Text(url);
  proxyUser_ = Text(user);
  proxyPassword_ = Text(password);
}

void CEventServices::SetCertificateCheck(bool check) { certificateCheck_ = check; }
void CEventServices::SetCertificateDirectory(const char* path) { certificateDirectory_ = Text(path); }
void CEventServices::SetCertificateBundle(const char* file) { certificateBundle_ = Text(file); }

std::unique_ptr<CAsyncFileReader> CEventServices::NewFileReader() { return std::make_unique<CAsyncFileReader>(*this); }

std::unique_ptr<CTcpListener> CEventServices::NewTcpListenerImpl() { return std::make_unique<CTcpListener>(*this); }

std::unique_ptr<CTcpSession> CEventServices::NewTcpConnectionImpl() { return std::make_unique<CTcpSession>(*this); }

CFileReadWorker& CEventServices::ReadWorker() {
  if (!readWorker_) readWorker_ = std::make_unique<CFileReadWorker>(*this);
  return *readWorker_;
}

namespace {

// A base whose loop runs at most one lowest-priority callback before it looks
// for due timers and higher-priority events again.
event_base* NewLoopBase() {
  event_config* config = event_config_new();
  if (!config) return nullptr;
  event_config_set_max_dispatch_interval(config, nullptr, 1, kTransferPriority);
  event_base* base = event_base_new_with_config(config);
  event_config_free(config);
  if (base && event_base_priority_init(base, kLoopPriorities) != 0) {
    event_base_free(base);
    return nullptr;
  }
  return base;
}

}  // namespace

bool CEventServices::Start() {
  if (Base()) return true;
  event_base* base = NewLoopBase();
  if (!base) return false;
  // Every part other threads reach exists before the base is published.
  if (httpClient_) httpClient_->CancelAll();
  httpClient_ = std::make_shared<CEventCurl>();
  httpClient_->AttachEventBase(base);
  stopEvent_ = std::make_shared<CLoopEvent>(base, [this] {
    if (!httpClient_) return;
    int cancelled = httpClient_->CancelAll();
    BVX_LOG(kVerb3) << "Stop request: cancelled " << cancelled << " in-flight HTTP request(s)";
  });
  wakeEvent_ = std::make_shared<CLoopEvent>(base, [this, base] {
    if (RunCount() <= 0) event_base_loopbreak(base);
  });
  notifyEngine_ = std::make_shared<EvNotifyEngine>();
  // Without the engine every watch reports its Error.
  if (!notifyEngine_->Start(base)) BVX_LOG(kWarn) << "Can not start the directory-watch engine";
  base_.store(base, std::memory_order_release);
  completionWait_ = event_new(base, -1, EV_PERSIST, OnCompletionWait, this);
  if (!completionWait_) return false;
  timeval period{completionWaitMs / 1000, (completionWaitMs % 1000) * 1000};
  event_add(completionWait_, &period);
  return true;
}

int CEventServices::Run() {
  loopThread_.store(std::this_thread::get_id(), std::memory_order_release);
  event_base* base = Base();
  while (base && RunCount() > 0) {
    if (event_base_loop(base, 0) < 0) return -1;
    if (event_base_got_break(base)) return 1;
  }
  return RunCount();
}

bool CEventServices::IsLoopThread() const {
  return loopThread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void CEventServices::ForceStop() {
  if (stopEvent_) stopEvent_->Trigger();
}

void CEventServices::Stop() {
  stopEvent_.reset();
  if (auto client = std::move(httpClient_)) client->CancelAll();
  wakeEvent_.reset();
  readWorker_.reset();
  if (notifyEngine_) notifyEngine_->Shutdown();
  notifyEngine_.reset();
  if (completionWait_) {
    event_free(completionWait_);
    completionWait_ = nullptr;
  }
  if (event_base* base = base_.exchange(nullptr, std::memory_order_acq_rel)) event_base_free(base);
}

void CEventServices::OnCompletionWait(int, short, void* self) {
  auto* services = static_cast<CEventServices*>(self);
  Guarded("Completion wait", [services] {
    if (services->readWorker_) services->readWorker_->RunCompletions();
  });
}

std::shared_ptr<CLoopTimer> StartLogForwarding(CEventServices& services, int periodMs) {
  auto timer = services.NewTimer(log::CLogCallbackRing::Flush, true);
  timer->Start(periodMs);
  return timer;
}

std::shared_ptr<CLoopTimer> StartRefreshTimer(CEventServices& services, std::atomic<uint8_t>& request,
                                              std::function<void()> apply, int periodMs) {
  auto timer = services.NewTimer(
      [&request, apply = std::move(apply)] {
        if (request.exchange(0, std::memory_order_acq_rel) != 0 && apply) apply();
      },
      true);
  timer->Start(periodMs);
  return timer;
}

}  // namespace brelvox::services
