// The processing object of an instance: the live processor state that the
// stage chain reads, the one chain built for the CPU and the chunk size, the
// auxiliary outputs, the plugin tap masks, the metadata store, the tracing
// and the option data. CProcessingBase holds the members, CCloudProcessing
// builds and serves the chain (it is the chain's owner), CProcessingInstance
// is the class an instance embeds: its constructor also builds the chain.
//
// Threads: the audio thread runs ProcessAudio / ProcessAudioPlanar and the
// tap queries; it loads the chain pointer once per chunk and never takes the
// parameter lock. Settings passes and the status read-out run under the
// parameter lock on the creating or the update thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chain/owner.h"
#include "chain/stage_chain.h"
#include "commands/instance_access.h"
#include "core/brelvoxa_types.h"
#include "core/cpu.h"
#include "core/json.h"
#include "core/json_result.h"
#include "core/options.h"
#include "instance/trace_activity.h"
#include "metadata/metadata_store.h"
#include "params/bind.h"
#include "params/processor_state.h"
#include "plugins/plugin_host.h"
#include "presets/preset_host.h"
#include "services/file_watch.h"

struct HostInterfaceTable;

namespace brelvox {

class CAuthStore;
class CPlugin;
class CPreset;
class CPreset_Provider;
struct PluginPresetManager;
class PluginClientContext;
class UndoRedoContext;
namespace services {
struct CJsonClientContext;
}

namespace services {
class CEventServices;
class CLoopEvent;
class CLoopTimer;
}  // namespace services

// Where the values of one multi-value set go: a plain key (or one whose
// prefix names no plugin) to the store and every plugin, ".key" to the store
// only, "<plugin>.key" to that plugin only. Within a map the value that
// arrives first for a key stays. The store map is empty when the store is
// not to be called; plugins holds one map per given name, in order.
struct MetadataRouting {
  MetadataValueMap store;
  std::vector<MetadataValueMap> plugins;
};
MetadataRouting RouteMetadata(const MetadataValueMap& values, const std::vector<std::string>& pluginNames);

// Frames at 48000 Hz of a delay: the numerator when the denominator is
// 48000, else numerator x 48000 / denominator rounded up, in 64 bits. A
// denominator of 0 or less gives 0.
int64_t DelayToFrames48k(DelayFraction delay);

// Nanoseconds of the monotonic clock (or of the test clock).
int64_t MonotonicNanoseconds();

// One auxiliary output of the instance's table.
struct AuxiliaryOutput {
  AuxiliaryOutput() = default;
  AuxiliaryOutput(std::string name, std::string description, uint32_t sampleRate, uint32_t channels)
      : name(std::move(name)), description(std::move(description)), sampleRate(sampleRate), channels(channels) {}
  // Copies everything but the buffer, which stays with its original.
  AuxiliaryOutput(const AuxiliaryOutput& other)
      : name(other.name),
        description(other.description),
        sampleRate(other.sampleRate),
        channels(other.channels),
        active(other.active.load(std::memory_order_relaxed)),
        owner(other.owner) {}
  // Moves take the buffer along, so the table's reallocation keeps every buffer.
  AuxiliaryOutput(AuxiliaryOutput&& other) noexcept
      : name(std::move(other.name)),
        description(std::move(other.description)),
        sampleRate(other.sampleRate),
        channels(other.channels),
        buffer(std::exchange(other.buffer, nullptr)),
        bufferFloats(std::exchange(other.bufferFloats, 0u)),
        active(other.active.load(std::memory_order_relaxed)),
        owner(std::move(other.owner)) {}
  AuxiliaryOutput& operator=(const AuxiliaryOutput&) = delete;

  std::string name;  // compared byte for byte
  std::string description;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  float* buffer = nullptr;   // 64-byte aligned, one chunk of the largest size; null when none
  uint32_t bufferFloats = 0;  // floats in buffer
  // Written by host threads, read by the settings pass: a relaxed atomic.
  std::atomic<uint8_t> active{0};
  std::weak_ptr<IAuxiliaryOutputOwner> owner;  // empty for the instance's own outputs
};

// Sizes and allocates the output's buffer for frames frames at rate Hz:
// frames x sampleRate / rate frames (only when exact) of channels floats,
// zeroed. A rate that does not divide logs ERROR "Bad auxiliary output sample
// rate ratio <sampleRate>/<rate>" and leaves no buffer. A buffer the output
// already had is released first. Returns the buffer or null.
float* MakeAuxiliaryOutputRatio(AuxiliaryOutput& output, uint32_t frames, uint32_t rate);
// Frees the output's buffer; the output then has none.
void ReleaseAlignedBuffer(AuxiliaryOutput& output);

// Test seams, set before any processing object is built and cleared after.
struct ProcessingTestHooks {
  // Replaces the monotonic clock (rate check, speed report, status limit).
  int64_t (*clock)() = nullptr;
  // Replaces the chain factory of CreateStages.
  std::function<std::unique_ptr<IStageChain>(IsaBuild build, int frames, IChainOwner& owner,
                                             const ChainRecord& record)>
      chainFactory;
  // Replaces the CPU features of the construction's CPU check.
  const CpuFeatures* cpuFeatures = nullptr;
};
void SetProcessingTestHooks(const ProcessingTestHooks* hooks);

// Called by the library's shutdown: StaticTerminate of every plugin library.
void LibraryCleanupHook();

class CProcessingBase {
 public:
  // options is not retained: its entries are copied under its lock.
  CProcessingBase(bool fileMode, const CParameters& options, IPluginHostOwner& pluginOwner);
  virtual ~CProcessingBase();
  CProcessingBase(const CProcessingBase&) = delete;
  CProcessingBase& operator=(const CProcessingBase&) = delete;

  // The chain reports ready; the base has no chain and answers true.
  virtual bool ChainReady();
  // The delay from the input to the named auxiliary output (empty: the main
  // output); the base answers 0/1.
  virtual DelayFraction GetEstimatedDelay(const std::string& auxiliaryName);
  virtual int32_t SetIoFrameCount(int32_t count);
  // The chain and every plugin are ready.
  virtual bool IsReady();
  virtual void ProcessAudio(const float* in, float* out) = 0;
  virtual void ProcessAudioPlanar(const float* const in[2], float* const out[2]) = 0;
  // chunks chunks one after the other, with the output bytes of as many
  // ProcessAudio calls; done (if not null) after each chunk, while the
  // auxiliary outputs hold it.
  virtual void ProcessAudioChunks(const float* in, float* out, int32_t chunks, void (*done)(void*, int),
                                  void* context);
  // The loudness target in LUFS; the base writes nothing and answers false.
  virtual bool GetLoudnessTarget(float& target);
  virtual void CreateStages(int32_t frames) = 0;
  // The instance's own auxiliary outputs; the base has none.
  virtual std::vector<AuxiliaryOutput> GetAuxiliaryOutputs();
  // The plugins loaded when nothing else is said; the base has none.
  virtual std::vector<PluginEntry> DefaultPlugins();
  // The created plugins in load order; fixed after creation.
  const std::vector<std::shared_ptr<CPlugin>>& LoadedPlugins() const { return pluginHost_.LoadedPlugins(); }

  const std::string& InstanceName() const { return instanceName_; }
  int32_t IoFrameCount() const { return ioFrameCount_; }
  bool FileMode() const { return fileMode_ != 0; }
  // The live state; write it only under the parameter lock.
  CProcessorState& State() { return state_; }
  // The trace name written into the trace events (the instance label).
  const std::string& TraceName() const { return traceName_; }
  void SetTraceName(std::string name) { traceName_ = std::move(name); }
  TraceActivity& AudioTrace() { return audioTrace_; }
  TraceActivity& LoopTrace() { return loopTrace_; }
  // Reads and clears the settings-refresh request.
  bool TakeRefreshRequest() { return refreshRequest_.exchange(0) != 0; }
  IStageChain* CurrentChain() const { return chain_.load(std::memory_order_acquire); }
  const std::vector<AuxiliaryOutput>& AuxiliaryOutputs() const { return auxOutputs_; }
  const std::string& ProcessDescription() const { return processDescription_; }

 protected:
  // Chain flags, gate mask and chain feedback values shared with the chain
  // (the third chain flag is `gated`); all zero at construction.
  ChainOwnerValues values_;
  int32_t ioFrameCount_ = 0;
  std::string instanceName_;
  std::mutex parameterLock_;
  CProcessorState state_;
  std::mutex stopLock_;
  std::condition_variable stopCondition_;
  std::atomic<uint8_t> stopFlag_{0};
  std::atomic<uint8_t> refreshRequest_{0};
  std::atomic<IStageChain*> chain_{nullptr};
  CPluginHost pluginHost_;
  uint8_t undoIncludesPlugins_ = 0;
  CParameters options_;
  std::vector<AuxiliaryOutput> auxOutputs_;
  uint8_t fileMode_ = 0;
  // Audio-rate check (audio thread only).
  uint32_t audioStarted_ = 0;
  int64_t windowStart_ = 0;
  uint32_t windowChunks_ = 0;
  std::string processDescription_;
  CMetadataStore metadataStore_;
  std::atomic<uint64_t> changeCounter_{0};
  TraceActivity audioTrace_;
  TraceActivity loopTrace_;
  std::string traceName_;
  // Monotonic nanoseconds of the last status refresh.
  int64_t lastStatusRefresh_ = 0;
};

class CCloudProcessing : public CProcessingBase,
                         public IChainOwner,
                         public IPluginHostOwner,
                         public ICommandInstance,
                         public IPresetHost {
 public:
  CCloudProcessing(bool fileMode, const CParameters& options);
  ~CCloudProcessing() override;

  bool ChainReady() override;
  DelayFraction GetEstimatedDelay(const std::string& auxiliaryName) override;
  void ProcessAudio(const float* in, float* out) override;
  void ProcessAudioPlanar(const float* const in[2], float* const out[2]) override;
  void ProcessAudioChunks(const float* in, float* out, int32_t chunks, void (*done)(void*, int),
                          void* context) override;
  bool GetLoudnessTarget(float& target) override;
  // Builds the chain of the selected build for frames per chunk and makes
  // it current. Throws std::invalid_argument("CreateStages with unsupported
  // IO Frame Count") before building anything for another count.
  void CreateStages(int32_t frames) override;
  // "FM", "DMPX", "MPX".
  std::vector<AuxiliaryOutput> GetAuxiliaryOutputs() override;

  // Copies the own outputs into the table, each with its buffer for frames
  // per chunk at rate Hz; the plugins' outputs follow unchanged.
  void BuildAuxiliaryOutputTable(uint32_t frames, uint32_t rate);
  // Appends the loaded plugins' outputs, each with the plugin's buffer and
  // the plugin as owner.
  void AddPluginAuxiliaryOutputs() override;
  bool IsAuxiliaryOutputActive(const std::string& name);
  bool ActivateAuxiliaryOutput(const std::string& name, bool on);

  // One metadata value from the host goes where RouteMetadataKey sends its
  // key; no value clears the whole name in the store and is told to every
  // plugin.
  void ParseMetadataKey(const std::string& key, const std::string& value);
  void SetMetadataValue(const std::string& name);
  // The loaded plugins' names in list order.
  std::vector<std::string> PluginNames() const override;

  // The complete settings pass, under the parameter lock.
  void ApplyAllSettings() override;
  // The changed pass, under the parameter lock, with the instance name as
  // the thread's log tag.
  void ApplyChangedSettings() override;
  LiveRecordHolds& LiveHolds() override { return values_.liveHolds; }
  // The chain's status read-out and the delays, at most every 16 ms unless forced.
  void RefreshStatus(bool force) override;

  // Update thread. The state document into answer: null asks for all of it;
  // with BindExistingOnly an object asks for the members it names. Refreshes
  // the status first (not forced) unless mode has BindNoStatusRefresh. A
  // failure is logged at ERROR.
  CJsonResult GetJSON(JsonValue& answer, BindFlags mode);
  // Update thread. The "get" (change false) or "change" answer for a client
  // with plugin contexts: the instance's own members first (GetJSON, or
  // DiffToJSON with firstRequest as its full report), then every plugin's
  // answer under the plugin's name. A member of the template named exactly
  // as a plugin goes to that plugin alone; a template that is not an object
  // goes to the own answer, which refuses it. A plugin call that fails or
  // answers with text that does not parse fails the whole answer, with the
  // plugin's name in the path.
  CJsonResult BuildGetAnswer(services::CJsonClientContext& client, JsonValue& answer, BindFlags mode,
                             bool firstRequest, bool change);

  // Update thread. The "_info" answer into answer (made an object): product,
  // version, title, preset extension, presets and undo in use, the modules
  // ("" for the processing, then each plugin of plugins) and each plugin's
  // own "_info" answer under its name (null when it gives none that parses).
  JsonValue& BuildInfoAnswer(JsonValue& answer,
                             const std::vector<std::shared_ptr<PluginClientContext>>& plugins) override;

  // Update thread. The "set" command (commands/set_command.h): a client's
  // request, or an undo or redo step (fromUndo), split between the plugins
  // and the instance's own document.
  CJsonResult ApplySet(services::CJsonClientContext* client, const JsonValue& request, BindFlags flags,
                       bool fromUndo);
  // Update thread. Applies request to the live state and to reference (when
  // given), sets everything back on failure, recomputes "preset_changed" and
  // hands the changes to the chain; unless noUndo, records the undo step.
  CJsonResult SetJSON(const JsonValue& request, BindFlags mode, CProcessorState* reference, bool noUndo);
  // Up to count undo (redo) steps, stopping at the first that fails; count
  // < 1 takes none and answers true. taken receives the steps taken.
  bool UndoSteps(int32_t count, int32_t* taken = nullptr);
  bool RedoSteps(int32_t count, int32_t* taken = nullptr);
  // Undo and redo steps go through the plugins too (set by plugin loading).
  bool UndoIncludesPlugins() const override { return undoIncludesPlugins_ != 0; }
  void SetUndoIncludesPlugins(bool on) override { undoIncludesPlugins_ = on ? 1 : 0; }

  // Per-chunk counting (chunks chunks at once) and the input-rate check;
  // audio thread only.
  void CheckAudioRate(uint32_t chunks = 1);
  // File mode: INFO " Processing speed was <x.y> x realtime"; called once at release.
  void LogProcessingSpeed();

  // Sets the stop flag and wakes every wait on the stop condition.
  void RequestStop();
  bool StopFlag() const { return stopFlag_.load(std::memory_order_acquire) != 0; }

  // Update-loop hooks, on the update thread. The start hook attaches the
  // settings timer and the metadata notifier to the services and hands the
  // services to the chain (its answer is the result), and watches the
  // storage's directory (with its subtree) unless in file mode; the stop
  // hook takes them down again.
  virtual bool OnUpdateLoopStart(std::shared_ptr<services::CEventServices> services);
  virtual void OnUpdateLoopStop();
  // The work of the start hook; always true.
  bool AttachLoopServices(std::shared_ptr<services::CEventServices> services);
  // A change of the storage (a watched file or the host's preset notice), on
  // the update thread: kind 1 created, 2 updated, 3 deleted (ignored while
  // the file exists), 4 deleted; path a bare name in the storage (any other
  // is ignored). A preset file brings its own list entry in step (the other
  // files are not read) and keeps the preset on air in step with its file;
  // the state and on-air files are followed unless they hold what the
  // instance last read or wrote.
  virtual void OnStorageChanged(int32_t kind, const std::string& path);
  // How the storage change handler asks for the delayed save, when a state
  // file damaged or deleted on disk is to be written again; none: nothing.
  void SetDelayedSaveRequest(std::function<void()> request) { delayedSaveRequest_ = std::move(request); }
  // The watch of the storage directory while the update loop runs, or null.
  services::CFileWatch* StorageWatch() const { return storageWatch_.get(); }

  // The instance's own metadata variables: title, artist, DURATION,
  // xml_metadata, built at each call.
  virtual std::vector<MetadataVariableInfo> GetMetadataVariables();
  // The instance's variables, then the plugins' (none until the plugin host).
  std::vector<MetadataVariableInfo> CollectMetadataInfos();
  // Routes the values (RouteMetadata) to the store, which notifies the
  // update loop once, and to each plugin in one call; any thread.
  void SetMetadataMulti(const MetadataValueMap& values);

  // Period of the settings timer; tests may shorten it before the loop starts.
  int settingsTimerMs = 10;

  // IChainOwner.
  std::mutex& ParameterLock() override { return parameterLock_; }
  ChainOwnerValues& Values() override { return values_; }
  bool IsChainReady() override { return ChainReady(); }
  float* AttachAuxOutputFm() override;
  float* AttachAuxOutputMpx() override;
  float* AttachAuxOutputDmpx() override;
  bool PluginTapEnabled(uint32_t bit) override { return pluginHost_.PluginTapEnabled(bit); }
  bool PluginTapReadsAudio(uint32_t bit) override { return pluginHost_.PluginTapReadsAudio(bit); }
  bool PluginTapWritesAudio(uint32_t bit) override { return pluginHost_.PluginTapWritesAudio(bit); }
  void ProcessPluginTap(float* block, int frames, uint32_t bit) override {
    pluginHost_.ProcessPluginTap(block, frames, bit);
  }
  void ProcessMpxTap(const float* block, int samples) override { pluginHost_.ProcessMpxTap(block, samples); }
  // The plugins' own delay at a tap: the sum of GetDelay of every plugin
  // there that reads and writes audio.
  DelayFraction PluginDelay(uint32_t bit) override { return pluginHost_.PluginDelay(bit); }
  bool PluginTapRan(uint32_t bit) { return pluginHost_.PluginTapRan(bit); }

  // Plugin host. Loads the plugins of TEVORA_PLUGINS and DefaultPlugins, on
  // the creating thread; false only when the descriptions cannot be merged.
  bool LoadPlugins(const HostInterfaceTable* host, const PluginLoadSetup& setup) {
    return pluginHost_.LoadPlugins(host, setup);
  }
  // Appends a loaded and created plugin; false (with ERROR) for a reserved
  // name or one already present.
  bool AddPlugin(const std::shared_ptr<CPlugin>& plugin) { return pluginHost_.AddPlugin(plugin); }
  std::vector<PluginEntry> DefaultPlugins() override { return StandardPlugins(); }
  // Rebuilds the tap masks from the plugins.
  void RecomputePluginTapMasks() { pluginHost_.RecomputePluginTapMasks(); }
  // The loop's plugin steps: the services at the loop's start, the stopping
  // notice before the final drain run, the stop notice after it.
  void AttachPluginServices(const std::shared_ptr<services::CEventServices>& services) {
    pluginHost_.AttachPluginServices(services);
  }
  void NotifyPluginsStopping() { pluginHost_.NotifyPluginsStopping(); }
  void NotifyPluginsStopped() { pluginHost_.NotifyPluginsStopped(); }
  // TerminateInstance of every plugin: 0 or the first negative result.
  int32_t TerminatePlugins() { return pluginHost_.TerminatePlugins(); }
  // Releases every plugin (FreeConfig and DestroyInstance once each).
  void ReleasePlugins() { pluginHost_.ReleasePlugins(); }
  // The process activity reaches every plugin at once.
  void SetPluginsBlockActivity(const brelvoxa_activity_id& activity) { pluginHost_.SetPluginsBlockActivity(activity); }
  // Stored state. The preset library is built with the instance, with the
  // file names and STATE_RO of the options.
  CPreset& Presets() override { return *preset_; }
  // The instance's undo engine (commands/undo_engine.h).
  UndoRedoContext& UndoEngine() override { return *undoRedo_; }
  // The web account store, built with the instance.
  CAuthStore& AuthStore() override { return *authStore_; }
  // The account-change count: advanced by one for every change of the
  // accounts; clients compare it with the count they last saw.
  uint64_t AccountChangeCount() const override;
  void NoteAccountsChanged() override;
  // The storage chosen at instance creation, for the presets and the accounts.
  void SetStorage(std::shared_ptr<CPreset_Provider> provider);
  // The stored state's load and save, the publication of a loaded preset and
  // the preset difference: the preset library's (presets/preset.h), forwarded.
  bool LoadStoredState();
  bool SaveStateIfChanged();
  void ApplyLoadedParameters(const PresetData& source);
  CJsonResult DiffPresetToJSON(const PresetData& reference, JsonValue& answer, BindFlags mode, bool full);
  // Sets in value one member per plugin keeping preset data that answers
  // key (an existing member replaced in place); without plugins nothing
  // changes.
  void CollectPluginsJson(JsonValue& value, const char* key) override;
  // One new JSON channel per plugin with a JSON interface, in load order:
  // what every new client carries.
  std::vector<std::shared_ptr<PluginClientContext>> NewPluginClientContexts() const;
  // The loaded plugin of that name, or none.
  std::shared_ptr<CPlugin> FindPlugin(std::string_view name) const;
  // Sends the plugin {"setplugin":{"preset":value}}; nothing for a name no
  // plugin bears or a plugin keeping no preset data.
  void ApplyPluginPreset(std::string_view name, const JsonValue& value);
  // Refreshes the plugins' "preset" and "factory" parts of state.
  void CollectPluginsPresetJson(CProcessorState& state) override;
  // Hands every plugin its part of the preset on air; without plugins nothing.
  void ApplyPluginPresets() override;
  // Tells every plugin that its values are saved; without plugins nothing.
  void NotifyPluginsSaved() override;
  // IPresetHost (with State, ParameterLock, the settings passes, RefreshStatus
  // and the plugin hooks): the accounts, loaded once, and the plugins' own
  // stored states.
  bool LoadAccounts() override;
  bool LoadPluginStates() override;
  bool SavePluginStates() override;

  // IMetadataOwner.
  const CParameters& Options() const override { return options_; }
  void RequestSettingsRefresh() override { refreshRequest_.store(1); }
  CMetadataStore& MetadataStore() override { return metadataStore_; }
  void PublishMetadata(const std::string& key, const std::string& value) override { ParseMetadataKey(key, value); }
  void WithdrawMetadata(const std::string& key) override { SetMetadataValue(key); }

  // IPluginHostOwner (with Options, DefaultPlugins, SetUndoIncludesPlugins and
  // AddPluginAuxiliaryOutputs above).
  bool FileMode() const override { return CProcessingBase::FileMode(); }
  const std::string& InstanceName() const override { return CProcessingBase::InstanceName(); }
  const brelvoxa_activity_id* BlockActivity() override {
    return IsZeroActivity(audioTrace_.id) ? nullptr : &audioTrace_.id;
  }
  int64_t ClockNanoseconds() override { return MonotonicNanoseconds(); }
  const std::string& BuiltInDescription() const override;
  void SetProcessDescription(std::string description) override { processDescription_ = std::move(description); }
  // The commands' view (commands/instance_access.h).
  CProcessorState& State() override { return state_; }
  const std::string& ProcessDescription() const override { return processDescription_; }

 private:
  template <class Run>
  void RunChunk(const char* eventName, Run&& run, uint32_t chunks = 1);
  float* AttachAuxOutput(const char* name);

 protected:
  // Deletes the chain while the owner it calls is still whole.
  void DestroyChain();
  // Builds the preset library and the account store and reads
  // STATE_FILENAME, STATE_ONAIR, STATE_RO.
  void InitFromOptions();

  std::unique_ptr<CPreset> preset_;
  std::unique_ptr<UndoRedoContext> undoRedo_;
  std::unique_ptr<CAuthStore> authStore_;

 private:
  // Update-loop members: set by the start hook, released by the stop hook.
  std::shared_ptr<services::CEventServices> loopServices_;
  std::shared_ptr<services::CLoopTimer> settingsTimer_;
  std::shared_ptr<services::CLoopEvent> metadataNotifier_;
  std::shared_ptr<CMetadataListener> notifierListener_;
  std::unique_ptr<services::CFileWatch> storageWatch_;
  // Tries to watch the storage directory again after its watch failed; the
  // wait doubles while new watches fail at once (0: none failed yet).
  std::shared_ptr<services::CLoopTimer> storageRewatch_;
  int storageRewatchMs_ = 0;
  // Set once with the instance's services.
  std::function<void()> delayedSaveRequest_;

  void RequestDelayedSave();
  // Watches the storage directory. When the watch fails (the directory gone
  // or replaced) a new one is made once the directory is there again, and
  // the files changed meanwhile are followed (CatchUpStorage).
  void WatchStorage();
  void OnStorageWatchFailed();
  void RewatchStorage();
  // Follows the preset files, the on-air and state files and the accounts
  // as they are now, after a time without a watch.
  void CatchUpStorage();
};

class CProcessingInstance final : public CCloudProcessing {
 public:
  CProcessingInstance(bool fileMode, const CParameters& options, int32_t frames);
  ~CProcessingInstance() override;
};

}  // namespace brelvox
