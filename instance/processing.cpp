/*
 * Builds the processing object around one atomically published stage chain and answers its
 * settings, delay and status requests. Construction copies the options, checks the CPU and then
 * builds the chain for one chunk size; teardown deletes the chain before the state it points into.
 * Settings passes, the loudness target and the status refresh use state_ under parameterLock_,
 * while the chain pointer is loaded without that lock. Delays come from a live plugin owner if
 * there is one, otherwise from the chain, and enter the status as frames at 48 kHz.
 */
#include "instance/processing.h"

#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "commands/accounts/auth_store.h"
#include "commands/undo_engine.h"
#include "core/barrier.h"
#include "core/log.h"
#include "dsp/blocks.h"
#include "instance/process_description.h"
#include "plugins/plugin.h"
#include "plugins/plugin_library.h"
#include "presets/preset.h"

namespace brelvox {

namespace {

// Not owned: the hooks object must outlive its registration. The release store pairs with the
// acquire loads, so a reader that sees the pointer also sees the fields filled in before it.
std::atomic<const ProcessingTestHooks*> g_hooks{nullptr};

}  // namespace

void SetProcessingTestHooks(const ProcessingTestHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

int64_t MonotonicNanoseconds() {
  const ProcessingTestHooks* hooks = g_hooks.load(std::memory_order_acquire);
  if (hooks != nullptr && hooks->clock != nullptr) return hooks->clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t DelayToFrames48k(DelayFraction delay) {
  const int64_t count = delay.numerator;
  const int64_t rate = delay.denominator;
  if (rate <= 0) return 0;
  if (rate == 48000) return count;
  // For example, 100/44100 scales to 4800000, giving 108 with a remainder, so 109; -100/44100
  // truncates to -108, which is already the rounded-up value.
  const int64_t scaled = count * 48000;
  // Rounded up; exact for negative counts too (division truncates toward 0).
  return scaled / rate + ((scaled % rate) > 0 ? 1 : 0);
}

void LibraryCleanupHook() { plugins::UnloadPluginLibraries(); }

// ---------------------------------------------------------------------------
// CProcessingBase

CProcessingBase::CProcessingBase(bool fileMode, const CParameters& options, IPluginHostOwner& pluginOwner)
    : pluginHost_(pluginOwner), options_(options) {
  fileMode_ = fileMode ? 1 : 0;
  values_.fileMode.store(fileMode_, std::memory_order_relaxed);
  if (std::optional<std::string> header = options_.Find("LOG_HEADER"))
    instanceName_ = *header;
  else
    instanceName_ = log::ThreadLogTag();
  // Flush-to-zero and denormals-are-zero for the constructing thread.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
  processDescription_ = GetProcessXml();
}

// An empty owner counts as expired, so the instance's own buffers are freed here. A buffer whose
// plugin is still alive is left to that plugin.
CProcessingBase::~CProcessingBase() {
  for (AuxiliaryOutput& output : auxOutputs_)
    if (output.owner.expired()) ReleaseAlignedBuffer(output);
}

bool CProcessingBase::ChainReady() { return true; }

DelayFraction CProcessingBase::GetEstimatedDelay(const std::string& /*auxiliaryName*/) { return DelayFraction{}; }

void CProcessingBase::ProcessAudioChunks(const float* in, float* out, int32_t chunks, void (*done)(void*, int),
                                         void* context) {
  // Two floats per frame: with 512 frames a chunk spans 1024 floats, so chunk 3 starts at float
  // 3072.
  const size_t floats = 2 * size_t(ioFrameCount_);
  for (int32_t i = 0; i < chunks; ++i) {
    ProcessAudio(in + i * floats, out + i * floats);
    if (done) done(context, i);
  }
}

int32_t CProcessingBase::SetIoFrameCount(int32_t count) {
  ioFrameCount_ = count;
  return count;
}

bool CProcessingBase::IsReady() {
  // Tests that a chain exists, without asking the chain itself as ChainReady does in the derived
  // class.
  if (CurrentChain() == nullptr) return false;
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins())
    if (!plugin->IsReady()) return false;
  return true;
}

bool CProcessingBase::GetLoudnessTarget(float& /*target*/) { return false; }

std::vector<AuxiliaryOutput> CProcessingBase::GetAuxiliaryOutputs() { return {}; }

std::vector<PluginEntry> CProcessingBase::DefaultPlugins() { return {}; }

// ---------------------------------------------------------------------------
// CCloudProcessing

CCloudProcessing::CCloudProcessing(bool fileMode, const CParameters& options)
    : CProcessingBase(fileMode, options, *this) {
  const ProcessingTestHooks* hooks = g_hooks.load(std::memory_order_acquire);
  const CpuFeatures& features =
      hooks != nullptr && hooks->cpuFeatures != nullptr ? *hooks->cpuFeatures : HostCpuFeatures();
  ReportCpuSupport(features, CpuLevel());
  InitFromOptions();
}

CCloudProcessing::~CCloudProcessing() {
  // A loop that was never taken down must not leave its notifier in the store.
  if (notifierListener_) metadataStore_.RemoveListener(notifierListener_);
  // Finds null when a derived destructor has already taken the chain down.
  DestroyChain();
}

// The exchange leaves null behind, so repeated calls are harmless and CurrentChain no longer
// returns the deleted chain.
void CCloudProcessing::DestroyChain() { delete chain_.exchange(nullptr, std::memory_order_acq_rel); }

bool CCloudProcessing::ChainReady() {
  IStageChain* chain = CurrentChain();
  return chain != nullptr && chain->IsReady();
}

// Takes no lock, because RefreshStatus calls it while holding the non-recursive parameterLock_.
DelayFraction CCloudProcessing::GetEstimatedDelay(const std::string& auxiliaryName) {
  // An output of a live plugin has the plugin's delay.
  if (!auxiliaryName.empty())
    for (const AuxiliaryOutput& output : auxOutputs_)
      if (output.name == auxiliaryName) {
        if (std::shared_ptr<IAuxiliaryOutputOwner> owner = output.owner.lock())
          return owner->AuxiliaryOutputDelay(auxiliaryName);
        // The owner is empty or gone, so the chain answers for this name.
        break;
      }
  IStageChain* chain = CurrentChain();
  return chain != nullptr ? chain->GetEstimatedDelay(auxiliaryName) : DelayFraction{};
}

void CCloudProcessing::CreateStages(int32_t frames) {
  // Checked before any member changes, so a refused count leaves the current chain and frame count
  // as they were.
  if (ChunkSizeIndex(frames) < 0) throw std::invalid_argument("CreateStages with unsupported IO Frame Count");
  ioFrameCount_ = frames;
  const IsaBuild build = SelectedBuild();
  // The record holds pointers into state_, not copies, so state_ has to outlive the chain.
  ChainRecord record{&state_.settings, &state_.preset.tree, &state_.vu};
  record.presetName = &state_.presetinfo.name;
  record.history = &state_.history;
  const ProcessingTestHooks* hooks = g_hooks.load(std::memory_order_acquire);
  std::unique_ptr<IStageChain> chain = hooks != nullptr && hooks->chainFactory
                                           ? hooks->chainFactory(build, frames, *this, record)
                                           : StageChainFactory(build, frames, *this, record);
  // The new chain is complete before it is published. The old one is deleted at once, so no thread
  // may still be running it.
  delete chain_.exchange(chain.release(), std::memory_order_acq_rel);
}

bool CCloudProcessing::GetLoudnessTarget(float& target) {
  std::lock_guard<std::mutex> lock(parameterLock_);
  const R128Settings& r128 = state_.settings.r128;
  if (!r128.on) {
    // Switched off, the target becomes NaN, whereas the base version leaves the caller's value
    // untouched.
    target = std::numeric_limits<float>::quiet_NaN();
    return false;
  }
  target = static_cast<float>(r128.target);
  return true;
}

void CCloudProcessing::ApplyAllSettings() {
  std::lock_guard<std::mutex> lock(parameterLock_);
  if (IStageChain* chain = CurrentChain()) chain->ApplyAllSettings();
}

void CCloudProcessing::ApplyChangedSettings() {
  ThreadLogTagScope tag(instanceName_.c_str());
  std::lock_guard<std::mutex> lock(parameterLock_);
  if (IStageChain* chain = CurrentChain()) chain->ApplyChangedSettings();
}

void CCloudProcessing::RefreshStatus(bool force) {
  const int64_t now = MonotonicNanoseconds();
  // A call 15 ms after the last refresh returns with the old status; one at 16 ms goes through.
  // Forced calls also restart the interval.
  if (!force && now - lastStatusRefresh_ < 16000000) return;
  lastStatusRefresh_ = now;
  std::lock_guard<std::mutex> lock(parameterLock_);
  if (IStageChain* chain = CurrentChain()) chain->ReadStatus();
  CProcessorStatus& status = state_.status;
  auto frames = [](DelayFraction delay) {
    const int64_t value = DelayToFrames48k(delay);
    // Clamped while still 64 bits wide: a negative delay becomes 0 and an oversized one the
    // largest uint32_t, instead of wrapping in the cast.
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
  };
  status.delay_frames = frames(GetEstimatedDelay(std::string()));
  status.auxiliary_audio.clear();
  for (const AuxiliaryOutput& output : auxOutputs_)
    status.auxiliary_audio.push_back(AuxiliaryAudioEntry{output.name, frames(GetEstimatedDelay(output.name))});
}

// ---------------------------------------------------------------------------
// CProcessingInstance

CProcessingInstance::CProcessingInstance(bool fileMode, const CParameters& options, int32_t frames)
    : CCloudProcessing(fileMode, options) {
  // Runs once the base is fully built, since the chain receives the owner and pointers into its
  // state. An unsupported count throws out of the constructor, and the base destructors then clean
  // up.
  CreateStages(frames);
}

// Deletes the chain while the object is still a complete CProcessingInstance, so calls the chain
// makes to its owner still reach the final overrides.
CProcessingInstance::~CProcessingInstance() { DestroyChain(); }

}  // namespace brelvox
