// libFuzzer target. Arbitrary bytes as the documents a person or another
// program leaves for an instance: the accounts file, an imported preset, the
// state file at the start and when it changes on disk, with the undo history
// it holds taken back and forth, and a plugin's answer to each question of a
// client. What is read and written again reads back to the same values, the
// stored state file stays valid JSON and gives a restart the settings the
// instance had, and every answer is one JSON object.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/accounts/accounts_json.h"
#include "commands/accounts/auth_store.h"
#include "commands/command_dispatcher.h"
#include "core/json.h"
#include "core/options.h"
#include "instance/processing.h"
#include "params/settings_json.h"
#include "presets/preset.h"
#include "presets/preset_common.h"
#include "presets/provider_memory.h"
#include "services/json_client.h"
#include "services/plugin_json.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_processing.h"

namespace {

using namespace brelvox;
using test::Check;

CProcessingInstance& Processing() {
  static CProcessingInstance* processing = test::MakeFuzzProcessing();
  return *processing;
}

std::shared_ptr<CPreset_Provider_Memory> StorageWith(const char* name, std::string_view bytes) {
  auto storage = std::make_shared<CPreset_Provider_Memory>();
  storage->CommitFile(name, bytes, FileAccess::kShared);
  return storage;
}

JsonValue Reparsed(const JsonValue& value) {
  std::optional<std::string> text = JsonToText(value);
  Check(text.has_value());
  JsonValue again;
  Check(ParseJson(*text, again));
  return again;
}

void Accounts(std::string_view bytes, const JsonValue* document) {
  if (document) {
    AuthAccountsData read;
    if (ReadJsonAccountsDoc(*document, read, BindRequired).ok) {
      JsonValue written;
      Check(WriteJsonAccountsDoc(read, written).ok);
      AuthAccountsData again;
      Check(ReadJsonAccountsDoc(Reparsed(written), again, BindRequired).ok);
      Check(again == read);
    }
  }
  CAuthStore store{CParameters()};
  auto storage = StorageWith("auth.json", "{}");
  store.SetStorage(storage);
  (void)store.LoadAuth();
  storage->CommitFile("auth.json", bytes, FileAccess::kPrivate);
  (void)store.ReloadFromDisk();
}

// An import that succeeds exports, and the export imports again to the same
// values; one that fails leaves no file behind.
void Import(CProcessingInstance& processing, const JsonValue& document) {
  processing.State() = CProcessorState();
  CPreset preset(processing, CParameters());
  auto storage = std::make_shared<CPreset_Provider_Memory>();
  preset.SetProvider(storage);
  JsonValue content(document, JsonAlloc());
  if (!preset.Import("F", content).ok) {
    Check(storage->List().empty());
    return;
  }
  std::string first;
  Check(preset.Export("F", first).ok);
  JsonValue exported;
  Check(ParseJson(first, exported));
  const JsonValue* entry = FindJsonMember(*FindJsonMember(exported, "presets"), "F");
  Check(entry != nullptr);
  JsonValue again(*entry, JsonAlloc());
  Check(preset.Import("G", again).ok);
  std::string second;
  Check(preset.Export("G", second).ok);
  JsonValue reexported;
  Check(ParseJson(second, reexported));
  const JsonValue* firstValues = FindJsonMember(*entry, "preset");
  const JsonValue* secondValues = FindJsonMember(*FindJsonMember(*FindJsonMember(reexported, "presets"), "G"), "preset");
  Check((firstValues == nullptr) == (secondValues == nullptr));
  if (firstValues) Check(*firstValues == *secondValues);
}

// The settings as the state file holds them.
JsonValue StoredSettings(const CProcessorState& state) {
  JsonValue parent(rapidjson::kObjectType);
  Check(WriteJsonSettingsStored(parent, BindPresetTagsOnly | BindStorageMembers | BindFileForm, "settings",
                                state.settings)
            .ok);
  std::optional<std::string> text = JsonToText(parent, JsonTextForm::kFile);
  Check(text.has_value());
  JsonValue again;
  Check(ParseJson(*text, again));
  return again;
}

// The stored state file is valid JSON; when it holds what the instance last
// wrote or read, a restart on it takes the same settings.
void CheckStoredState(CProcessingInstance& processing, const std::shared_ptr<CPreset_Provider_Memory>& storage) {
  if (!storage->Exists("state.json")) return;
  JsonValue stored;
  Check(storage->ParseJsonFile(stored, "state.json"));
  if (!(stored == processing.Presets().StateDocument())) return;
  const JsonValue settings = StoredSettings(processing.State());
  processing.State() = CProcessorState();
  processing.SetStorage(storage);
  (void)processing.LoadStoredState();
  Check(StoredSettings(processing.State()) == settings);
}

// The whole undo stack taken back and forth twice: the second round ends
// where the first did (the first may round what the file held).
void ReplayHistory(CProcessingInstance& processing) {
  ParamTree ends[2];
  for (ParamTree& end : ends) {
    const auto steps = static_cast<int32_t>(processing.State().undoredo.undo.entries.size());
    int32_t undone = 0;
    int32_t redone = 0;
    if (!processing.UndoSteps(steps, &undone) || undone != steps) return;
    if (!processing.RedoSteps(undone, &redone) || redone != undone) return;
    end = processing.State().preset.tree;
  }
  Check(ends[0] == ends[1]);
}

// The state file read at the start, then the same bytes found on disk by an
// instance that started without it.
void State(CProcessingInstance& processing, std::string_view bytes) {
  for (int followed = 0; followed < 2; ++followed) {
    processing.State() = CProcessorState();
    auto storage = StorageWith(followed ? "other.json" : "state.json", bytes);
    processing.SetStorage(storage);
    (void)processing.LoadStoredState();
    if (followed) {
      storage->CommitFile("state.json", bytes, FileAccess::kShared);
      (void)processing.Presets().SynchronizeStateLoad();
    }
    ReplayHistory(processing);
    (void)processing.Presets().SaveSettingsIfChanged();
    CheckStoredState(processing, storage);
  }
}

// A plugin that answers every request with the same text.
class AnsweringPlugin final : public PluginClientContext {
 public:
  explicit AnsweringPlugin(std::string answer) : answer_(std::move(answer)) { name = std::string(1, 'p'); }
  std::string Exchange(std::string_view) override { return answer_; }

 private:
  std::string answer_;
};

void CheckAnswer(std::string_view answer) {
  JsonValue parsed;
  Check(ParseJson(answer, parsed) && parsed.IsObject());
}

void PluginAnswers(CProcessingInstance& processing, std::string_view bytes) {
  services::CJsonClientContext client;
  client.pluginContexts.push_back(std::make_shared<AnsweringPlugin>(std::string(bytes)));
  JsonValue info;
  processing.BuildInfoAnswer(info, client.pluginContexts);
  const std::optional<std::string> text = JsonToText(info);
  Check(text.has_value());
  CheckAnswer(*text);
  for (const char* request : {R"({"get":null})", R"({"get":{"p":null}})", R"({"change":null})",
                              R"({"set":{"p":{"a":1}}})", R"({"_info":null})"}) {
    bool needsSave = false;
    CheckAnswer(ProcessJsonCommand(processing, request, client, needsSave));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CProcessingInstance& processing = Processing();
  JsonValue document;
  const bool parsed = ParseJson(bytes, document);
  Accounts(bytes, parsed ? &document : nullptr);
  [[maybe_unused]] test::LeakCheckPause pause;
  if (parsed) Import(processing, document);
  State(processing, bytes);
  PluginAnswers(processing, bytes);
  return 0;
}
