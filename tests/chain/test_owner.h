// A processing-instance stand-in for the chain tests: it owns a live record
// (defaults of a new processor state), the parameter lock and the values a
// chain shares with its owner, answers the readiness query from the chain it
// holds, and can bind auxiliary outputs and record plugin-tap calls. Its
// metadata side is a FakeMetadataOwner.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "chain/owner.h"
#include "chain/settings/settings_link.h"
#include "chain/stage_chain.h"
#include "params/param_tree.h"
#include "params/processor_state.h"
#include "params/settings.h"
#include "params/status_records.h"
#include "tests/rds/metadata_owner_fixture.h"

namespace brelvox::test {

class TestOwner : public IChainOwner {
 public:
  TestOwner() { record_ = ChainRecord{&settings, &params, &status, &history, &presetName}; }

  // Builds the chain of the build for frames per chunk and makes it current.
  IStageChain& Create(int frames, IsaBuild build = SelectedBuild()) {
    frames_ = frames;
    chain_ = StageChainFactory(build, frames, *this, record_);
    current_.store(chain_.get());
    return *chain_;
  }
  // The complete pass as the instance runs it at creation, under the parameter lock.
  void ApplyAll() {
    std::lock_guard<std::mutex> lock(parameterLock_);
    chain_->ApplyAllSettings();
  }
  void ApplyChanged() {
    std::lock_guard<std::mutex> lock(parameterLock_);
    chain_->ApplyChangedSettings();
  }
  IStageChain& Chain() { return *chain_; }
  const ChainRecord& Record() const { return record_; }
  // Sets general.operate the way the audio thread reads it.
  void SetOperate(bool on) { std::atomic_ref<bool>(settings.general.operate).store(on, std::memory_order_relaxed); }

  std::mutex& ParameterLock() override { return parameterLock_; }
  ChainOwnerValues& Values() override { return values_; }
  bool IsChainReady() override {
    if (onReadyQuery) onReadyQuery();
    IStageChain* chain = current_.load();
    return chain != nullptr ? chain->IsReady() : readyWithoutChain;
  }
  // A link for the settings members, as the chain builds it.
  StageSettingsLink Link() { return StageSettingsLink{this, &params, &settings, &status}; }
  float* AttachAuxOutputFm() override { return fm.empty() ? nullptr : fm.data(); }
  float* AttachAuxOutputMpx() override { return mpx.empty() ? nullptr : mpx.data(); }
  float* AttachAuxOutputDmpx() override { return dmpx.empty() ? nullptr : dmpx.data(); }
  bool PluginTapEnabled(uint32_t bit) override { return (tapMask & bit) != 0; }
  bool PluginTapReadsAudio(uint32_t bit) override { return (tapReads & bit) != 0; }
  bool PluginTapWritesAudio(uint32_t bit) override { return (tapWrites & bit) != 0; }
  void ProcessPluginTap(float* block, int frames, uint32_t bit) override {
    if (onTap) onTap(block, frames, bit);
  }
  void ProcessMpxTap(const float*, int) override {}
  DelayFraction PluginDelay(uint32_t bit) override { return (tapMask & bit) != 0 ? pluginDelay : DelayFraction{}; }
  const CParameters& Options() const override { return metadata.Options(); }
  void RequestSettingsRefresh() override { metadata.RequestSettingsRefresh(); }
  CMetadataStore& MetadataStore() override { return metadata.MetadataStore(); }

  ProcessorSettings settings;
  ParamTree params;
  FakeMetadataOwner metadata;
  StatusTree status;
  HistoryState history;
  std::string presetName;  // the current preset's name
  // Auxiliary outputs: empty means not bound; bind before ApplyAll.
  std::vector<float> fm, mpx, dmpx;
  uint32_t tapMask = 0, tapReads = 0, tapWrites = 0;
  DelayFraction pluginDelay{};  // the own delay of every enabled tap's plugins
  std::function<void(float* block, int frames, uint32_t bit)> onTap;
  // The readiness query's answer while no chain exists.
  bool readyWithoutChain = false;
  // Runs inside every readiness query; the settings passes ask it with the
  // chain lock held.
  std::function<void()> onReadyQuery;

 private:
  std::mutex parameterLock_;
  ChainOwnerValues values_;
  ChainRecord record_;
  int frames_ = 0;
  std::unique_ptr<IStageChain> chain_;
  std::atomic<IStageChain*> current_{nullptr};
};

}  // namespace brelvox::test
