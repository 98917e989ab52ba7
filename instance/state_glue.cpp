// The processing object's side of the stored state: the preset library and
// the account store built from the options, the storage handed to both, and
// the preset library's host (the accounts, the plugins' parts). Load, save,
// the publication of a loaded preset and the preset difference are the
// library's (presets/preset.h).
#include "commands/accounts/auth_store.h"
#include "commands/undo_engine.h"
#include "instance/processing.h"
#include "plugins/plugin.h"
#include "core/log.h"
#include "instance/process_description.h"
#include "presets/preset.h"
#include "services/plugin_json.h"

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
  undoRedo_->SetPluginSource({nullptr, [this] { return NewPluginClientContexts(); }});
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

const std::string& CCloudProcessing::BuiltInDescription() const {
  static const std::string text = GetProcessXml();
  return text;
}

std::vector<std::shared_ptr<PluginClientContext>> CCloudProcessing::NewPluginClientContexts() const {
  std::vector<std::shared_ptr<PluginClientContext>> contexts;
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins())
    if (std::shared_ptr<PluginClientContext> context = plugin->NewClientContext()) contexts.push_back(context);
  return contexts;
}

std::shared_ptr<CPlugin> CCloudProcessing::FindPlugin(std::string_view name) const {
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins())
    if (plugin->Name() == name) return plugin;
  return nullptr;
}

void CCloudProcessing::CollectPluginsJson(JsonValue& value, const char* key) {
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins()) {
    if (!plugin || !plugin->KeepsPresetData()) continue;
    JsonValue question(rapidjson::kObjectType);
    question.AddMember(JsonValue(key, JsonAlloc()), JsonValue(), JsonAlloc());
    const PluginCallResult call = CallPluginJson(*plugin->NewClientContext(), "get", question);
    if (!call.ok) continue;
    JsonValue answer;
    std::string error;
    if (!ParsePluginAnswer(call.text, answer, error) || !answer.IsObject()) continue;
    const auto part = answer.FindMember(key);
    if (part == answer.MemberEnd()) continue;
    if (!value.IsObject()) value.SetObject();
    const std::string& name = plugin->Name();
    const auto own = value.FindMember(JsonValue(rapidjson::StringRef(name.data(), name.size())));
    if (own != value.MemberEnd())
      own->value.CopyFrom(part->value, JsonAlloc());
    else
      value.AddMember(JsonValue(name.data(), static_cast<rapidjson::SizeType>(name.size()), JsonAlloc()),
                      JsonValue(part->value, JsonAlloc()), JsonAlloc());
  }
}

void CCloudProcessing::CollectPluginsPresetJson(CProcessorState& state) {
  CollectPluginsJson(state.preset.plugins, "preset");
  CollectPluginsJson(state.factory.plugins, "factory");
}

void CCloudProcessing::ApplyPluginPreset(std::string_view name, const JsonValue& value) {
  const std::shared_ptr<CPlugin> plugin = FindPlugin(name);
  if (!plugin || !plugin->KeepsPresetData()) return;
  JsonValue section(rapidjson::kObjectType);
  section.AddMember("preset", JsonValue(value, JsonAlloc()), JsonAlloc());
  const PluginCallResult call = CallPluginJson(plugin->OwnChannel(), "setplugin", section);
  if (!call.ok) BVX_LOG(kError) << "Plugin " << name << " update failed :" << call.text;
}

void CCloudProcessing::ApplyPluginPresets() {
  const JsonValue& document = state_.preset.plugins;
  if (!document.IsObject()) return;
  for (const auto& member : document.GetObject())
    ApplyPluginPreset(std::string_view(member.name.GetString(), member.name.GetStringLength()), member.value);
}

void CCloudProcessing::NotifyPluginsSaved() {
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins()) {
    if (!plugin->KeepsPresetData()) continue;
    const PluginCallResult call = CallPluginJson(plugin->OwnChannel(), "setsaved", JsonValue());
    if (!call.ok) BVX_LOG(kError) << "Plugin " << plugin->Name() << " setsaved failed :" << call.text;
  }
}

CJsonResult CCloudProcessing::DiffPresetToJSON(const PresetData& reference, JsonValue& answer, BindFlags mode,
                                               bool full) {
  return preset_->DiffPresetToJSON(reference, answer, mode, full);
}

}  // namespace brelvox
