#include "plugins/plugin.h"

#include <cstring>

#include "core/log.h"
#include "plugins/plugin_guard.h"
#include "plugins/plugin_json_channel.h"
#include "plugins/plugin_library.h"

namespace brelvox {

using plugins::GuardPluginCall;
using plugins::GuardPluginVoid;

namespace {

DelayFraction SamplesAt48k(int32_t samples) { return DelayFraction{samples, 48000}; }

}  // namespace

CPlugin::CPlugin(std::string name, std::unordered_map<std::string, std::string> extraOptions, int32_t entryFlags,
                 uint8_t insertPosOverride, const HostInterfaceTable* host)
    : entryFlags_(entryFlags),
      insertPosOverride_(insertPosOverride),
      name_(std::move(name)),
      extraOptions_(std::move(extraOptions)),
      host_(host) {}

CPlugin::~CPlugin() {
  if (table_) Release();
}

template <class R, class F>
R CPlugin::Guard(const char* entry, R failure, F&& call) {
  return GuardPluginCall<R>(name_, entry, failure, std::forward<F>(call));
}

template <class F>
void CPlugin::GuardVoid(const char* entry, F&& call) {
  GuardPluginVoid(name_, entry, std::forward<F>(call));
}

int CPlugin::Version() const { return table_ ? plugins::GateVersion(*table_) : 0; }

bool CPlugin::LoadLibrary(const std::string& fileName, const std::filesystem::path& directory) {
  std::shared_ptr<plugins::PluginLibrary> library = plugins::LoadPluginLibrary((directory / fileName).string());
  if (!library || !library->table) return false;
  table_ = library->table;
  loaded_ = 1;
  return true;
}

bool CPlugin::AcceptHost() {
  return Guard<int32_t>("AcceptHost", 0, [&] { return table_->AcceptHost(host_); }) != 0;
}

std::vector<int32_t> CPlugin::SupportedFrameCounts() {
  if (Version() < 2) return {table_->frame_count};
  return Guard<std::vector<int32_t>>("SupportedFrameCounts", {}, [&] {
    std::vector<int32_t> counts;
    for (const int32_t* count = table_->SupportedFrameCounts(); count && *count != 0; ++count)
      counts.push_back(*count);
    return counts;
  });
}

void CPlugin::EnsureConfig() {
  if (!config_) config_ = Guard<void*>("CreateConfig", nullptr, [&] { return table_->CreateConfig(); });
}

void CPlugin::SetOption(const std::string& key, const std::string& value) {
  EnsureConfig();
  GuardVoid("SetConfigValue", [&] { table_->SetConfigValue(config_, key.c_str(), value.c_str()); });
}

void CPlugin::SetPresetManager(const PluginPresetManager& manager) {
  if (Version() < 2) {
    BVX_LOG(kError) << "Can not set plugin's Preset Manager : unsupported version";
    return;
  }
  EnsureConfig();
  const tevora_preset_callback* cb = manager.callbacks;
  GuardVoid("SetPresetManager", [&] {
    table_->SetPresetManager(config_, name_.c_str(), cb[0], cb[1], cb[2], cb[3], cb[4], cb[5], cb[6], cb[7],
                             manager.flag != 0 ? 1 : 0, manager.context);
  });
}

bool CPlugin::CreateInstance(const std::string& storageDir, int32_t frames) {
  if (Version() >= 2) {
    instance_ = Guard<void*>("CreateInstanceFrames", nullptr,
                             [&] { return table_->CreateInstanceFrames(host_, storageDir.c_str(), config_, frames); });
  } else if (frames == table_->frame_count) {
    instance_ = Guard<void*>("CreateInstance", nullptr,
                             [&] { return table_->CreateInstance(host_, storageDir.c_str(), config_); });
  } else {
    BVX_LOG(kFatal) << table_->name << ": Plugin does not support this number of frames " << frames << " but only "
                    << table_->frame_count;
  }
  if (instance_) frames_ = frames;
  return instance_ != nullptr;
}

std::string CPlugin::GetVarsXml() {
  const bool own = Version() >= 8 && instance_;
  return Guard<std::string>(own ? "GetInstanceVarsXml" : "GetVarsXml", std::string(), [&] {
    const char* text = own ? table_->GetInstanceVarsXml(instance_) : table_->GetVarsXml();
    return std::string(text ? text : "");
  });
}

int32_t CPlugin::LoadState() { return Guard<int32_t>("LoadState", 0, [&] { return table_->LoadState(instance_); }); }

int32_t CPlugin::SaveState() { return Guard<int32_t>("SaveState", 0, [&] { return table_->SaveState(instance_); }); }

bool CPlugin::HasJsonInterface() const { return (table_->flags & TEVORA_FLAG_JSON) != 0; }

std::shared_ptr<PluginClientContext> CPlugin::NewClientContext() {
  if (!HasJsonInterface()) return nullptr;
  std::shared_ptr<CPlugin> self = weak_from_this().lock();
  if (!self) self = std::shared_ptr<CPlugin>(std::shared_ptr<CPlugin>(), this);
  return std::make_shared<PluginJsonChannel>(std::move(self));
}

PluginClientContext& CPlugin::OwnChannel() {
  // Non-owning: the record holds its own channel.
  if (!ownChannel_) ownChannel_ = std::make_shared<PluginJsonChannel>(std::shared_ptr<CPlugin>(std::shared_ptr<CPlugin>(), this));
  return *ownChannel_;
}

namespace {

[[noreturn]] void ThrowExchangeError(const std::string& name, const char* entry, const char* text) {
  plugins::LogPluginException(name, entry, text);
  throw PluginExchangeError(std::string("plugin exception: ") + text);
}

// Runs one JSON entry; an exception leaving it is logged and rethrown as the
// channel's error.
template <class F>
auto JsonEntry(const std::string& name, const char* entry, F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& error) {
    ThrowExchangeError(name, entry, error.what());
  } catch (...) {
    ThrowExchangeError(name, entry, "unknown exception");
  }
}

}  // namespace

void* CPlugin::OpenJsonHandle() {
  if (!instance_) return nullptr;
  return JsonEntry(name_, "OpenJson", [&] { return table_->OpenJson(instance_); });
}

std::string CPlugin::ProcessJsonText(void* handle, const std::string& request) {
  if (!instance_) return std::string();
  return JsonEntry(name_, "ProcessJson", [&] {
    int32_t status = 0;
    const char* answer = table_->ProcessJson(handle, request.c_str(), &status);
    if (!answer) return std::string();
    std::string copy(answer);
    table_->FreeJsonAnswer(answer);
    return copy;
  });
}

void CPlugin::CloseJsonHandle(void* handle) {
  if (instance_) GuardVoid("CloseJson", [&] { table_->CloseJson(handle); });
}

bool CPlugin::IsReady() {
  if (!table_->IsReady) return false;
  return Guard<int32_t>("IsReady", 0, [&] { return table_->IsReady(instance_); }) != 0;
}

bool CPlugin::ProcessAudio(const float* in, float* out, uint8_t tap) noexcept {
  try {
    table_->ProcessAudio(instance_, in, out, tap);
    return true;
  } catch (...) {
    return false;
  }
}

bool CPlugin::WroteAudio(bool& threw) noexcept {
  threw = false;
  if (Version() < 4) return true;
  try {
    return table_->HasAudioOutput(instance_) > 0;
  } catch (...) {
    threw = true;
    return false;
  }
}

bool CPlugin::HasAudioOutput() {
  if (Version() < 4) return true;
  return Guard<int32_t>("HasAudioOutput", 0, [&] { return table_->HasAudioOutput(instance_); }) > 0;
}

DelayFraction CPlugin::GetDelay() {
  return SamplesAt48k(Guard<int32_t>("GetDelay", 0, [&] { return table_->GetDelay(instance_); }));
}

void CPlugin::SetMetadata(const char* name, const char* value) {
  GuardVoid("SetMetadata", [&] { table_->SetMetadata(instance_, name, value); });
}

void CPlugin::SetMetadataList(const MetadataValueMap& values) {
  if (values.empty()) return;
  if (Version() < 3) {
    for (const auto& [name, value] : values) SetMetadata(name.c_str(), value);
    return;
  }
  std::vector<tevora_pair> pairs;
  pairs.reserve(values.size() + 1);
  for (const auto& [name, value] : values) pairs.push_back({name.c_str(), value});
  pairs.push_back({nullptr, nullptr});
  GuardVoid("SetMetadataList", [&] { table_->SetMetadataList(instance_, pairs.data()); });
}

std::vector<MetadataVariableInfo> CPlugin::GetMetadataInfos() {
  std::vector<MetadataVariableInfo> infos;
  const bool returned = GuardPluginVoid(name_, "GetMetadataInfos", [&] {
    const tevora_pair* list = table_->GetMetadataInfos(instance_);
    if (!list) return;
    for (const tevora_pair* pair = list; pair->first && pair->second; ++pair)
      infos.push_back(MetadataVariableInfo{pair->second, pair->first});
    table_->FreeMetadataInfos(instance_, list);
  });
  if (!returned) infos.clear();
  return infos;
}

void CPlugin::SetTraceProvider(const brelvoxa_tracing_provider* provider) {
  if (Version() >= 6) GuardVoid("SetTraceProvider", [&] { table_->SetTraceProvider(instance_, provider); });
}

void CPlugin::SetBlockActivityId(const brelvoxa_activity_id& activity) noexcept {
  if (Version() < 6) return;
  try {
    table_->SetBlockActivityId(instance_, activity);
  } catch (...) {
  }
}

void CPlugin::SetActivityId(const brelvoxa_activity_id& activity) {
  if (Version() >= 6) GuardVoid("SetActivityId", [&] { table_->SetActivityId(instance_, activity); });
}

std::vector<PluginAuxOutput> CPlugin::GetAuxOutputs() {
  auto get = BRELVOX_PLUGIN_ENTRY(*table_, GetAuxOutputs);
  if (!get) return {};
  auto release = BRELVOX_PLUGIN_ENTRY(*table_, FreeAuxOutputs);
  std::vector<PluginAuxOutput> outputs;
  const bool returned = GuardPluginVoid(name_, "GetAuxOutputs", [&] {
    tevora_aux_output* const* list = get(instance_);
    if (!list) return;
    for (tevora_aux_output* const* item = list; *item; ++item) {
      const tevora_aux_output& output = **item;
      if (!output.id || !output.description) {
        BVX_LOG(kWarn) << "Plugin '" << name_ << "' auxiliary output without id or description, skipped";
        continue;
      }
      outputs.push_back(PluginAuxOutput{output.id, output.description, static_cast<uint32_t>(output.sample_rate),
                                        static_cast<uint32_t>(output.channels), output.buffer});
    }
    if (release) release(instance_, list);
  });
  if (!returned) outputs.clear();
  return outputs;
}

bool CPlugin::ActivateAuxOutput(const std::string& id, bool on) {
  auto activate = BRELVOX_PLUGIN_ENTRY(*table_, ActivateAuxOutput);
  if (!activate) return false;
  return Guard<int32_t>("ActivateAuxOutput", -1, [&] { return activate(instance_, id.c_str(), on ? 1 : 0); }) == 0;
}

bool CPlugin::HasAuxOutput(const std::string& id) {
  auto has = BRELVOX_PLUGIN_ENTRY(*table_, HasAuxOutput);
  if (!has) return false;
  return Guard<int32_t>("HasAuxOutput", 0, [&] { return has(instance_, id.c_str()); }) != 0;
}

DelayFraction CPlugin::GetAuxOutputDelay(const std::string& id) {
  auto delay = BRELVOX_PLUGIN_ENTRY(*table_, GetAuxOutputDelay);
  if (!delay) return DelayFraction{};
  return SamplesAt48k(Guard<int32_t>("GetAuxOutputDelay", 0, [&] { return delay(instance_, id.c_str()); }));
}

void CPlugin::AttachServices(std::shared_ptr<services::CEventServices> services) {
  if (!instance_) return;
  services_ = services.get();
  servicesRef_ = std::move(services);
  GuardVoid("AttachServices", [&] { table_->AttachServices(instance_, services_); });
}

void CPlugin::OnUpdateThreadStopping() {
  if (instance_) GuardVoid("OnUpdateThreadStopping", [&] { table_->OnUpdateThreadStopping(instance_); });
}

void CPlugin::OnUpdateThreadStop() {
  if (Version() >= 5 && instance_) GuardVoid("OnUpdateThreadStop", [&] { table_->OnUpdateThreadStop(instance_); });
}

int32_t CPlugin::Terminate() {
  if (!instance_) return 0;
  return Guard<int32_t>("TerminateInstance", -1, [&] { return table_->TerminateInstance(instance_); });
}

void CPlugin::Release() {
  if (ownChannel_) ownChannel_->Close();
  if (config_) {
    void* config = std::exchange(config_, nullptr);
    GuardVoid("FreeConfig", [&] { table_->FreeConfig(config); });
  }
  if (instance_) {
    void* instance = std::exchange(instance_, nullptr);
    GuardVoid("DestroyInstance", [&] { table_->DestroyInstance(instance); });
  }
  servicesRef_.reset();
  services_ = nullptr;
}

}  // namespace brelvox
