// Objects on the update loop: the task base, the loop timer and the coalescing
// triggered event. Their actions run on the update thread; an exception that
// escapes an action is logged and goes no further.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/barrier.h"

struct event;
struct event_base;

namespace brelvox::services {

// Runs fn; an exception is logged at ERROR "<where>: unexpected exception:
// <text>" and goes no further. False when it threw.
template <class F>
bool Guarded(const char* where, F&& fn) noexcept {
  return Barrier(where, Via::kDefault, false, [&] {
    fn();
    return true;
  });
}

// A task: one stored function, possibly empty.
class CCallbackTask {
 public:
  explicit CCallbackTask(std::function<void()> function) : function_(std::move(function)) {}
  CCallbackTask(const CCallbackTask&) = delete;
  CCallbackTask& operator=(const CCallbackTask&) = delete;
  virtual ~CCallbackTask() = default;
  // Calls the stored function when there is one.
  virtual void Run() {
    if (function_) function_();
  }

 private:
  std::function<void()> function_;
};

// A one-shot or repeating timer on an event base.
class CLoopTimer : public CCallbackTask {
 public:
  CLoopTimer(event_base* base, std::function<void()> action, bool repeat);
  ~CLoopTimer() override;
  // Cancels a pending expiry, then arms the timer for ms milliseconds.
  void Start(int ms);
  bool IsPending() const;
  void Cancel();
  // Runs the action at once.
  void Fire() { Run(); }

 private:
  static void OnExpiry(int, short, void* self);
  event* event_;
};

// How a trigger from another thread reaches the loop: through the base
// (which takes the base's lock), or through a descriptor of the event's own
// that the loop watches (one write, no lock: for the audio thread).
enum class LoopEventWake { kBase, kDescriptor };

// An event that only becomes active when triggered. Triggers that arrive
// before the loop has run the action coalesce into one run; a trigger while
// the action runs gives one more run. Trigger may be called from any thread;
// destroying the event withdraws a pending run and waits for a running one.
class CLoopEvent : public CCallbackTask {
 public:
  CLoopEvent(event_base* base, std::function<void()> action, LoopEventWake wake = LoopEventWake::kBase);
  ~CLoopEvent() override;
  void Trigger();
  bool IsTriggered() const { return triggered_.load(std::memory_order_acquire); }
  // Clears the triggered flag, then runs the action.
  void Fire();

 private:
  static void OnActive(int, short, void* self);
  static void OnWoken(int descriptor, short, void* self);
  int wakeDescriptor_ = -1;  // the kDescriptor wake's eventfd
  event* event_;
  std::atomic<bool> triggered_{false};
};

}  // namespace brelvox::services
