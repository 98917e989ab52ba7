// A final section assembled as the chain assembles it: the limiter stage
// with its bass clipper, High Power and Low Power clippers, settings derived
// from a parameter tree by the complete settings members.
#pragma once

#include <atomic>
#include <memory>

#include "chain/settings/drive_bass_settings.h"
#include "chain/settings/hf_limiter_settings.h"
#include "chain/settings/high_power_clip_settings.h"
#include "chain/settings/limiter_drive_split.h"
#include "chain/settings/limiter_settings.h"
#include "chain/settings/low_power_clip_settings.h"
#include "chain/stage_slot.h"
#include "chain/stages/limiter_stage.h"
#include "core/cpu.h"
#include "params/param_tree.h"
#include "params/settings.h"

namespace brelvox::test {

// The stage state is linked to the other members by address, so an instance must stay where it was
// built; the atomic member already rules out copying and moving. Call ApplyAll once, ApplyChanged
// after later edits of the tree, and then Process for each block.
template <int N>
struct FinalSection {
  ParamTree tree;
  StereoGenSettings stereoGen;
  std::atomic<uint8_t> bassAvailable{1};
  BassClipperState bass;
  BassClipperSettings bassSettings = BassClipperSettingsStart();
  BassClipperReport bassReport;
  // The settings below point into the records these keepers hold. The keepers are declared first
  // and so destroyed last, after the settings.
  SharedRecordKeeper<HighPowerClipFilterSets> highPowerSets;
  SharedRecordKeeper<HfHilbertSets> hfSets;
  SharedRecordKeeper<LimiterResamplerRecords> resamplerRecords;
  HighPowerClipState highPower;
  HighPowerClipSettings highPowerSettings;
  HighPowerClipReport highPowerReport = HighPowerClipReportIdle();
  LowPowerClipState lowPower;
  LowPowerClipSettings lowPowerSettings = LowPowerClipSettingsStart();
  HfLimiter4xReport lowPowerReport = HfLimiter4xReportIdle();
  MonoDetectReport mono{0, 0, 2 * N};
  // From here to mpxInput are inputs that the stage reads through its links. They start neutral,
  // and a test overwrites them to exercise a gain or a fade.
  LoudnessGainReport loudness{UnitySchedule(), 0, 0.0f, 1.0f};
  LoudnessFadeRecord<N> fade{};
  GainSchedule36 mpxSchedule = UnitySchedule();
  MpxPowerInput<N> mpxInput{};
  LimiterDriveSplit split;
  LimiterStageSettings settings = LimiterStageSettingsStart();
  LimiterStageState<N> state;
  LimiterStageReport report;

  FinalSection() {
    HighPowerClipStateInit(highPower);
    LowPowerClipStateInit(lowPower);
    // The empty initialiser leaves the weights at 0; they are raised to 1 so that the record
    // starts at full weight.
    for (float& w : fade.weights) w = 1.0f;
    LimiterStageLinks<N> links;
    links.bassClipperAvailable = &bassAvailable;
    links.bass = &bass;
    links.bassSettings = &bassSettings;
    links.bassReport = &bassReport;
    links.highPower = &highPower;
    links.highPowerSettings = &highPowerSettings;
    links.highPowerReport = &highPowerReport;
    links.lowPower = &lowPower;
    links.lowPowerSettings = &lowPowerSettings;
    links.lowPowerReport = &lowPowerReport;
    links.mono = &mono;
    links.loudness = &loudness;
    links.loudnessFade = &fade;
    links.mpxPowerSchedule = &mpxSchedule;
    links.mpxPowerInput = &mpxInput;
    LimiterStageStateInit(state, links);
  }

  // The complete pass of the final section's settings members, in order.
  void ApplyAll() {
    // The split comes first because the limiter settings at the end of the pass are derived from
    // it.
    split.Apply(tree);
    ApplyBassClipSettings(bassSettings, tree.bassclip, true, true);
    // The settings take their pointers from the installed sets before Adopted is called; the same
    // order holds for the HF and resampler records below.
    ApplyHighPowerClipSettings(*highPowerSets.Install(DesignHighPowerClipFilterSets(), true), highPowerSettings,
                               tree);
    highPowerSets.Adopted();
    // ApplyHfLimiterSettings turns the Hilbert form on from its ready argument and the tree
    // without looking for the sets, so the pointer must be in place before the first block.
    lowPowerSettings.hf.hilbertSets = hfSets.Install(DesignHfLimiterHilbertSets(), true);
    hfSets.Adopted();
    ApplyHfLimiterSettings(lowPowerSettings.hf, tree, true);
    ApplyLowPowerClipSettings(lowPowerSettings.clip, tree);
    settings.resampler = resamplerRecords.Install(DesignLimiterResamplerRecords(), true);
    resamplerRecords.Adopted();
    // The final true marks the stage as ready; with false the output high-pass would stay off and
    // undesigned.
    ApplyLimiterStageSettings(settings, split, tree, stereoGen, true);
  }
  // The changed pass.
  void ApplyChanged() {
    split.Apply(tree);
    ApplyBassClipSettings(bassSettings, tree.bassclip, true, true);
    // Only selects among the sets that ApplyAll installed, which is why ApplyAll must have run
    // before. The Hilbert sets and the resampler records likewise stay as they are.
    ApplyHighPowerClipSettings(*highPowerSets.Pending(), highPowerSettings, tree);
    ApplyHfLimiterSettings(lowPowerSettings.hf, tree, true);
    ApplyLowPowerClipSettings(lowPowerSettings.clip, tree);
    ApplyLimiterStageSettings(settings, split, tree, stereoGen, true);
  }

  void Process(StereoBlock192<N>& out, const StereoBlock<N>& in, IsaBuild build) {
    // The build only picks the kernel table. The bass, High Power and Low Power reports are not
    // arguments: they are reached through the links in the state.
    BRELVOX_ISA_TABLE(kLimiterStageKernels, build).template For<N>().process(out, state, in, settings, report);
  }
};

// Heap instances: the section is large.
template <int N>
std::unique_ptr<FinalSection<N>> NewFinalSection() {
  // Moving the returned pointer does not move the section, so the addresses in its links stay
  // valid.
  return std::make_unique<FinalSection<N>>();
}

}  // namespace brelvox::test
