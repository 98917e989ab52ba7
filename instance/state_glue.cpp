// The processing object's side of the stored state: load and save, the
// publication of a loaded preset and the preset difference for storage.
#include "commands/accounts/auth_store.h"
#include "commands/undo_engine.h"
#include "core/log.h"
#include "instance/processing.h"
#include "params/param_json.h"
#include "plugins/plugin.h"

namespace brelvox {

void CCloudProcessing::InitFromOptions() {
  preset_ = std::make_unique<CPreset>(*this, options_);
  undoRedo_ = std::make_unique<UndoRedoContext>(*this, "preset", state_.undoredo);
  authStore_ = std::make_unique<CAuthStore>(options_);
  if (std::optional<std::string> name = options_.Find("STATE_FILENAME"); name && !name->empty())
    preset_->ResolveStateFilePath(*name);
  if (std::optional<std::string> name = options_.Find("STATE_ONAIR"); name && !name->empty())
    preset_->ResolveOnAirFilePath(*name);
  if (options_.GetBool("STATE_RO").value_or(false)) preset_->SetStateReadOnly(true);
}

void CCloudProcessing::SetStorage(std::shared_ptr<CPreset_Provider> provider) {
  authStore_->SetStorage(provider);
  preset_->SetProvider(std::move(provider));
}

bool CCloudProcessing::LoadStoredState() {
  // The accounts first, once; an accounts file that does not read refuses
  // only the account commands, the state loads all the same.
  const bool accounts = authStore_->Loaded() || authStore_->LoadAuth();
  const bool loaded = preset_->LoadState();
  // The plugins' results combine bitwise: success is exactly 1.
  int32_t plugins = 1;
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins()) plugins &= plugin->LoadState();
  return loaded && accounts && plugins == 1;
}

bool CCloudProcessing::SaveStateIfChanged() {
  const bool saved = preset_->SaveSettingsIfChanged();
  int32_t plugins = 1;
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins()) plugins &= plugin->SaveState();
  return saved && plugins == 1;
}

void CCloudProcessing::ApplyLoadedParameters(const PresetData& source) {
  {
    std::lock_guard<std::mutex> lock(parameterLock_);
    state_.preset = source;
  }
  ApplyChangedSettings();
}

void CCloudProcessing::CollectPluginsJson(JsonValue& /*value*/, const char* /*key*/) {}

void CCloudProcessing::CollectPluginsPresetJson(CProcessorState& state) {
  CollectPluginsJson(state.preset.plugins, "preset");
  CollectPluginsJson(state.factory.plugins, "factory");
}

void CCloudProcessing::ApplyPluginPresets() {}

void CCloudProcessing::NotifyPluginsSaved() {}

CJsonResult CCloudProcessing::DiffPresetToJSON(const PresetData& reference, JsonValue& answer, BindFlags mode,
                                               bool full) {
  RefreshStatus(false);
  std::lock_guard<std::mutex> lock(parameterLock_);
  PresetData previous = reference;
  if (full) {
    MakeAllDifferentParamTree(state_.preset.tree, previous.tree);
    if (!state_.preset.plugins.IsNull())
      previous.plugins.SetNull();
    else
      previous.plugins.SetArray();
    mode = mode | BindReportAll;
  }
  CollectPluginsPresetJson(state_);
  if (answer.IsNull()) {
    answer.SetObject();
    mode = Without(mode, BindExistingOnly);
  }
  CJsonResult result;
  result.Merge(DiffJsonParamTree(answer, state_.preset.tree, previous.tree, mode));
  // The tree's report drops an object left empty; the answer stays an object
  // unless the plugins are compared too.
  if (result.ok && answer.IsNull()) answer.SetObject();
  if (result.ok && (mode & BindFileForm)) {
    result.Merge(DiffJsonPlugins(answer, mode, "plugins", state_.preset.plugins, previous.plugins));
    if (result.ok && answer.IsObject() && answer.MemberCount() == 0) answer.SetNull();
  }
  if (!result.ok) BVX_LOG(kError) << "DiffToJSON Preset:" << result.ToString();
  return result;
}

}  // namespace brelvox
