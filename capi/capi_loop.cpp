// Update loop control: the host's thread runs the loop; other threads wait
// for it and stop it.
#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "capi/library_state.h"
#include "instance/update_thread.h"

using namespace brelvox;
using capi::OnInstance;

namespace {

// After an exception left the loop: the loop has ended as far as every
// waiter is concerned, and an orphaned instance is freed here, since its
// update thread is the only owner.
void EndAfterException(CInstance& instance) {
  if (!MarkUpdateLoopEnded(instance)) return;
  BVX_LOG(kError) << "brelvoxa_orphaned instance: late self-cleanup";
  ReleaseInstance(&instance);
  capi::LowerOrphanCount();
}

}  // namespace

extern "C" {

BRELVOXA_API void brelvoxa_StartUpdateThread(brelvoxa_instance* handle, uint16_t json_port) {
  constexpr const char* kName = "brelvoxa_StartUpdateThread";
  CInstance* instance = capi::FromHandle(handle);
  const bool finished = OnInstance(kName, Via::kDefault, handle, true, false, [&](CInstance& inst) {
    RunUpdateThread(inst, json_port);
    return true;
  });
  if (!finished) EndAfterException(*instance);
}

BRELVOXA_API int32_t brelvoxa_WaitUpdateThreadReady(brelvoxa_instance* handle, int32_t timeout_ms) {
  return OnInstance(
      "brelvoxa_WaitUpdateThreadReady", Via::kDefault, handle, int32_t{-1}, int32_t{-1},
      [&](CInstance& instance) { return WaitUpdateThreadReady(instance, timeout_ms); }, /*silent=*/true);
}

BRELVOXA_API void brelvoxa_StopUpdateThread(brelvoxa_instance* handle) {
  OnInstance("brelvoxa_StopUpdateThread", Via::kDefault, handle,
             [](CInstance& instance) { RequestUpdateThreadStop(instance); });
}

}  // extern "C"
