// The event-loop services of one instance: its libevent loop, the keep-running
// counter and stop code that decide when a run of the loop ends, and the
// factory of the timers, triggered events, file readers and TCP objects that
// live on the loop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "services/file_watch.h"
#include "services/loop_objects.h"

struct event;
struct event_base;

namespace brelvox::services {

class CAsyncFileReader;
class CEventCurl;
class CFileReadWorker;
class CHttpRequestHandle;
class CTcpListener;
class CTcpSession;

// Stop codes given to ReleaseRunRef.
inline constexpr int32_t kStopNormal = 0;
inline constexpr int32_t kStopHandOffTimeout = 3;
inline constexpr int32_t kStopForced = 254;
inline constexpr int32_t kStopFailedStart = 255;

class CEventServices {
 public:
  CEventServices();
  CEventServices(const CEventServices&) = delete;
  CEventServices& operator=(const CEventServices&) = delete;
  virtual ~CEventServices();

  virtual void AddRunRef(int32_t count);
  // Raises the stop code to code (an atomic maximum) and drops one run
  // reference. At 0 or below the wake event breaks the loop on the update
  // thread: a break requested before the loop starts is not lost.
  virtual void ReleaseRunRef(int32_t code);
  virtual std::shared_ptr<CLoopTimer> NewTimer(std::function<void()> action, bool repeat);
  virtual std::shared_ptr<CLoopEvent> NewEvent(std::function<void()> action);
  // An event whose Trigger takes no lock, for triggers from the audio thread
  // (LoopEventWake::kDescriptor: one descriptor per event).
  std::shared_ptr<CLoopEvent> NewLockFreeEvent(std::function<void()> action);
  // A request on the HTTP client with the request defaults below. Made
  // before Start or used after Stop it answers 6 "HTTP client is not running".
  virtual std::unique_ptr<CHttpRequestHandle> NewHttpRequest();
  // A watch of path (a directory, with its subtree when recursive, or one
  // file) on the services' directory-watch engine; its callbacks run on the
  // update thread. Before Start: WARN "Can not watch <path>: no
  // directory-watch engine" and no watch. Update thread only.
  virtual std::unique_ptr<CFileWatch> NewFileWatch(const std::string& path, bool recursive,
                                                   FileWatchCallback callback);
  // NewFileWatch with the event kind as its number. A watch the system
  // refuses gives WARN "Can not check for file changes in <path>:<text>" and
  // no watch; the callback is then never called.
  std::unique_ptr<CFileWatch> WatchFile(const std::string& path, bool subtree,
                                        std::function<void(int, const std::string&)> callback);
  virtual std::unique_ptr<CAsyncFileReader> NewFileReader();
  virtual std::unique_ptr<CTcpListener> NewTcpListenerImpl();
  virtual std::unique_ptr<CTcpSession> NewTcpConnectionImpl();
  // Request defaults of NewHttpRequest; a null text clears its field.
  virtual void SetProxy(const char* url, const char* user, const char* password);
  virtual void SetCertificateCheck(bool check);
  virtual void SetCertificateDirectory(const char* path);
  virtual void SetCertificateBundle(const char* file);

  // A run reference for work posted from another thread; false, and no
  // reference, once the update thread has closed its runs or a stop has
  // refused new posts.
  bool TryAddRunRef();
  // From a stop request on: every later TryAddRunRef is refused, so posters
  // that overlap without a gap cannot keep the loop from ending. Work already
  // posted is served, and so are the run references of AddRunRef.
  void RefuseNewPosts();
  // Update thread, after its last run: when no run reference is held, every
  // later TryAddRunRef is refused and the answer is true; false when work
  // was posted meanwhile, which another run then serves.
  bool CloseRuns();

  // Creates the loop and its parts; true at once when the loop exists.
  bool Start();
  // Runs the loop on the calling thread while the keep-running counter is
  // above 0. Returns 1 when a release broke the loop, else the counter.
  int Run();
  // Triggers the stop event (it coalesces): the loop cancels every HTTP
  // transfer in flight at its next pass and goes on.
  void ForceStop();
  // Takes the loop down: the stop event, the HTTP client (transfers in flight
  // end with 42 "aborted"), the wake event, the read worker (reads in flight
  // end without callback), the directory-watch engine (watches still alive
  // fall silent), the completion wait and the event base.
  void Stop();

  event_base* Base() const { return base_.load(std::memory_order_acquire); }
  bool HasEventBase() const { return Base() != nullptr; }
  int32_t RunCount() const { return runCount_.load(std::memory_order_acquire); }
  int32_t StopCode() const { return stopCode_.load(std::memory_order_acquire); }
  // The calling thread is the one that ran the loop.
  bool IsLoopThread() const;

  // The HTTP client while the services run, else null.
  const std::shared_ptr<CEventCurl>& HttpClient() const { return httpClient_; }

  // The file-read worker, started at the first read.
  CFileReadWorker& ReadWorker();

  // Period of the wait that runs queued completions (a backstop to their own
  // trigger); tests may shorten it before Start.
  int completionWaitMs = 100;

 private:
  static void OnCompletionWait(int, short, void* self);

  std::atomic<event_base*> base_{nullptr};
  std::shared_ptr<CLoopEvent> stopEvent_;
  std::shared_ptr<CEventCurl> httpClient_;
  std::string proxyUrl_, proxyUser_, proxyPassword_;
  bool certificateCheck_ = true;
  std::string certificateDirectory_, certificateBundle_;
  std::shared_ptr<CLoopEvent> wakeEvent_;
  event* completionWait_ = nullptr;
  std::unique_ptr<CFileReadWorker> readWorker_;
  std::shared_ptr<EvNotifyEngine> notifyEngine_;
  std::atomic<int32_t> runCount_{0};
  std::mutex runsLock_;  // orders TryAddRunRef against CloseRuns
  bool runsClosed_ = false;
  std::atomic<int32_t> stopCode_{0};
  std::atomic<std::thread::id> loopThread_{};
};

// The update loop's periodic timers, started. The log-forwarding timer
// replays the ring logger's records into the default logger; the refresh
// timer clears the request byte with one exchange and, when it was set, runs
// apply once.
inline constexpr int kLogForwardingMs = 10;
inline constexpr int kRefreshPollMs = 10;
std::shared_ptr<CLoopTimer> StartLogForwarding(CEventServices& services, int periodMs = kLogForwardingMs);
std::shared_ptr<CLoopTimer> StartRefreshTimer(CEventServices& services, std::atomic<uint8_t>& request,
                                              std::function<void()> apply, int periodMs = kRefreshPollMs);

}  // namespace brelvox::services
