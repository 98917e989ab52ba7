// A delayed action that each new request pushes back by its delay, but never
// past a bound after the first request it still waits for, so that requests
// coming without a gap cannot put it off for good.
#pragma once

#include <chrono>

namespace brelvox {

class BoundedDelay {
 public:
  using Clock = std::chrono::steady_clock;

  // A request at now; waiting: the action of an earlier request is still
  // due. True when the action is to start again delay from now (the first
  // request of a wait always); false when that would pass bound after the
  // wait's first request, and the action keeps its time.
  bool Push(Clock::time_point now, Clock::duration delay, Clock::duration bound, bool waiting) {
    if (!waiting) {
      first_ = now;
      return true;
    }
    return now + delay <= first_ + bound;
  }

 private:
  Clock::time_point first_{};
};

}  // namespace brelvox
