// The host's record of one plugin of an instance: its table, its
// configuration and instance handles, and one wrapper per table entry that
// applies the version gates and null checks, and guards the call (a C++
// exception leaving the plugin is logged and gives the entry's failure value).
//
// Threads: made and configured on the creating thread; GetInsertPos,
// ProcessAudio, HasAudioOutput and SetBlockActivityId run on the audio thread,
// GetDelay and GetAuxOutputDelay on any thread that asks for delays, the
// metadata and output wrappers also on host threads, the rest on the update
// thread. The record takes no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugins/plugin_host.h"
#include "plugins/tevora_plugin.h"

namespace brelvox {

namespace services {
class CEventServices;
}
class PluginClientContext;
class PluginJsonChannel;

// One auxiliary output as a plugin offers it; the buffer stays the plugin's.
struct PluginAuxOutput {
  std::string id;
  std::string description;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  float* buffer = nullptr;
};

// The ten values of the host application's preset manager, handed on unchanged.
struct PluginPresetManager {
  tevora_preset_callback callbacks[8] = {};
  uint8_t flag = 0;
  void* context = nullptr;
};

class CPlugin final : public IAuxiliaryOutputOwner, public std::enable_shared_from_this<CPlugin> {
 public:
  CPlugin(std::string name, std::unordered_map<std::string, std::string> extraOptions, int32_t entryFlags,
          uint8_t insertPosOverride, const HostInterfaceTable* host);
  ~CPlugin();
  CPlugin(const CPlugin&) = delete;
  CPlugin& operator=(const CPlugin&) = delete;

  // Loads directory / fileName through the registry; true when the library
  // loaded and its table is set.
  bool LoadLibrary(const std::string& fileName, const std::filesystem::path& directory);

  const std::string& Name() const { return name_; }
  const PluginFunctionTable* Table() const { return table_; }
  bool Loaded() const { return loaded_ != 0; }
  bool HasInstance() const { return instance_ != nullptr; }
  int32_t EntryFlags() const { return entryFlags_; }
  const std::unordered_map<std::string, std::string>& ExtraOptions() const { return extraOptions_; }
  int Version() const;

  // Creation, on the creating thread.
  bool AcceptHost();
  std::vector<int32_t> SupportedFrameCounts();
  void SetOption(const std::string& key, const std::string& value);
  void SetPresetManager(const PluginPresetManager& manager);
  bool CreateInstance(const std::string& storageDir, int32_t frames);
  std::string GetVarsXml();
  // The description the loader took from GetVarsXml and checked.
  const std::string& VarsXml() const { return varsXml_; }
  void SetVarsXml(std::string text) { varsXml_ = std::move(text); }

  int32_t LoadState();
  int32_t SaveState();
  bool HasJsonInterface() const;
  // The plugin keeps a part of every preset and state (its JSON interface).
  bool KeepsPresetData() const { return HasJsonInterface(); }
  bool IsReady();

  // JSON. A new channel for one client, null for a plugin without a JSON
  // interface; the record's own channel for the instance's exchanges
  // (presets, state), closed at Release. The entries below serve the
  // channels: a plugin entry that throws is logged and ProcessJsonText then
  // throws PluginExchangeError; after Release nothing reaches the plugin.
  std::shared_ptr<PluginClientContext> NewClientContext();
  PluginClientContext& OwnChannel();
  void* OpenJsonHandle();
  std::string ProcessJsonText(void* handle, const std::string& request);
  void CloseJsonHandle(void* handle);

  // Tap properties and audio.
  uint8_t GetInsertPos() const { return insertPosOverride_ != 0 ? insertPosOverride_ : table_->insert_pos; }
  int32_t ReadsAudio() const { return table_->reads_audio; }
  int32_t WritesAudio() const { return table_->writes_audio; }
  int32_t GetChannels() const { return table_->channels; }
  // Floats the plugin works on per block: its frames per block (set by the
  // creation) times its channels; 0 before the creation.
  size_t BlockFloats() const { return size_t(frames_) * size_t(table_->channels > 0 ? table_->channels : 0); }
  // Audio thread, nothing logged: ProcessAudio, false when it threw; then
  // whether it wrote the block (HasAudioOutput, true below version 4), with
  // threw set when that entry threw.
  bool ProcessAudio(const float* in, float* out, uint8_t tap) noexcept;
  bool WroteAudio(bool& threw) noexcept;
  bool HasAudioOutput();
  DelayFraction GetDelay();

  // Metadata.
  void SetMetadata(const char* name, const char* value);
  void SetMetadataList(const MetadataValueMap& values);
  std::vector<MetadataVariableInfo> GetMetadataInfos();

  // Tracing.
  void SetTraceProvider(const brelvoxa_tracing_provider* provider);
  void SetBlockActivityId(const brelvoxa_activity_id& activity) noexcept;
  void SetActivityId(const brelvoxa_activity_id& activity);

  // Auxiliary outputs: the plugin's list, copied; an output without id or
  // description is skipped with WARN.
  std::vector<PluginAuxOutput> GetAuxOutputs();
  bool ActivateAuxOutput(const std::string& id, bool on);
  bool HasAuxOutput(const std::string& id);
  DelayFraction GetAuxOutputDelay(const std::string& id);
  bool IsAuxiliaryOutputActive(const std::string& name) override { return HasAuxOutput(name); }
  bool ActivateAuxiliaryOutput(const std::string& name, bool on) override { return ActivateAuxOutput(name, on); }
  DelayFraction AuxiliaryOutputDelay(const std::string& name) override { return GetAuxOutputDelay(name); }

  // Update loop.
  void AttachServices(std::shared_ptr<services::CEventServices> services);
  void OnUpdateThreadStopping();
  void OnUpdateThreadStop();

  // TerminateInstance; 0 without an instance, -1 when it threw.
  int32_t Terminate();
  // FreeConfig and DestroyInstance, each once.
  void Release();

 private:
  template <class R, class F>
  R Guard(const char* entry, R failure, F&& call);
  template <class F>
  void GuardVoid(const char* entry, F&& call);
  void EnsureConfig();

  int32_t entryFlags_ = 0;
  uint8_t insertPosOverride_ = 0;
  std::string name_;
  std::unordered_map<std::string, std::string> extraOptions_;
  const PluginFunctionTable* table_ = nullptr;
  const HostInterfaceTable* host_ = nullptr;
  uint8_t loaded_ = 0;
  void* config_ = nullptr;
  void* instance_ = nullptr;
  int32_t frames_ = 0;
  services::CEventServices* services_ = nullptr;
  std::shared_ptr<services::CEventServices> servicesRef_;
  std::shared_ptr<PluginJsonChannel> ownChannel_;
  std::string varsXml_;
};

}  // namespace brelvox
