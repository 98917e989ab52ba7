#include "services/library_setup.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <csignal>
#include <cstdlib>

#include "core/counted_setup.h"
#include "core/log.h"
#include "services/http_client.h"

namespace brelvox::services {
namespace {

CountedSetup& LibraryUses() {
  static CountedSetup uses;
  return uses;
}

}  // namespace

void OnEventLoopFatal(int error) {
  BVX_LOG(kError) << "EVENT_LOG: Fatal error " << error;
  std::exit(1);
}

void LibraryInitB() {
  LibraryUses().Acquire([] {
    evthread_use_pthreads();
    // A peer that went away must not end the process when an answer is
    // written, nor a file size limit when a stored file is: the write fails
    // (EPIPE, EFBIG) and the caller reports it.
    for (int signal : {SIGPIPE, SIGXFSZ}) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(signal, SIG_IGN);
    }
    event_set_fatal_callback(OnEventLoopFatal);
    CurlGlobalAcquire();
  });
}

void LibraryCleanupB() {
  LibraryUses().Release([] {
    CurlGlobalRelease();
    libevent_global_shutdown();
  });
}

int LibraryUseCountB() { return LibraryUses().Uses(); }

}  // namespace brelvox::services
