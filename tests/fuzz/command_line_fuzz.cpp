// libFuzzer target. Arbitrary bytes as one request line of a JSON client,
// answered by the command dispatcher of an instance on a storage in memory:
// every input gets exactly one answer, a single JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_dispatcher.h"
#include "core/json.h"
#include "instance/processing.h"
#include "presets/provider_memory.h"
#include "services/json_client.h"
#include "tests/fuzz/fuzz_processing.h"

#if defined(__SANITIZE_ADDRESS__)
#define BVX_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BVX_LEAK_CHECKER 1
#endif
#endif
#ifdef BVX_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace brelvox;

// The processing lives until the process ends, and JSON values keep their
// pointers tagged in the upper bits, where the leak checker does not see
// them: what it allocates is left out of the leak check.
struct LeakCheckPause {
#ifdef BVX_LEAK_CHECKER
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#endif
};

CProcessingInstance& Processing() {
  static CProcessingInstance* processing = [] {
    CProcessingInstance* made = test::MakeFuzzProcessing();
    made->SetStorage(std::make_shared<CPreset_Provider_Memory>());
    made->LoadStoredState();
    return made;
  }();
  return *processing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  services::CJsonClientContext client;
  bool needsSave = false;
  std::string answer;
  {
    [[maybe_unused]] LeakCheckPause pause;
    answer = ProcessJsonCommand(Processing(), request, client, needsSave);
  }
  JsonValue parsed;
  if (!ParseJson(answer, parsed) || !parsed.IsObject()) std::abort();
  return 0;
}
