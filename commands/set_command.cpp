#include "commands/set_command.h"

#include <mutex>
#include <optional>
#include <string>

#include "chain/owner.h"
#include "commands/state_answers.h"
#include "commands/undo_engine.h"
#include "core/log.h"
#include "params/json_member.h"
#include "params/json_values.h"
#include "params/state_document.h"
#include "presets/preset.h"
#include "presets/preset_provider.h"
#include "services/json_client.h"
#include "services/plugin_json.h"

namespace brelvox {

namespace {

// What the state reader may write, copied before a request is read so that
// any failure can set the live state back exactly.
struct WritableMembers {
  explicit WritableMembers(const CProcessorState& state)
      : processorname(state.processorname),
        settings(state.settings),
        presetfilters(state.presetfilters),
        preset(state.preset),
        presetinfo(state.presetinfo) {}

  void RestoreInto(CProcessorState& state) const {
    state.processorname = processorname;
    state.settings = settings;
    state.presetfilters = presetfilters;
    state.preset = preset;
    state.presetinfo = presetinfo;
  }

  std::string processorname;
  ProcessorSettings settings;
  PresetFilters presetfilters;
  PresetData preset;
  PresetInfo presetinfo;
};

// An open hold of the live record, closed at the latest when it goes.
class LiveHold {
 public:
  explicit LiveHold(LiveRecordHolds& holds) : holds_(&holds) { holds.Open(); }
  ~LiveHold() { Close(); }
  LiveHold(const LiveHold&) = delete;
  LiveHold& operator=(const LiveHold&) = delete;
  void Close() {
    if (holds_ != nullptr) holds_->Close();
    holds_ = nullptr;
  }

 private:
  LiveRecordHolds* holds_;
};

// A string "name" in a non-null "presetinfo" member of request.
std::optional<std::string> PresetNameToLoad(const JsonValue& request) {
  const JsonValue& name = JsonMemberOrNull(JsonMemberOrNull(request, "presetinfo"), "name");
  if (!name.IsString()) return std::nullopt;
  return std::string(name.GetString(), name.GetStringLength());
}

bool HoldsTextOrList(const JsonValue& value) {
  if (value.IsString() || value.IsArray()) return true;
  if (value.IsObject())
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member)
      if (HoldsTextOrList(member->value)) return true;
  return false;
}

// Records the step of a set that went through. A step holds the old values
// of what its set named, texts too, outside the measure of the set itself:
// while the state file would then be too long to be read back, the oldest
// steps go.
void SubmitStep(ISetTarget& instance, const JsonValue& undoValue, const JsonValue& request, bool mayGrow) {
  UndoRedoStack& undo = instance.State().undoredo.undo;
  const uint32_t pushed = undo.pushed;
  instance.UndoEngine().SubmitChange(undoValue, request);
  if (!mayGrow || undo.pushed == pushed) return;
  instance.Presets().FitHistoryToStateFile();
}

}  // namespace

void UpdatePresetChanged(CProcessorState& state) {
  FindCurrentPresetEntry(state.presetinfo, state.presetlist, state.selectedPreset);
  const PresetInfo* entry = SelectedPresetEntry(state.presetlist, state.selectedPreset);
  state.status.preset_changed =
      !ParamBlockEquals(state.preset, state.saved) || (entry != nullptr && !(*entry == state.presetinfo));
}

CJsonResult SetStateJSON(ISetTarget& instance, const JsonValue& request, BindFlags mode, CProcessorState* reference,
                         bool noUndo) {
  if (!request.IsNull() && !request.IsObject()) return NotAnObjectContainer(request);
  CProcessorState& state = instance.State();
  JsonValue undoValue;
  if (!noUndo) undoValue = instance.UndoEngine().GetValueForUndo(request, nullptr);
  const WritableMembers before(state);
  // Only texts and lists can make the state file much longer; numbers and
  // switches skip the two measures (each a whole write of the state).
  const bool mayGrow = HoldsTextOrList(request);
  const size_t bytesBefore = mayGrow ? instance.Presets().StateFileBytes() : 0;

  // From the read until the request is taken or put back, the chain keeps
  // the operate switch it had: a refused request must not fade the
  // programme out and in.
  LiveHold hold(instance.LiveHolds());
  CJsonResult result;
  {
    std::lock_guard<std::mutex> lock(instance.ParameterLock());
    result = ReadJsonProcessorState(request, state, mode);
  }
  // A state file too long to be read back is never written: a change that
  // makes it so (and not shorter) is refused, or it would be lost.
  if (result.ok && mayGrow) {
    const size_t bytes = instance.Presets().StateFileBytes();
    if (bytes > kMaxStoredFileBytes && bytes >= bytesBefore) {
      result = CJsonResult::Failed();
      result.message << "the state file would be larger than " << kMaxStoredFileBytes << " bytes";
    }
  }
  if (result.ok && reference != nullptr) {
    result.Merge(ReadJsonProcessorState(request, *reference, mode | BindIgnoreBadIndex));
    if (!result.ok) BVX_LOG(kError) << "CCloudProcessing::SetJSON for reference unexpected error:" << result.ToString();
  }
  if (result.ok) {
    if (std::optional<std::string> name = PresetNameToLoad(request)) {
      BVX_LOG(kVerb4) << " CCloudProcessing::SetJSON request setting Onair to " << *name;
      CJsonResult load = instance.Presets().Load(*name, std::nullopt, true);
      load.AddPath("name").AddPath("presetinfo");
      result.Merge(std::move(load));
      if (result.ok) instance.Presets().SaveOnAirIfChanged();
    }
  }

  if (result.ok) {
    hold.Close();
    if (!noUndo && !JsonValuesEqual(undoValue, request)) SubmitStep(instance, undoValue, request, mayGrow);
  } else {
    BVX_LOG(kVerb5) << "SetJSON setting back already made changes because error";
    {
      std::lock_guard<std::mutex> lock(instance.ParameterLock());
      before.RestoreInto(state);
    }
    hold.Close();
  }
  UpdatePresetChanged(state);
  instance.ApplyChangedSettings();
  return result;
}

CJsonResult ApplySetRequest(ISetTarget& instance, services::CJsonClientContext* client, const JsonValue& request,
                            BindFlags flags, bool fromUndo) {
  CJsonResult result;
  if (request.IsNull()) return result;
  if (!request.IsObject()) return NotAnObjectContainer(request);
  JsonValue undoValue;
  if (!fromUndo) undoValue = instance.UndoEngine().GetValueForUndo(request, client);

  // Members named after a plugin go to it, in request order; the rest is the
  // instance's own part.
  JsonValue rest;
  bool pluginTook = false;
  for (auto it = request.MemberBegin(); it != request.MemberEnd(); ++it) {
    PluginClientContext* plugin =
        client != nullptr ? FindPluginContext(*client, {it->name.GetString(), it->name.GetStringLength()}) : nullptr;
    if (plugin == nullptr) {
      if (!rest.IsObject()) rest.SetObject();
      rest.AddMember(JsonValue(it->name, JsonAlloc()), JsonValue(it->value, JsonAlloc()), JsonAlloc());
      continue;
    }
    const PluginCallResult call = CallPluginJson(*plugin, "set", it->value);
    if (!call.ok) {
      result.ok = false;
      result.message << call.text;
      result.AddPath(plugin->name);
      break;
    }
    pluginTook = true;
  }

  if (result.ok && rest.IsObject())
    result.Merge(
        SetStateJSON(instance, rest, flags, client != nullptr && !fromUndo ? &client->snapshot : nullptr, true));
  if (result.ok && !fromUndo && !JsonValuesEqual(undoValue, request))
    SubmitStep(instance, undoValue, request, HoldsTextOrList(request));
  // A plugin that took its member keeps it, also when a later member failed:
  // the preset's plugin part and "preset_changed" follow it.
  if (pluginTook) {
    CProcessorState& state = instance.State();
    instance.CollectPluginsJson(state.preset.plugins, "preset");
    UpdatePresetChanged(state);
  }
  return result;
}

}  // namespace brelvox
