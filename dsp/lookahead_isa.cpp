#include "dsp/lookahead_isa.h"

#include <cmath>
#include <cstring>

#include "dsp/band_meter.h"
#include "dsp/band_sum.h"
#include "dsp/gain_ramp_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kLanes = kBandLookaheadLanes;
constexpr int kBands = kBandLookaheadBands;

template <int N>
float* BandGainRampStep(float* out, const float* in, float* current, const float* target) {
  constexpr int kFrames = 2 * N;
  bool anyNan = false;
  for (int b = 0; b < kBands; ++b) anyNan = anyNan || std::isnan(current[b]);
  if (anyNan)
    for (int b = 0; b < kBands; ++b) current[b] = target[b];
  // gains[f][b]: the gain of band b in frame f.
  alignas(64) float gains[kFrames][kBands];
  for (int b = 0; b < kBands; ++b) {
    float c = current[b];
    const float t = target[b];
    if (c == t) {
      for (int f = 0; f < kFrames; ++f) gains[f][b] = c;
      continue;
    }
    if (c < kGainRampFloor && t > kGainRampFloor) c = kGainRampFloor;
    const bool rising = t > c;
    const float* factors = GainRampTables<N>(rising);
    for (int f = 0; f < kFrames; ++f) {
      const float g = c * factors[2 * f];
      gains[f][b] = rising ? (t < g ? t : g) : (t > g ? t : g);
    }
    current[b] = gains[kFrames - 1][b];
  }
  for (int f = 0; f < kFrames; ++f)
    for (int l = 0; l < kLanes; ++l) out[f * kLanes + l] = in[f * kLanes + l] * gains[f][l / 2];
  return out;
}

template <int N>
float* LookaheadProcess(float* out, const float* sidechain, const float* audio, BandLookaheadState& state,
                        const BandLookaheadSettings& settings, BandMeterRecord& meters, float* gain) {
  constexpr int kValues = 2 * N * kLanes;
  auto& core = state.core;
  BandBlock<N> limitingGain;
  if (LookaheadMissingSettings<kValues>(out, limitingGain.s, audio, settings.length, core.missingSettingsLogged)) {
    if (gain) std::memcpy(gain, limitingGain.s, sizeof limitingGain.s);
    return out;
  }
  alignas(64) float envelope[kValues];
  kBandSumKernels.halfWavePeakHoldBands[ChunkSizeIndex(N)](sidechain, core.sign, core.peak, core.previousPeak,
                                                           envelope);
  alignas(64) float limited[kValues];
  LookaheadRun<2 * N>(limited, limitingGain.s, envelope, audio, core, settings);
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
