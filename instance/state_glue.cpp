// The processing object's side of the stored state: the preset library and
// the account store built from the options, the storage handed to both, and
// the preset library's host (the accounts, the plugins' parts). Load, save,
// the publication of a loaded preset and the preset difference are the
// library's (presets/preset.h).
#include "commands/accounts/auth_store.h"
#include "commands/undo_engine.h"
#include "instance/processing.h"
#include "plugins/plugin.h"
#include "presets/preset.h"

namespace brelvox {

namespace {

// The plugins' results combine bitwise: success is exactly 1.
bool EveryPlugin(const std::vector<std::shared_ptr<CPlugin>>& plugins, int32_t (CPlugin::*step)()) {
  int32_t result = 1;
  for (const std::shared_ptr<CPlugin>& plugin : plugins) result &= (*plugin.*step)();
  return result == 1;
}

}  // namespace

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

bool CCloudProcessing::LoadStoredState() { return preset_->LoadStoredState(); }

bool CCloudProcessing::SaveStateIfChanged() { return preset_->SaveStateIfChanged(); }

void CCloudProcessing::ApplyLoadedParameters(const PresetData& source) { preset_->ApplyLoadedParameters(source); }

bool CCloudProcessing::LoadAccounts() { return authStore_->Loaded() || authStore_->LoadAuth(); }

bool CCloudProcessing::LoadPluginStates() { return EveryPlugin(LoadedPlugins(), &CPlugin::LoadState); }

bool CCloudProcessing::SavePluginStates() { return EveryPlugin(LoadedPlugins(), &CPlugin::SaveState); }

void CCloudProcessing::CollectPluginsJson(JsonValue& /*value*/, const char* /*key*/) {}

void CCloudProcessing::CollectPluginsPresetJson(CProcessorState& state) {
  CollectPluginsJson(state.preset.plugins, "preset");
  CollectPluginsJson(state.factory.plugins, "factory");
}

void CCloudProcessing::ApplyPluginPresets() {}

void CCloudProcessing::NotifyPluginsSaved() {}

CJsonResult CCloudProcessing::DiffPresetToJSON(const PresetData& reference, JsonValue& answer, BindFlags mode,
                                               bool full) {
  return preset_->DiffPresetToJSON(reference, answer, mode, full);
}

}  // namespace brelvox
