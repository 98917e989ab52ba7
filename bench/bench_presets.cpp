// The preset storage on a directory: the scan of 200 preset files (run after
// every preset save) and one durable save of a preset file with every value
// (write, sync, rename, directory sync). Times in milliseconds.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "core/json.h"
#include "instance/processing.h"
#include "params/param_json.h"
#include "params/state_document.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/provider_directory.h"

namespace brelvox::bench {
namespace {

// Used for the description and for the parameter values alike, so both halves of a document are
// written in the same form.
constexpr BindFlags kStoredForm = BindPresetTagsOnly | BindStorageMembers | BindFileForm;

// A fresh storage directory, removed with the object.
class StorageDirectory {
 public:
  // mkdtemp replaces the six X characters inside pattern itself, so it needs a writable string
  // rather than a literal. path_ takes its own copy of the result before pattern goes out of
  // scope.
  StorageDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelvox-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    provider_ = std::make_shared<CPreset_Provider_Directory>();
    provider_->CheckStateDirectory(path_);
  }
  // Removes the files as well as the directory. Whatever uses the provider should be declared
  // after this object, so that it is destroyed first, as the processing instance is in the scan
  // benchmark.
  ~StorageDirectory() { std::filesystem::remove_all(path_); }
  const std::shared_ptr<CPreset_Provider_Directory>& Provider() const { return provider_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<CPreset_Provider_Directory> provider_;
};

// A preset file with a description and every parameter value.
JsonValue FullPresetDocument(const FactoryPreset& factory, const std::string& name) {
  JsonValue document(rapidjson::kObjectType);
  PresetInfo info = DefaultPresetInfo();
  info.name = name;
  info.factory_name = factory.info.name;
  info.library = factory.info.library;
  (void)WriteJsonPresetInfoStored(document, kStoredForm, "presetinfo", info);
  JsonValue values;
  (void)WriteJsonParamTree(values, factory.params, kStoredForm);
  // The values are moved into the document rather than copied, so the local values must not be
  // read after this line.
  document.AddMember("preset", std::move(values), JsonAlloc());
  return document;
}

void BM_ScanPresetDirectory200(benchmark::State& state) {
  StorageDirectory directory;
  for (int i = 0; i < 200; ++i) {
    // The remainder walks through the factory presets again and again until 200 files exist. The
    // running number in the name keeps the files apart even when two come from the same factory
    // preset: "Preset 0.pst" to "Preset 199.pst".
    const FactoryPreset& factory = FactoryPresetAt(static_cast<size_t>(i) % kFactoryPresetCount);
    const std::string name = "Preset " + std::to_string(i);
    directory.Provider()->SaveJsonFileAtomic(FullPresetDocument(factory, name), name + ".pst");
  }
  ProcessingTestHooks hooks;
  hooks.chainFactory = [](IsaBuild, int, IChainOwner&, const ChainRecord&) {
    return std::unique_ptr<IStageChain>(new EmptyChain);
  };
  // The hooks are a local object handed over by address. They have to be set before the instance
  // is constructed, so that it gets the empty chain, and are taken back right after, so that no
  // pointer to them outlives this function.
  SetProcessingTestHooks(&hooks);
  CProcessingInstance processing(false, CParameters(), 64);
  SetProcessingTestHooks(nullptr);
  processing.SetStorage(directory.Provider());
  CPreset& preset = processing.Presets();
  size_t listed = 0;
  for (auto _ : state) {
    const std::vector<PresetInfo> list = ScanPresetDirectory(preset);
    listed = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  // Shows how many presets the last scan returned. With every file saved and listed it reads 200,
  // so another number means the time belongs to a different amount of work.
  state.counters["presets"] = static_cast<double>(listed);
}
BENCHMARK(BM_ScanPresetDirectory200)->Unit(benchmark::kMillisecond);

void BM_DurableSave(benchmark::State& state) {
  StorageDirectory directory;
  const JsonValue document = FullPresetDocument(FindFactoryPreset("Kalmeric - Natural"), "Natural");
  // Measured once, outside the timed loop. If the document cannot be turned into text, the counter
  // shows 0.
  size_t bytes = JsonToText(document, JsonTextForm::kFile).value_or("").size();
  for (auto _ : state) {
    // The file name stays the same, so from the second iteration on each save replaces an existing
    // file.
    if (!directory.Provider()->SaveJsonFileAtomic(document, "Natural.pst")) state.SkipWithError("save failed");
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DurableSave)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvox::bench
