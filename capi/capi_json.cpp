// JSON clients: one conversation in the JSON command protocol each; every
// request runs on the instance's update loop.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "services/services_handle.h"

using namespace brelvox;
using capi::OnInstance;

namespace {

// The client behind the opaque pointer. Its record is shared with requests
// still on their way, so a request that runs after a time-out never reaches
// a deleted client.
struct CClientInstance {
  // A plain reference that does not keep the instance alive, so no request may be sent through the
  // client once its instance is released.
  CInstance& instance;
  std::shared_ptr<services::CJsonClientContext> context;
};

CClientInstance* FromClient(brelvoxa_client* client) { return reinterpret_cast<CClientInstance*>(client); }

}  // namespace

extern "C" {

BRELVOXA_API brelvoxa_client* brelvoxa_NewClient(brelvoxa_instance* handle) {
  return OnInstance("brelvoxa_NewClient", Via::kDefault, handle, static_cast<brelvoxa_client*>(nullptr),
                    static_cast<brelvoxa_client*>(nullptr), [](CInstance& instance) {
                      // The host owns the new client and gives it back through
                      // brelvoxa_DeleteClient.
                      return reinterpret_cast<brelvoxa_client*>(
                          new CClientInstance{instance, instance.Services().NewClient()});
                    });
}

BRELVOXA_API void brelvoxa_DeleteClient(brelvoxa_client* handle) {
  CClientInstance* client = FromClient(handle);
  if (!client) {
    LogCheckFailure(Via::kDefault, "brelvoxa_DeleteClient", " without client");
    return;
  }
  Barrier("brelvoxa_DeleteClient", Via::kDefault, [&] { delete client; });
}

BRELVOXA_API char* brelvoxa_ProcessJson(brelvoxa_client* handle, const char* request, int32_t* need_save) {
  constexpr const char* kName = "brelvoxa_ProcessJson";
  CClientInstance* client = FromClient(handle);
  if (!client) {
    LogCheckFailure(Via::kDefault, kName, " without client");
    return nullptr;
  }
  // Reads the label through the client, so it has to follow the null test. The tag covers the
  // whole request, including what Barrier logs.
  ThreadLogTagScope tag(client->instance.Label().c_str());
  return Barrier(kName, Via::kDefault, static_cast<char*>(nullptr), [&]() -> char* {
    bool needsSave = false;
    std::string answer = services::PostJsonRequest(client->instance.Services(), request, client->context, &needsSave);
    // The host may pass null if it does not care. The flag is written before the answer is copied,
    // so it is set even when the allocation fails.
    if (need_save) *need_save = needsSave ? 1 : 0;
    // One byte more for the terminator: an answer of 5 characters takes 6 bytes. malloc is
    // required because brelvoxa_FreeJsonAnswer uses free.
    char* copy = static_cast<char*>(std::malloc(answer.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, answer.c_str(), answer.size() + 1);
    return copy;
  });
}

BRELVOXA_API void brelvoxa_FreeJsonAnswer(char* answer) { std::free(answer); }

BRELVOXA_API int32_t brelvoxa_SaveState(brelvoxa_instance* handle) {
  // Returns 1 without an instance, -1 when the loop is not running or the save fails, and 0 on
  // success.
  return OnInstance("brelvoxa_SaveState", Via::kDefault, handle, int32_t{1}, int32_t{-1}, [](CInstance& instance) {
    // The state test and the post share one lock, which LoopStateLocked needs to be held.
    std::lock_guard<std::mutex> lock(instance.LoopMutex());
    if (instance.LoopStateLocked() != UpdateLoopState::Running) return int32_t{-1};
    return services::PostSaveState(instance.Services()) ? int32_t{0} : int32_t{-1};
  });
}

}  // extern "C"
