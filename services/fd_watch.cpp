#include "services/fd_watch.h"

#include <event2/event.h>

#include <new>

#include "services/loop_objects.h"

namespace brelvox::services {

CFdWatch::CFdWatch(event_base* base, int fd, Kind kind, std::function<void()> action)
    : action_(std::move(action)) {
  const short what = static_cast<short>((kind == kReadable ? EV_READ : EV_WRITE) | EV_PERSIST);
  event_ = event_new(base, fd, what, &CFdWatch::OnReady, this);
  if (!event_ || event_add(event_, nullptr) != 0) {
    if (event_) event_free(event_);
    throw std::bad_alloc();
  }
}

CFdWatch::~CFdWatch() { event_free(event_); }

void CFdWatch::Stop() { event_del(event_); }

void CFdWatch::OnReady(int, short, void* self) {
  auto* watch = static_cast<CFdWatch*>(self);
  Guarded("File descriptor watch", [&] { watch->action_(); });
}

}  // namespace brelvox::services
