/*
 * Runs the stage on one block: drive gain, optional sidechain equaliser, peak envelope, lookahead
 * limiting, metering and output gain. The limiter works on the driven signal, while its envelope
 * may come from the equalised copy. Filter, envelope and ramp state carries over between blocks in
 * DriveOptimiserState.
 */
#include <cstring>

#include "dsp/agc_blocks_isa.h"
#include "dsp/band_sum.h"
#include "dsp/drive_optimiser.h"
#include "dsp/gain_ramp_kernels.h"
#include "dsp/iir_isa.h"
#include "dsp/lookahead_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
float* LookaheadProcessWideband(float* out, const float* sidechain, const float* audio, DriveOptimiserState& state,
                                const DriveOptimiserLookahead& settings, float* meters, float* gain) {
  // 2N frames of two channels: 256 floats at N = 64.
  constexpr int kValues = 4 * N;
  auto& core = state.core;
  alignas(64) float limitingGain[kValues];
  // On this branch the output gain is not applied and outputRamp keeps its value; the meter still
  // runs on limitingGain.
  if (LookaheadMissingSettings<kValues>(out, limitingGain, audio, settings.length, core.missingSettingsLogged)) {
    MeterBallisticsGain<N>(limitingGain, state.meter, meters);
  } else {
    alignas(64) float envelope[kValues];
    kBandSumKernels.halfWavePeakHold2N[ChunkSizeIndex(N)](sidechain, core.sign, core.peak, core.previousPeak,
                                                          envelope);
    alignas(64) float limited[kValues];
    LookaheadRun<2 * N>(limited, limitingGain, envelope, audio, core, settings);
    MeterBallisticsGain<N>(limitingGain, state.meter, meters);
    ApplyGainRamp<N>(out, limited, &state.outputRamp, &settings.outputGain[0]);
  }
  if (gain) std::memcpy(gain, limitingGain, sizeof limitingGain);
  return out;
}

template <int N>
void DriveOptimiserBlock(StereoBlock<N>& out, const StereoBlock<N>& in, DriveOptimiserState& state,
                         const DriveOptimiserSettings& settings, float* meters) {
  if (!settings.enabled) {
    out = in;
    // Only the meter and the equaliser flag are reset; the limiter core and both ramps keep their
    // values while the stage is off.
    state.meter = GainMeterIdle<2>();
    for (int i = 0; i < 4; ++i) meters[i] = 1.0f;
    state.eqWasActive = false;
    return;
  }
  // A separate buffer, because out may be in and the limiter reads its audio while producing out.
  StereoBlock<N> driven;
  ApplyGainRamp<N>(driven.s, in.s, &state.driveRamp, &settings.driveGain);
  if (settings.eqActive) {
    // Clears the filter history on the first block after a pause, which would otherwise ring on
    // from old audio.
    if (!state.eqWasActive) state.eq = {};
    StereoBlock<N> sidechain;
    GuardedIirStereoCascadeWideband<N>(sidechain, driven, state.eq, settings.eq.sections);
    LookaheadProcessWideband<N>(out.s, sidechain.s, driven.s, state, settings.lookahead, meters, nullptr);
  } else {
    LookaheadProcessWideband<N>(out.s, driven.s, driven.s, state, settings.lookahead, meters, nullptr);
  }
  // Set last, since the test above needs the previous block's value.
  state.eqWasActive = settings.eqActive;
}

template <int N>
constexpr DriveOptimiserKernels<N> MakeKernels() {
  return {&LookaheadProcessWideband<N>, &DriveOptimiserBlock<N>};
}

}  // namespace

constinit const DriveOptimiserKernelTable kDriveOptimiserKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
