/*
 * Wraps libevent events so that a stored action runs on the loop, when a timer expires or when a
 * thread triggers it. Libevent calls a static callback with the object's pointer, which calls Fire
 * inside Guarded, since an exception must not unwind through C code. Each object owns its event
 * and frees it in its destructor.
 */
#include "services/loop_objects.h"

#include <event2/event.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

namespace brelvox::services {

namespace {

event* NewEventOrThrow(event_base* base, short flags, event_callback_fn callback, void* self) {
  // With descriptor -1 the event runs only on a timeout or through event_active.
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
  // 1500 ms becomes 1 s and 500000 us. A repeating timer uses this period again after each expiry.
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

CLoopEvent::CLoopEvent(event_base* base, std::function<void()> action, LoopEventWake wake)
    : CCallbackTask(std::move(action)) {
  if (wake == LoopEventWake::kBase) {
    event_ = NewEventOrThrow(base, EV_PERSIST, OnActive, this);
    return;
  }
  wakeDescriptor_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeDescriptor_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  event_ = event_new(base, wakeDescriptor_, EV_READ | EV_PERSIST, OnWoken, this);
  if (!event_ || event_add(event_, nullptr) != 0) {
    // The destructor does not run when the constructor throws, so both resources are released
    // here.
    if (event_) event_free(event_);
    ::close(wakeDescriptor_);
    throw std::bad_alloc();
  }
}

CLoopEvent::~CLoopEvent() {
  // The event goes before its descriptor, which the loop would otherwise still watch after the
  // close.
  event_free(event_);
  if (wakeDescriptor_ >= 0) ::close(wakeDescriptor_);
}

void CLoopEvent::Trigger() {
  bool expected = false;
  // Only the change from false to true wakes the loop; later triggers return here until Fire
  // clears the flag.
  if (!triggered_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  if (wakeDescriptor_ < 0) {
    event_active(event_, EV_READ, 0);
    return;
  }
  const uint64_t one = 1;
  // Never blocks: the counter is read back to 0 before each run.
  [[maybe_unused]] const ssize_t written = ::write(wakeDescriptor_, &one, sizeof one);
}

void CLoopEvent::OnWoken(int descriptor, short, void* self) {
  uint64_t count = 0;
  // Reading sets the eventfd counter back to 0; left unread, the descriptor would stay readable
  // and the loop would call again at once.
  [[maybe_unused]] const ssize_t read = ::read(descriptor, &count, sizeof count);
  OnActive(descriptor, EV_READ, self);
}

void CLoopEvent::Fire() {
  // Cleared before the action, so that a trigger during the run wakes the loop again instead of
  // being lost.
  triggered_.exchange(false, std::memory_order_acq_rel);
  Run();
}

void CLoopEvent::OnActive(int, short, void* self) {
  Guarded("Loop event", [self] { static_cast<CLoopEvent*>(self)->Fire(); });
}

}  // namespace brelvox::services
