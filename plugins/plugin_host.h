// The plugin host of an instance: the plugin lists, the tap masks and the
// loops over the plugins, with what the host needs of the instance it serves
// (IPluginHostOwner) and the types the instance and its plugins share.
//
// Threads: loading on the creating thread; the tap queries, ProcessPluginTap,
// ProcessMpxTap and MarkAudioStarted on the audio thread (no allocation, no
// lock, lines only through the ring); the loop steps on the update thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/delay_fraction.h"
#include "core/options.h"
#include "plugins/host_table.h"
#include "plugins/plugin_loader.h"
#include "plugins/plugin_taps.h"
#include "plugins/tevora_plugin.h"

namespace brelvox {

class CPlugin;
struct PluginPresetManager;
namespace services {
class CEventServices;
}


// What the plugin loader takes from the instance's creation.
struct PluginLoadSetup {
  int32_t frames = 64;
  std::string storageDir;                                 // empty: no storage directory
  const PluginPresetManager* presetManager = nullptr;     // the host application's, if any
  const brelvoxa_tracing_provider* tracingProvider = nullptr;
  brelvoxa_activity_id tracingActivity{};
};

// One metadata variable as the host sees it.
struct MetadataVariableInfo {
  std::string description;
  std::string name;
  bool operator==(const MetadataVariableInfo&) const = default;
};

// Keys to values of one multi-value set; a null value clears its key. The
// texts belong to the caller for the duration of the call.
using MetadataValueMap = std::unordered_map<std::string, const char*>;

// The two owner operations of an auxiliary output that a plugin provides.
class IAuxiliaryOutputOwner {
 public:
  virtual bool IsAuxiliaryOutputActive(const std::string& name) = 0;
  virtual bool ActivateAuxiliaryOutput(const std::string& name, bool on) = 0;
  // The delay from the input to the owner's output.
  virtual DelayFraction AuxiliaryOutputDelay(const std::string& /*name*/) { return DelayFraction{}; }

 protected:
  ~IAuxiliaryOutputOwner() = default;
};

// What the plugin host needs of its instance.
class IPluginHostOwner {
 public:
  // The instance's options: the load list, the plugin directory, the secrets
  // and the options every plugin receives.
  virtual const CParameters& Options() const = 0;
  // A plugin must support the instance's mode (file or live).
  virtual bool FileMode() const = 0;
  // The instance's log header; a plugin's is "<header>{<plugin>} ".
  virtual const std::string& InstanceName() const = 0;
  // The plugins loaded when nothing else is said.
  virtual std::vector<PluginEntry> DefaultPlugins() = 0;
  // Told when a plugin with a JSON interface is loaded: undo and redo steps
  // then go through the plugins too.
  virtual void SetUndoIncludesPlugins(bool on) = 0;
  // The instance's own variable description, and the one "_vars_xml"
  // answers once the plugins' descriptions are merged into it.
  virtual const std::string& BuiltInDescription() const = 0;
  virtual void SetProcessDescription(std::string description) = 0;
  // Told once the plugins are loaded: their auxiliary outputs join the table.
  virtual void AddPluginAuxiliaryOutputs() = 0;
  // Audio thread: the audio path's current activity, handed to each plugin
  // before its block; null while none is set.
  virtual const brelvoxa_activity_id* BlockActivity() = 0;
  // Monotonic nanoseconds for the rate limit of the bypass lines.
  virtual int64_t ClockNanoseconds() = 0;

 protected:
  ~IPluginHostOwner() = default;
};

// The product's default plugins, in load order: loaded after the requested
// ones unless TEVORA_PLUGINS_NODEFAULT is set.
std::vector<PluginEntry> StandardPlugins();

class CPluginHost {
 public:
  explicit CPluginHost(IPluginHostOwner& owner) : owner_(owner) {}
  CPluginHost(const CPluginHost&) = delete;
  CPluginHost& operator=(const CPluginHost&) = delete;

  // The created plugins in load order; fixed after creation.
  const std::vector<std::shared_ptr<CPlugin>>& LoadedPlugins() const { return loadedPlugins_; }

  // Loads the plugins of TEVORA_PLUGINS and the owner's DefaultPlugins, on
  // the creating thread, and merges their descriptions into the owner's;
  // false (FATAL "Can not init process with plugins") only when the
  // descriptions cannot be merged.
  bool LoadPlugins(const HostInterfaceTable* host, const PluginLoadSetup& setup);
  // Appends a loaded and created plugin; false (with ERROR) for a reserved
  // name or one already present.
  bool AddPlugin(const std::shared_ptr<CPlugin>& plugin);
  // ERROR and true for a reserved name or one a plugin already has.
  bool NameRefused(const std::string& name) const;
  // Rebuilds the tap masks from the plugins.
  void RecomputePluginTapMasks();

  // The chain's tap queries and processing (see IChainOwner).
  bool PluginTapEnabled(uint32_t bit) const;
  bool PluginTapReadsAudio(uint32_t bit) const;
  bool PluginTapWritesAudio(uint32_t bit);
  void ProcessPluginTap(float* block, int frames, uint32_t bit);
  void ProcessMpxTap(const float* block, int samples);
  // The plugins' own delay at a tap: the sum of GetDelay of every plugin
  // there that reads and writes audio.
  DelayFraction PluginDelay(uint32_t bit);
  bool PluginTapRan(uint32_t bit);
  // The first chunk has started: the plugins' own answers about their audio
  // output no longer stand in for the taps' records.
  void MarkAudioStarted() { pluginAudioStarted_.store(1, std::memory_order_relaxed); }

  // The loop's plugin steps: the services at the loop's start, the stopping
  // notice before the final drain run, the stop notice after it.
  void AttachPluginServices(const std::shared_ptr<services::CEventServices>& services);
  void NotifyPluginsStopping();
  void NotifyPluginsStopped();
  // TerminateInstance of every plugin: 0 or the first negative result.
  int32_t TerminatePlugins();
  // Releases every plugin (FreeConfig and DestroyInstance once each).
  void ReleasePlugins();
  // The process activity reaches every plugin at once.
  void SetPluginsBlockActivity(const brelvoxa_activity_id& activity);

 private:
  IPluginHostOwner& owner_;
  std::vector<std::shared_ptr<CPlugin>> loadedPlugins_;
  std::vector<std::shared_ptr<CPlugin>> plugins_;
  // Tap masks, one bit per tap; 0 until the plugins are inserted. The
  // processed and taken-back masks and the audio-started flag are written on
  // the audio thread and read by delay estimates elsewhere.
  std::atomic<uint8_t> tapsWithPlugins_{0};
  std::atomic<uint8_t> readingTaps_{0};
  std::atomic<uint8_t> writingTaps_{0};
  std::atomic<uint8_t> processedTaps_{0};
  std::atomic<uint8_t> takenBackTaps_{0};
  std::atomic<uint8_t> pluginAudioStarted_{0};
  // Rate limits of the lines about a plugin that threw and about non-finite
  // plugin output; audio thread only.
  HourlyLineState throwLine_;
  HourlyLineState nonFiniteLine_;
};

}  // namespace brelvox
