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

namespace {

using namespace brelvox;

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
    [[maybe_unused]] test::LeakCheckPause pause;
    answer = ProcessJsonCommand(Processing(), request, client, needsSave);
  }
  JsonValue parsed;
  if (!ParseJson(answer, parsed) || !parsed.IsObject()) std::abort();
  return 0;
}
