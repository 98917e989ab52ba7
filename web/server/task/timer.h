// One-shot timers, all run on one timer thread of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace brelvox::web {

// A timer that calls its function once on the timer thread when it expires.
// Stop does not wait for a call that is already running; the function must
// hold on to whatever it touches.
class OneShotTimer {
 public:
  OneShotTimer() = default;
  ~OneShotTimer() { Stop(); }
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Arms the timer, replacing an earlier arming that has not fired.
  void Start(std::chrono::steady_clock::duration delay, std::function<void()> function);
  // True when an arming was withdrawn before it fired.
  bool Stop();

 private:
  uint64_t id_ = 0;
};

}  // namespace brelvox::web
