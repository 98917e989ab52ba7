// libFuzzer target. Arbitrary bytes as a stored preset file (read, scanned,
// loaded, renamed and exported) and as the state file (the start-up load),
// on a storage in memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.h"
#include "instance/processing.h"
#include "presets/preset.h"
#include "presets/provider_memory.h"
#include "tests/fuzz/fuzz_processing.h"

namespace {

using namespace brelvox;

// Built on the first call and kept for the whole process, so every input shares one instance and
// has to reset its state before use.
CProcessingInstance& Processing() {
  static CProcessingInstance* processing = test::MakeFuzzProcessing();
  return *processing;
}

void Store(CPreset_Provider& storage, const char* name, std::string_view bytes) {
  storage.CommitFile(name, bytes, FileAccess::kShared);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CProcessingInstance& processing = Processing();
  // Without this reset a result could depend on earlier inputs, and a crash might not come back
  // from its own bytes alone.
  processing.State() = CProcessorState();
  {
    CPreset preset(processing, CParameters());
    auto storage = std::make_shared<CPreset_Provider_Memory>();
    preset.SetProvider(storage);
    Store(*storage, "F.pst", bytes);
    // The name is given without the ".pst" the bytes were stored under.
    const ParsedPreset parsed = ParsePresetFile(preset, std::string("F"));
    // The scan runs for a file that did not parse too, and the list is in place before the load
    // and rename below.
    processing.State().presetlist = ScanPresetDirectory(preset);
    if (parsed.valid) {
      (void)preset.Load(std::string("F"), std::nullopt, true);
      (void)preset.Rename("F", "G");
      // Export asks for the new name, so it works on what the rename left.
      std::string exported;
      (void)preset.Export("G", exported);
    }
  }
  // The steps above may have changed the state, so the state file load starts again from defaults,
  // with a new preset object and an empty storage.
  processing.State() = CProcessorState();
  {
    CPreset preset(processing, CParameters());
    auto storage = std::make_shared<CPreset_Provider_Memory>();
    preset.SetProvider(storage);
    Store(*storage, "state.json", bytes);
    (void)preset.LoadState();
    (void)preset.SaveSettingsIfChanged();
  }
  return 0;
}
