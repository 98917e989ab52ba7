// Helpers of the processing-object tests: the process tables a chain reads,
// a small stand-in chain for the cases the real chain cannot show (a throw,
// a readiness flip, counted status read-outs), and a scope that installs the
// processing test hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "chain/stage_chain.h"
#include "core/cpu.h"
#include "dsp/build_tables.h"
#include "instance/processing.h"
#include "rds/static_init.h"

namespace brelvox::test {

// The tables of the build and the RDS tables, once per build and process.
inline void PrepareProcessTables(IsaBuild build = SelectedBuild()) {
  static bool done[kIsaBuildCount] = {};
  if (!done[int(build)]) done[int(build)] = StaticInitializeBuildTables(build) && StaticInitializeRdsTables();
}

// A chain that copies its input and answers what the test sets.
class FixtureChain : public IStageChain {
 public:
  explicit FixtureChain(int frames) : frames_(frames) {}

  void Process(const float* in, float* out) override {
    if (throwInProcess) throw std::runtime_error("fixture chain process");
    for (int i = 0; i < 2 * frames_; ++i) out[i] = in[i];
    if (onProcess) onProcess();
  }
  void ProcessPlanar(const float* const in[2], float* const out[2]) override {
    if (throwInProcess) throw std::runtime_error("fixture chain process");
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < frames_; ++i) out[c][i] = in[c][i];
    if (onProcess) onProcess();
  }
  void ApplyAllSettings() override {
    ++applyAll;
    if (throwInSettings) throw std::runtime_error("fixture chain settings");
  }
  void ApplyChangedSettings() override {
    ++applyChanged;
    if (throwInSettings) throw std::runtime_error("fixture chain settings");
  }
  void ReadStatus() override { ++readStatus; }
  DelayFraction GetEstimatedDelay(std::string_view name) override {
    if (throwInDelay) throw std::runtime_error("fixture chain delay");
    if (name == "FM") return fmDelay;
    if (name == "DMPX") return dmpxDelay;
    if (name == "MPX") return mpxDelay;
    return mainDelay;
  }
  bool IsReady() override { return ready.load(); }
  // Update-thread calls of the loop hooks, counted; each runs its hook first.
  bool SetMetadataContext(std::shared_ptr<void> context) override {
    if (onMetadataContext) onMetadataContext();
    hadContext = context != nullptr;
    ++metadataContexts;
    return true;
  }
  void RefreshMetadataContext() override {
    if (onRefreshContext) onRefreshContext();
    ++metadataRefreshes;
  }
  void SetMetadataDocument(const char*) override {
    if (onMetadataDocument) onMetadataDocument();
    ++metadataDocuments;
  }

  std::atomic<bool> ready{true};
  bool throwInProcess = false;
  bool throwInSettings = false;
  bool throwInDelay = false;
  std::function<void()> onProcess;
  std::function<void()> onMetadataContext, onRefreshContext, onMetadataDocument;
  int applyAll = 0, readStatus = 0;
  std::atomic<int> applyChanged{0};
  std::atomic<int> metadataContexts{0}, metadataRefreshes{0}, metadataDocuments{0};
  std::atomic<bool> hadContext{false};
  DelayFraction mainDelay{0, 1}, fmDelay{0, 1}, dmpxDelay{0, 1}, mpxDelay{0, 1};

 private:
  int frames_;
};

// Installs the hooks for the scope; with useFixtureChain every CreateStages
// builds a FixtureChain (the latest one is in chain).
class ProcessingHooksScope {
 public:
  explicit ProcessingHooksScope(bool useFixtureChain = false) {
    if (useFixtureChain)
      hooks.chainFactory = [this](IsaBuild, int frames, IChainOwner&, const ChainRecord&) {
        auto made = std::make_unique<FixtureChain>(frames);
        chain = made.get();
        return std::unique_ptr<IStageChain>(std::move(made));
      };
    hooks.clock = &Clock;
    now.store(1000000000);
    SetProcessingTestHooks(&hooks);
  }
  ~ProcessingHooksScope() { SetProcessingTestHooks(nullptr); }
  ProcessingHooksScope(const ProcessingHooksScope&) = delete;
  ProcessingHooksScope& operator=(const ProcessingHooksScope&) = delete;

  static int64_t Clock() { return now.load(); }
  static void Advance(int64_t nanoseconds) { now.fetch_add(nanoseconds); }

  ProcessingTestHooks hooks;
  FixtureChain* chain = nullptr;
  static inline std::atomic<int64_t> now{0};
};

}  // namespace brelvox::test
