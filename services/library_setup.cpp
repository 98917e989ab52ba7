#include "services/library_setup.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "core/log.h"

namespace brelvox::services {
namespace {

std::mutex& SetupLock() {
  static std::mutex lock;
  return lock;
}
int useCount = 0;

void OnEventLoopFatal(int error) {
  BVX_LOG(kError) << "EVENT_LOG: Fatal error " << error;
  std::exit(1);
}

}  // namespace

void LibraryInitB() {
  std::lock_guard<std::mutex> hold(SetupLock());
  if (++useCount != 1) return;
  evthread_use_pthreads();
  // A peer that went away must not end the process when an answer is written.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
  event_set_fatal_callback(OnEventLoopFatal);
}

void LibraryCleanupB() {
  std::lock_guard<std::mutex> hold(SetupLock());
  if (useCount <= 0) return;  // an extra clean-up has no effect
  if (--useCount == 0) libevent_global_shutdown();
}

int LibraryUseCountB() {
  std::lock_guard<std::mutex> hold(SetupLock());
  return useCount;
}

}  // namespace brelvox::services
