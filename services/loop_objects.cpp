#include "services/loop_objects.h"

#include <event2/event.h>

#include <new>

namespace brelvox::services {

namespace {

event* NewEventOrThrow(event_base* base, short flags, event_callback_fn callback, void* self) {
  event* ev = event_new(base, -1, flags, callback, self);
  if (!ev) throw std::bad_alloc();
  return ev;
}

}  // namespace

CLoopTimer::CLoopTimer(event_base* base, std::function<void()> action, bool repeat)
    : CCallbackTask(std::move(action)), event_(NewEventOrThrow(base, repeat ? EV_PERSIST : 0, OnExpiry, this)) {}

CLoopTimer::~CLoopTimer() { event_free(event_); }

void CLoopTimer::Start(int ms) {
  Cancel();
  timeval period{ms / 1000, (ms % 1000) * 1000};
  event_add(event_, &period);
}

bool CLoopTimer::IsPending() const { return event_pending(event_, EV_TIMEOUT, nullptr) != 0; }

void CLoopTimer::Cancel() {
  if (IsPending()) event_del(event_);
}

void CLoopTimer::OnExpiry(int, short, void* self) {
  Guarded("Loop timer", [self] { static_cast<CLoopTimer*>(self)->Fire(); });
}

CLoopEvent::CLoopEvent(event_base* base, std::function<void()> action)
    : CCallbackTask(std::move(action)), event_(NewEventOrThrow(base, EV_PERSIST, OnActive, this)) {}

CLoopEvent::~CLoopEvent() { event_free(event_); }

void CLoopEvent::Trigger() {
  bool expected = false;
  if (triggered_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) event_active(event_, EV_READ, 0);
}

void CLoopEvent::Fire() {
  triggered_.exchange(false, std::memory_order_acq_rel);
  Run();
}

void CLoopEvent::OnActive(int, short, void* self) {
  Guarded("Loop event", [self] { static_cast<CLoopEvent*>(self)->Fire(); });
}

}  // namespace brelvox::services
