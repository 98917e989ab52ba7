// The HTTP and HTTPS client engine of one services object: one libcurl multi
// handle driven by the services' event loop through libcurl's multi-socket
// interface. Every transfer step, result and cancellation runs on the update
// thread; the engine takes no lock and has no thread.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "services/name_lookup.h"

struct event;
struct event_base;

namespace brelvox::services {

class CHttpRequest;
class CHttpTransfer;

// The loop's event priorities: its own timers and events run at the default
// priority, transfer events at the lowest. After each transfer callback the
// loop looks again for due timers, so a burst of socket reads never holds a
// timer back.
inline constexpr int kLoopPriorities = 3;
inline constexpr int kTransferPriority = kLoopPriorities - 1;

class CEventCurl {
 public:
  CEventCurl();
  CEventCurl(const CEventCurl&) = delete;
  CEventCurl& operator=(const CEventCurl&) = delete;
  // Transfers still listed are neither cancelled nor freed: run CancelAll first.
  ~CEventCurl();

  bool AttachEventBase(event_base* base);
  void DetachEventBase();
  event_base* EventBase() const { return eventBase_; }
  CURLM* Multi() const { return multi_; }

  // Ends every transfer of the request, each completion with 42 "aborted".
  void Cancel(const CHttpRequest* request);
  // Ends every listed transfer, the newest first; returns how many.
  int CancelAll();
  // Logs a failed multi call through the ring logger; true for CURLM_OK and
  // CURLM_BAD_SOCKET (the finished transfers are still harvested).
  static bool CheckMultiCode(const char* where, CURLMcode code);
  // Delivers the results of the transfers libcurl reports done.
  void CheckMultiInfo();

  size_t InFlightCount() const { return inFlight_.size(); }
  bool TimerPending() const;

  // The name-lookup backend of new transfers (the system resolver unless a
  // test replaces it).
  LookupBackend lookupBackend = SystemLookupBackend();

  // libcurl callbacks, public for tests.
  static int OnMultiSocket(CURL* easy, curl_socket_t socket, int what, void* engine, void* watch);
  static int OnMultiTimer(CURLM* multi, long timeoutMs, void* engine);
  // The timer's armed time-out, for tests.
  bool TimerTimeout(long& seconds, long& microseconds) const;

 private:
  friend class CHttpTransfer;
  friend class CHttpRequest;
  struct SocketWatch;
  static void OnSocketEvent(int socket, short events, void* engine);
  static void OnTransferTimer(int, short, void* engine);
  // Takes the transfer off the list; false when it was not listed.
  bool Unlist(CHttpTransfer* transfer);
  void Abort(CHttpTransfer* transfer);

  event_base* eventBase_ = nullptr;
  event* timerEvent_ = nullptr;
  CURLM* multi_ = nullptr;
  int runningHandles_ = 0;
  std::vector<CHttpTransfer*> inFlight_;
  timeval timerTimeout_{};
};

// The process-wide use count of libcurl's global state: the first use
// initialises it, the last one cleans it up; CurlGlobalAtExit (registered
// with atexit at every rise from 0) cleans up once, whatever uses remain.
void CurlGlobalAcquire();
void CurlGlobalRelease();
void CurlGlobalAtExit();
int CurlGlobalUseCount();
// Counting seam for tests: replaces curl_global_init and curl_global_cleanup.
struct CurlGlobalHooks {
  CURLcode (*init)(long flags) = curl_global_init;
  void (*cleanup)() = curl_global_cleanup;
};
CurlGlobalHooks& CurlGlobalHooksForTest();

// Checks once that libcurl has its asynchronous resolver and TLS; logs WARN
// "libcurl lacks asynchronous DNS or TLS" when not. True when both are there.
bool CurlHasAsyncDnsAndTls();

}  // namespace brelvox::services
