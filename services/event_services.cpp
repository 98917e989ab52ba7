#include "services/event_services.h"

#include <event2/event.h>

#include <new>

#include "core/log.h"
#include "core/log_ring.h"
#include "services/file_reader.h"
#include "services/tcp_session.h"

namespace brelvox::services {

CEventServices::CEventServices() = default;

CEventServices::~CEventServices() { Stop(); }

void CEventServices::AddRunRef(int32_t count) { runCount_.fetch_add(count, std::memory_order_acq_rel); }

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

std::shared_ptr<void> CEventServices::WatchDirectory(const std::string& path, bool,
                                                     std::function<void(int, const std::string&)>) {
  BVX_LOG(kWarn) << "Can not watch " << path << ": no directory-watch engine";
  return nullptr;
}

std::unique_ptr<CAsyncFileReader> CEventServices::NewFileReader() { return std::make_unique<CAsyncFileReader>(*this); }

std::unique_ptr<CTcpListener> CEventServices::NewTcpListenerImpl() { return std::make_unique<CTcpListener>(*this); }

std::unique_ptr<CTcpSession> CEventServices::NewTcpConnectionImpl() { return std::make_unique<CTcpSession>(*this); }

CFileReadWorker& CEventServices::ReadWorker() {
  if (!readWorker_) readWorker_ = std::make_unique<CFileReadWorker>(*this);
  return *readWorker_;
}

bool CEventServices::Start() {
  if (Base()) return true;
  event_base* base = event_base_new();
  if (!base) return false;
  // Every part other threads reach exists before the base is published.
  // Without an HTTP client the stop event has nothing in flight to cancel.
  stopEvent_ = std::make_shared<CLoopEvent>(base, nullptr);
  wakeEvent_ = std::make_shared<CLoopEvent>(base, [this, base] {
    if (RunCount() <= 0) event_base_loopbreak(base);
  });
  base_.store(base, std::memory_order_release);
  BVX_LOG(kWarn) << "Can not start the directory-watch engine";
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
  wakeEvent_.reset();
  readWorker_.reset();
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
