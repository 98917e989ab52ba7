/*
 * Runs the four steps of the band section on a block of 2N frames, calling the dsp kernels and
 * handling the off states around them. The split writes the balance read-outs into the
 * FidelityRecord that the processing reads in the same block, so it has to run first. Split and
 * combiner share one state and need the same settings: with the split off, the stereo signal
 * travels in band 0 and the combiner picks it up there.
 */
#include "chain/stages/agc_mono_isa.h"
#include "chain/stages/band_section.h"
#include "dsp/band_sum.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

using chain::BandSplitStageState;
using chain::FidelityRecord;

template <int N>
void BandSplitProcess(BandBlock<N>& out, BandSplitStageState& state, const StereoBlock<N>& in,
                      const chain::BandSplitStageSettings& settings, FidelityRecord& record, const GateMask& gate,
                      bool gated) {
  // Disabled, the kernel leaves the input in band 0 and clears the sections.
  kBandSplitKernels.For<N>().splitStageBands(in, state.filters, settings.split, out);
  if (!settings.split.enabled) {
    // Cleared in every disabled block, so that neither the meters nor the readers of the balance
    // keep levels from before the split was switched off.
    state.balance = BandBalanceState{};
    state.inputMeter = BandPeakMeterState{};
    record.inputPeaks = BandMeterRecord{};
    record.balance = BandAnalysisTable{};
    return;
  }
  const BandMeterKernels<N>& meters = kBandMeterKernels.For<N>();
  meters.bandPeakHoldMeter(out, state.inputMeter, record.inputPeaks);
  const uint64_t* skip = gate.present ? gate.words : nullptr;
  meters.computeBandMetersDbMasked(out, state.balance, settings.fidelitySmoothing, settings.split.stereoLink != 0,
                                   skip, gated, record.balance);
}

template <int N>
void BandExpanderProcess(BandBlock<N>& out, chain::BandExpanderStageState& state, const BandBlock<N>& in,
                         const chain::BandExpanderStageSettings& settings, chain::BandExpanderReport& report) {
  kBandExpanderKernels.For<N>().bandExpanderStage(out, in, state, settings, report);
}

// The kernel at rest: meters and accumulators cleared, gains 1, its 1 ms
// grid still moving.
template <int N>
void BandProcessRest(chain::BandProcessStageState& state, chain::BandProcessReport& report) {
  const int32_t phase = state.phase;
  const chain::BandProcessStageState start = chain::BandProcessStageStart();
  state.levelMeter = start.levelMeter;
  state.gainMeter = start.gainMeter;
  for (int l = 0; l < kBandRecordFloats; ++l) {
    state.gain[l] = state.averageGain[l] = 1.0f;
    state.gateMax[l] = state.gateAverage[l] = 0.0f;
    state.sustain[l] = 0;
  }
  state.thresholdSet = 0;
  report = chain::BandProcessIdleMeters();
  // Moves on by the block's 2N frames, so processing that is switched on again finds the grid
  // where it would have been. With a period of 96, phase 80 and a block of 64 frames give 144 % 96
  // = 48.
  state.phase = (phase + 2 * N) % kAgcControlPeriod;
}

template <int N>
void BandProcessProcess(BandBlock<N>& out, chain::BandProcessStageState& state, const BandBlock<N>& in,
                        const chain::BandProcessStageSettings& settings, chain::BandProcessReport& report,
                        const FidelityRecord& fidelity, const MonoDetectReport& mono) {
  if (!settings.enabled || !settings.kernel.enabled) {
    BandProcessRest<N>(state, report);
    // When out and in are the same block this changes nothing.
    out = in;
    return;
  }
  kBandProcessKernels.For<N>().bandStageProcessB(out, in, state, settings.kernel, report, fidelity.balance,
                                                 AgcMonoState(mono));
}

template <int N>
void BandCombine(StereoBlock<N>& out, BandSplitStageState& state, const BandBlock<N>& in,
                 const chain::BandSplitStageSettings& settings, FidelityRecord& record) {
  constexpr int kLanes = kBandRecordFloats;
  if (!settings.split.enabled) {
    for (int n = 0; n < 2 * N; ++n) {
      // The first two lanes of a frame are band 0, left and right; the other lanes are not read.
      out.s[2 * n] = in.s[kLanes * n];
      out.s[2 * n + 1] = in.s[kLanes * n + 1];
    }
    state.outputMeter = BandPeakMeterState{};
    record.outputPeaks = BandMeterRecord{};
    return;
  }
  // Metered before the listen choice, so the output meters cover the whole band block even while a
  // single band is heard.
  kBandMeterKernels.For<N>().bandPeakHoldMeter(in, state.outputMeter, record.outputPeaks);
  const int listen = settings.listen;
  // Bands count from 1 here: listen = 3 gives lane 4, so values 4 and 5 of each frame go out. 0 or
  // a value out of range sums the bands.
  if (listen >= 1 && listen <= kBandCount) {
    const int lane = 2 * (listen - 1);
    for (int n = 0; n < 2 * N; ++n) {
      out.s[2 * n] = in.s[kLanes * n + lane];
      out.s[2 * n + 1] = in.s[kLanes * n + lane + 1];
    }
  } else {
    kBandSumKernels.sumSixStereoPairs[ChunkSizeIndex(N)](in.s, out.s);
  }
  if (settings.split.matrix)
    for (int n = 0; n < 2 * N; ++n) {
      // The pair is taken as mid and side, for a single band as well as for the sum. Both are read
      // before either is overwritten: m = 0.5 and s = 0.2 become 0.7 and 0.3.
      const float m = out.s[2 * n], s = out.s[2 * n + 1];
      out.s[2 * n] = m + s;
      out.s[2 * n + 1] = m - s;
    }
}

template <int N>
constexpr chain::BandSectionKernels<N> MakeBandSectionKernels() {
  return {&BandSplitProcess<N>, &BandExpanderProcess<N>, &BandProcessProcess<N>, &BandCombine<N>};
}

}  // namespace

constinit const chain::BandSectionKernelTable kBandSectionKernels BRELVOX_PER_CHUNK_SIZE(MakeBandSectionKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
