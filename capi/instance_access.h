// The frame of the exports that work on an instance: the handle check, the
// instance name as the thread's log tag for the call, the barrier.
#pragma once

#include <utility>

#include "brelvoxa.h"
#include "core/barrier.h"
#include "instance/instance_handle.h"

namespace brelvox::capi {

inline CInstance* FromHandle(brelvoxa_instance* handle) { return reinterpret_cast<CInstance*>(handle); }
inline brelvoxa_instance* ToHandle(CInstance* instance) { return reinterpret_cast<brelvoxa_instance*>(instance); }

constexpr char kWithoutInstance[] = " without valid instance";

// Without an instance: logs "<function> without valid instance" (unless
// silent) and returns onFailure. Otherwise runs work(instance) with the
// instance name as the log tag, inside the barrier; the barrier's line is
// written while the tag is still set.
template <class Result, class Work>
Result OnInstance(const char* function, Via via, brelvoxa_instance* handle, Result onFailure, Result onException,
                  Work&& work, bool silent = false) noexcept {
  CInstance* instance = FromHandle(handle);
  if (!instance) {
    if (!silent) LogCheckFailure(via, function, kWithoutInstance);
    return onFailure;
  }
  ThreadLogTagScope tag(instance->Label().c_str());
  return Barrier(function, via, onException, [&]() -> Result { return std::forward<Work>(work)(*instance); });
}

template <class Work>
void OnInstance(const char* function, Via via, brelvoxa_instance* handle, Work&& work) noexcept {
  OnInstance(function, via, handle, 0, 0, [&](CInstance& instance) {
    std::forward<Work>(work)(instance);
    return 0;
  });
}

// The estimated delay of the main output (empty id) or of the named
// auxiliary output, in frames at 48000 Hz rounded up.
inline int32_t DelayFrames(CInstance& instance, const char* auxiliaryId) {
  return static_cast<int32_t>(DelayToFrames48k(instance.Processing().GetEstimatedDelay(auxiliaryId)));
}

}  // namespace brelvox::capi
