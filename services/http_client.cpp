#include "services/http_client.h"

#include <event2/event.h>

#include <algorithm>
#include <cstdlib>

#include "core/counted_setup.h"
#include "core/log.h"
#include "services/http_request.h"

namespace brelvox::services {
namespace {

CountedSetup& CurlGlobalUses() {
  static CountedSetup uses;
  return uses;
}

const char* MultiCodeName(int code) {
  switch (code) {
    case 1: return "CURLM_BAD_HANDLE";
    case 2: return "CURLM_BAD_EASY_HANDLE";
    case 3: return "CURLM_OUT_OF_MEMORY";
    case 4: return "CURLM_INTERNAL_ERROR";
    case 5: return "CURLM_BAD_SOCKET";
    case 6: return "CURLM_UNKNOWN_OPTION";
    case 13: return "CURLM_LAST";
    default: return "CURLM_unknown";
  }
}

}  // namespace

CurlGlobalHooks& CurlGlobalHooksForTest() {
  static CurlGlobalHooks hooks;
  return hooks;
}

void CurlGlobalAcquire() {
  CurlGlobalUses().Acquire([] {
    CurlGlobalHooksForTest().init(CURL_GLOBAL_ALL);
    std::atexit(CurlGlobalAtExit);
  });
}

void CurlGlobalRelease() {
  CurlGlobalUses().Release([] { CurlGlobalHooksForTest().cleanup(); });
}

void CurlGlobalAtExit() {
  CurlGlobalUses().ReleaseAll([] { CurlGlobalHooksForTest().cleanup(); });
}

int CurlGlobalUseCount() { return CurlGlobalUses().Uses(); }

bool CurlHasAsyncDnsAndTls() {
  static const bool present = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    bool ok = info && (info->features & CURL_VERSION_ASYNCHDNS) && (info->features & CURL_VERSION_SSL);
    if (!ok) BVX_LOG(kWarn) << "libcurl lacks asynchronous DNS or TLS";
    return ok;
  }();
  return present;
}

struct CEventCurl::SocketWatch {
  curl_socket_t socket;
  CURL* easy;
  int action;
  event* watch;
  CEventCurl* engine;
};

CEventCurl::CEventCurl() {
  CurlGlobalAcquire();
  CurlHasAsyncDnsAndTls();
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, OnMultiSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, OnMultiTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 8L);
}

CEventCurl::~CEventCurl() {
  DetachEventBase();
  if (multi_) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  CurlGlobalRelease();
}

bool CEventCurl::AttachEventBase(event_base* base) {
  DetachEventBase();
  eventBase_ = base;
  timerEvent_ = event_new(base, -1, 0, OnTransferTimer, this);
  if (timerEvent_) event_priority_set(timerEvent_, kTransferPriority);
  return true;
}

void CEventCurl::DetachEventBase() {
  if (!eventBase_) return;
  if (timerEvent_) event_free(timerEvent_);
  timerEvent_ = nullptr;
  eventBase_ = nullptr;
}

bool CEventCurl::TimerPending() const { return timerEvent_ && event_pending(timerEvent_, EV_TIMEOUT, nullptr); }

bool CEventCurl::TimerTimeout(long& seconds, long& microseconds) const {
  if (!TimerPending()) return false;
  seconds = timerTimeout_.tv_sec;
  microseconds = timerTimeout_.tv_usec;
  return true;
}

int CEventCurl::OnMultiTimer(CURLM*, long timeoutMs, void* self) {
  auto* engine = static_cast<CEventCurl*>(self);
  if (!engine->timerEvent_) return 0;
  if (timeoutMs < 0) {
    event_del(engine->timerEvent_);
    return 0;
  }
  engine->timerTimeout_ = timeval{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  event_add(engine->timerEvent_, &engine->timerTimeout_);
  return 0;
}

int CEventCurl::OnMultiSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* watchPointer) {
  auto* engine = static_cast<CEventCurl*>(self);
  auto* watch = static_cast<SocketWatch*>(watchPointer);
  if (what == CURL_POLL_REMOVE) {
    if (watch) {
      if (watch->watch) event_free(watch->watch);
      delete watch;
    }
    return 0;
  }
  if (!engine->eventBase_) return 0;
  short flags = static_cast<short>(((what * 2) & (EV_READ | EV_WRITE)) | EV_PERSIST);
  if (!watch) {
    watch = new SocketWatch{socket, easy, what, nullptr, engine};
    curl_multi_assign(engine->multi_, socket, watch);
  } else {
    watch->socket = socket;
    watch->easy = easy;
    watch->action = what;
    watch->engine = engine;
    if (watch->watch) event_free(watch->watch);
  }
  watch->watch = event_new(engine->eventBase_, socket, flags, OnSocketEvent, engine);
  event_priority_set(watch->watch, kTransferPriority);
  event_add(watch->watch, nullptr);
  return 0;
}

void CEventCurl::OnSocketEvent(int socket, short events, void* self) {
  auto* engine = static_cast<CEventCurl*>(self);
  int action = ((events & EV_READ) ? CURL_CSELECT_IN : 0) | ((events & EV_WRITE) ? CURL_CSELECT_OUT : 0);
  CURLMcode code = curl_multi_socket_action(engine->multi_, socket, action, &engine->runningHandles_);
  if (CheckMultiCode("event_cb: curl_multi_socket_action", code)) engine->CheckMultiInfo();
}

void CEventCurl::OnTransferTimer(int, short, void* self) {
  auto* engine = static_cast<CEventCurl*>(self);
  CURLMcode code = curl_multi_socket_action(engine->multi_, CURL_SOCKET_TIMEOUT, 0, &engine->runningHandles_);
  if (CheckMultiCode("timer_cb: curl_multi_socket_action", code)) engine->CheckMultiInfo();
}

bool CEventCurl::CheckMultiCode(const char* where, CURLMcode code) {
  if (code == CURLM_OK) return true;
  BVX_RTLOG(kError) << "ERROR: " << where << " returns " << MultiCodeName(code);
  return code == CURLM_BAD_SOCKET;
}

bool CEventCurl::Unlist(CHttpTransfer* transfer) {
  auto found = std::find(inFlight_.begin(), inFlight_.end(), transfer);
  if (found == inFlight_.end()) return false;
  inFlight_.erase(found);
  return true;
}

void CEventCurl::CheckMultiInfo() {
  int left = 0;
  while (multi_) {
    CURLMsg* message = curl_multi_info_read(multi_, &left);
    if (!message) break;
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    CHttpTransfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
    if (!transfer || !Unlist(transfer)) continue;
    long status = 0;
    curl_easy_getinfo(transfer->easy_, CURLINFO_RESPONSE_CODE, &status);
    if (multi_) curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    transfer->easy_ = nullptr;
    // The record leaves before its completion runs, so the completion may
    // start or cancel requests, even destroy the request of this transfer.
    std::unique_ptr<CHttpTransfer> owned(transfer);
    if (transfer->completion_) {
      transfer->Complete(result, status, std::move(transfer->responseHeaders_), std::move(transfer->responseBody_),
                         transfer->FinishMessage());
    }
  }
  if (multi_ && timerEvent_ && runningHandles_ <= 0 && inFlight_.empty()) event_del(timerEvent_);
}

void CEventCurl::Abort(CHttpTransfer* transfer) {
  std::unique_ptr<CHttpTransfer> owned(transfer);
  if (transfer->lookupPending_) transfer->CancelLookup();
  if (transfer->dnsContinuation_) transfer->CallDnsContinuation(42, {}, "aborted");
  if (transfer->easy_) {
    if (multi_) curl_multi_remove_handle(multi_, transfer->easy_);
    curl_easy_cleanup(transfer->easy_);
    transfer->easy_ = nullptr;
  }
  if (transfer->completion_) transfer->Complete(42, 0, {}, {}, "aborted");
}

void CEventCurl::Cancel(const CHttpRequest* request) {
  while (true) {
    auto found = std::find_if(inFlight_.begin(), inFlight_.end(),
                              [request](const CHttpTransfer* t) { return t->request_ == request; });
    if (found == inFlight_.end()) return;
    CHttpTransfer* transfer = *found;
    inFlight_.erase(found);
    Abort(transfer);
  }
}

int CEventCurl::CancelAll() {
  int count = static_cast<int>(inFlight_.size());
  while (!inFlight_.empty()) {
    CHttpTransfer* transfer = inFlight_.back();
    inFlight_.pop_back();
    Abort(transfer);
  }
  if (timerEvent_) event_del(timerEvent_);
  return count;
}

}  // namespace brelvox::services
