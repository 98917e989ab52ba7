/*
 * Runs one block of the six-band limiter: the sidechain becomes a peak envelope, the envelope
 * drives the gain applied to the audio, the gain is metered, and the output gain is ramped in
 * last. The envelope followers, delay, meter and ramp carry over between blocks in
 * BandLookaheadState, so the blocks of a stream must arrive in order with the same state.
 */
#include "dsp/lookahead_isa.h"

#include <cmath>
#include <cstring>

#include "dsp/agc_blocks_isa.h"
#include "dsp/band_meter.h"
#include "dsp/band_sum.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kLanes = kBandLookaheadLanes;
constexpr int kBands = kBandLookaheadBands;

// A NaN current gain snaps all six bands to their targets; then the per-band
// ramp of the AGC blocks.
template <int N>
float* BandGainRampStep(float* out, const float* in, float* current, const float* target) {
  bool anyNan = false;
  for (int b = 0; b < kBands; ++b) anyNan = anyNan || std::isnan(current[b]);
  // One NaN resets the finite bands too. Copying before the ramp call means the ramp starts at its
  // targets and has no distance to cover.
  if (anyNan)
    for (int b = 0; b < kBands; ++b) current[b] = target[b];
  GainRampBands<kBands, N>(out, in, current, target);
  return out;
}

template <int N>
float* LookaheadProcess(float* out, const float* sidechain, const float* audio, BandLookaheadState& state,
                        const BandLookaheadSettings& settings, BandMeterRecord& meters, float* gain) {
  constexpr int kValues = 2 * N * kLanes;
  auto& core = state.core;
  BandBlock<N> limitingGain;
  // This exit comes before the envelope, meter and output ramp are touched, so the ramp still
  // snaps on the first block that has settings.
  if (LookaheadMissingSettings<kValues>(out, limitingGain.s, audio, settings.length, core.missingSettingsLogged)) {
    if (gain) std::memcpy(gain, limitingGain.s, sizeof limitingGain.s);
    return out;
  }
  alignas(64) float envelope[kValues];
  // The sign and peaks in core let a half-wave continue across a block boundary.
  kBandSumKernels.halfWavePeakHoldBands[ChunkSizeIndex(N)](sidechain, core.sign, core.peak, core.previousPeak,
                                                           envelope);
  alignas(64) float limited[kValues];
  // A true result is reported with builtLength, the length the window was built for.
  if (LookaheadRun<2 * N>(limited, limitingGain.s, envelope, audio, core, settings))
    ReportLookaheadSizeChange(state.sizeChangeLog, core.builtLength);
  // Metering and the gain copy use limitingGain, which the output gain below does not enter.
  kBandMeterKernels.template For<N>().minHoldBandMeter(limitingGain, state.meter, meters);
  if (gain) std::memcpy(gain, limitingGain.s, sizeof limitingGain.s);
  return BandGainRampStep<N>(out, limited, state.outputRamp, settings.outputGain);
}

template <int N>
constexpr BandLookaheadKernels<N> MakeKernels() {
  return {&LookaheadProcess<N>, &BandGainRampStep<N>};
}

}  // namespace

constinit const BandLookaheadKernelTable kBandLookaheadKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
