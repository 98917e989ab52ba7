// The frame of a call that enters the library (an exported function, a loop
// callback): checks log the function's name and a suffix at ERROR; the
// thread's log tag is the instance name during the call; no exception leaves
// the barrier.
#pragma once

#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "core/log.h"

namespace brelvox {

// Which logger carries a function's messages: the audio functions use the ring.
enum class Via { kDefault, kRing };

inline void LogCheckFailure(Via via, const char* function, const char* suffix) {
  if (via == Via::kRing)
    BVX_RTLOG(kError) << function << suffix;
  else
    BVX_LOG(kError) << function << suffix;
}

// Sets the calling thread's log tag for the scope and restores the previous
// one on every way out, when this scope changed it.
class ThreadLogTagScope {
 public:
  explicit ThreadLogTagScope(const char* tag) {
    log::SaveThreadLogTag(saved_);
    changed_ = log::SetThreadLogTag(tag) != 0;
  }
  ~ThreadLogTagScope() {
    if (changed_) log::SetThreadLogTag(saved_);
  }
  ThreadLogTagScope(const ThreadLogTagScope&) = delete;
  ThreadLogTagScope& operator=(const ThreadLogTagScope&) = delete;

 private:
  bool changed_;
  char saved_[log::kThreadTagBytes];
};

// Runs work and stops every exception: logs "<function>: unexpected exception:
// <text>" (or ": unexpected unknown exception") and returns onException.
template <class Work, class Result = std::invoke_result_t<Work>>
Result Barrier(const char* function, Via via, Result onException, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (const std::exception& error) {
    if (via == Via::kRing)
      BVX_RTLOG(kError) << function << ": unexpected exception: " << error.what();
    else
      BVX_LOG(kError) << function << ": unexpected exception: " << error.what();
  } catch (...) {
    LogCheckFailure(via, function, ": unexpected unknown exception");
  }
  return onException;
}

template <class Work>
void Barrier(const char* function, Via via, Work&& work) noexcept {
  Barrier(function, via, 0, [&] {
    std::forward<Work>(work)();
    return 0;
  });
}

}  // namespace brelvox
