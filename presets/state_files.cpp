// The state file and the on-air file: built whole, compared with the document
// last read or written, and written only when they differ; the difference of
// the preset on air that they store.
#include <cerrno>
#include <mutex>

#include "core/json_shape.h"
#include "core/log.h"
#include "core/log_once.h"
#include "params/json_date.h"
#include "params/json_primitives.h"
#include "params/param_json.h"
#include "params/settings_json.h"
#include "params/state_document.h"
#include "params/undo_members.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/preset_common.h"

namespace brelvox {

namespace {

constexpr BindFlags kStoredForm = BindFlags(22);

// The file is absent for certain, not merely out of reach.
bool StoredFileGone(CPreset_Provider& provider, const std::filesystem::path& name) {
  if (provider.Exists(name)) return false;
  JsonValue probe;
  return !provider.ParseJsonFile(probe, name) && provider.LastError() == ENOENT;
}

}  // namespace

bool CPreset::SaveStateIfChanged() {
  const bool saved = SaveSettingsIfChanged();
  const bool plugins = host_.SavePluginStates();
  return saved && plugins;
}

CJsonResult CPreset::DiffPresetToJSON(const PresetData& reference, JsonValue& answer, BindFlags mode, bool full) {
  host_.RefreshStatus(false);
  std::lock_guard<std::mutex> lock(host_.ParameterLock());
  CProcessorState& state = State();
  PresetData previous = reference;
  if (full) {
    MakeAllDifferentParamTree(state.preset.tree, previous.tree);
    if (!state.preset.plugins.IsNull())
      previous.plugins.SetNull();
    else
      previous.plugins.SetArray();
    mode = mode | BindReportAll;
  }
  host_.CollectPluginsPresetJson(state);
  if (answer.IsNull()) {
    answer.SetObject();
    mode = Without(mode, BindExistingOnly);
  }
  CJsonResult result;
  result.Merge(DiffJsonParamTree(answer, state.preset.tree, previous.tree, mode));
  // The tree's report drops an object left empty; the answer stays an object
  // unless the plugins are compared too.
  if (result.ok && answer.IsNull()) answer.SetObject();
  if (result.ok && (mode & BindFileForm)) {
    result.Merge(DiffJsonPlugins(answer, mode, "plugins", state.preset.plugins, previous.plugins));
    if (result.ok && answer.IsObject() && answer.MemberCount() == 0) answer.SetNull();
  }
  if (!result.ok) BVX_LOG(kError) << "DiffToJSON Preset:" << result.ToString();
  return result;
}

JsonValue CPreset::BuildStateDocument() {
  CProcessorState& state = State();
  JsonValue document(rapidjson::kObjectType);
  // A member whose writer fails is missing or incomplete; nothing else.
  (void)WriteJsonSettingsStored(document, kStoredForm, "settings", state.settings);
  (void)WriteJsonHistory(document, kStoredForm, "history", state.history);
  (void)WriteJsonString(document, kStoredForm, "processorname", state.processorname);
  (void)WriteJsonPresetInfoStored(document, kStoredForm, "presetinfo", state.presetinfo);
  const FactoryPreset& factory = FindFactoryPreset(state.presetinfo.factory_name);
  if (IsKnownFactory(factory)) {
    PresetData reference = FactoryReference(host_, factory);
    JsonValue difference;
    if (!DiffPresetToJSON(reference, difference, kStoredForm, false).ok)
      BVX_LOG(kError) << "Can not save preset factory changes only for " << state.presetinfo.name;
    document.AddMember("preset", difference, JsonAlloc());
  } else {
    BVX_LOG(kError) << "Factory " << state.presetinfo.factory_name << " not found for current preset "
                    << state.presetinfo.name;
    (void)WriteJsonPresetStored(document, kStoredForm, "preset", state.preset);
  }
  (void)WriteJsonUndoRedoMemberStored(document, kStoredForm, "undoredo", state.undoredo);
  (void)WriteJsonPresetFiltersStored(document, kStoredForm, "presetfilters", state.presetfilters);
  JsonValue times(rapidjson::kArrayType);
  bool written = true;
  for (const auto& [name, time] : onAirTimes_) {
    JsonValue entry(rapidjson::kObjectType);
    CJsonResult result = WriteJsonString(entry, kStoredForm, "name", name);
    if (result.ok) result.Merge(WriteJsonDate(entry, kStoredForm, "onair", time));
    if (!result.ok) {
      written = false;
      break;
    }
    times.PushBack(entry, JsonAlloc());
  }
  if (written) document.AddMember("presetonairtime", times, JsonAlloc());
  return document;
}

void CPreset::LogUnknownStateMembers(const JsonValue& document) {
  JsonValue shape = BuildStateDocument();
  // Every member of the description and of the preset, whatever the values.
  ParsedPreset whole;
  whole.presetinfo = State().presetinfo;
  whole.preset = State().preset;
  JsonValue preset = PresetFileShape(whole);
  for (const char* key : {"presetinfo", "preset", "undoredo"}) {
    shape.RemoveMember(key);
    shape.AddMember(JsonValue(key, JsonAlloc()), preset[key], JsonAlloc());
  }
  VisitUnknownMembers(document, shape, [&](const JsonPath& path) {
    LogOnce(kVerb, "Loading " + stateFileName_.string() + ": ignored unknown member " + JsonPathText(path));
    return true;
  });
}

bool CPreset::SaveSettingsIfChanged() {
  ReleaseGoneStateFile();
  JsonValue document = BuildStateDocument();
  if (document == stateDocument_) return SaveOnAirIfChanged();
  if (!StateWritable()) {
    // Nothing is to be written: the change counts as seen.
    stateDocument_ = std::move(document);
    BVX_LOG(kVerb3) << "Settings changes detected (but state is read-only)";
    return SaveOnAirIfChanged();
  }
  BVX_LOG(kVerb3) << "Settings changes detected: saving";
  // The held document is replaced only once the file holds it, so that a
  // failed write is tried again by the next save.
  if (!provider_->SaveJsonFileAtomic(document, stateFileName_, FileAccess::kPrivate)) {
    BVX_LOG(kError) << "Failed to save settings state (" << provider_->LastErrorText() << ")";
    stateSaveFailed_ = true;
    return false;
  }
  stateSaveFailed_ = false;
  stateDocument_ = std::move(document);
  return SaveOnAirIfChanged();
}

size_t CPreset::StateFileBytes() {
  const std::optional<std::string> text = JsonToText(BuildStateDocument(), JsonTextForm::kFile);
  return text ? text->size() : 0;
}

void CPreset::FitHistoryToStateFile() {
  UndoRedoHistory& history = State().undoredo;
  for (auto [stack, kind] : {std::pair{&history.undo, "undo"}, std::pair{&history.redo, "redo"}}) {
    size_t dropped = 0;
    for (; !stack->entries.empty() && StateFileBytes() > kMaxStoredFileBytes; ++dropped) stack->PruneOldest();
    if (dropped > 0)
      BVX_LOG(kWarn) << "Dropped the " << dropped << " oldest " << kind << " steps: the state file would be larger than "
                     << kMaxStoredFileBytes << " bytes";
  }
}

void CPreset::ReleaseGoneStateFile() {
  // A state file kept at the start that is gone leaves nothing to protect:
  // the live state is written again, also what was counted as seen meanwhile.
  if (!stateWriteBlocked_ || !StoredFileGone(*provider_, stateFileName_)) return;
  stateWriteBlocked_ = false;
  stateDocument_.SetNull();
  BVX_LOG(kWarn) << "Loading " << stateFileName_.string() << ": the state file kept is gone, the state is saved again";
}

bool CPreset::StateWritable() const { return !provider_->IsReadOnly() && !stateReadOnly_ && !stateWriteBlocked_; }

bool CPreset::SaveOnAirIfChanged() {
  if (onAirFileName_.empty()) return true;
  JsonValue document(rapidjson::kObjectType);
  CJsonResult result = WriteJsonPresetInfoStored(document, kStoredForm, "presetinfo", State().presetinfo);
  if (!result.ok) {
    BVX_LOG(kError) << "Failed to save onair preset:" << result.ToString();
    return false;
  }
  if (document == onAirDocument_) return true;
  if (provider_->IsReadOnly() || stateReadOnly_) {
    onAirDocument_ = std::move(document);
    BVX_LOG(kVerb3) << "On-air changes detected (but state is read-only)";
    return true;
  }
  BVX_LOG(kVerb3) << "On-air changes detected: saving";
  if (!provider_->SaveJsonFileAtomic(document, onAirFileName_)) {
    BVX_LOG(kError) << "Failed to save on-air state (" << provider_->LastErrorText() << ")";
    return false;
  }
  onAirDocument_ = std::move(document);
  return true;
}

}  // namespace brelvox
