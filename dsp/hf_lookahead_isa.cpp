/*
 * Runs the lookahead limiter on one block of 4N stereo frames: sidechain peaks become an envelope,
 * the envelope becomes a limiting gain applied to the delayed audio, and the output gain ramp
 * comes last. The meter reads the limiting gains alone, without the output gain. State persists
 * between blocks in HfLookaheadState, so blocks must arrive in order.
 */
#include <cmath>
#include <cstring>

#include "dsp/agc_blocks_isa.h"
#include "dsp/band_sum.h"
#include "dsp/final_gain_kernels.h"
#include "dsp/hf_lookahead.h"
#include "dsp/lookahead_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// The 4N-frame member of the gain meter family: the same constants per block.
template <int N>
void MeterBallisticsGainLookahead4x(const float* gains, LaneMeterState<2>& state, float* meters) {
  MeterBallisticsGainLanes<2, 4 * N>(gains, state, meters, agc::GainFastRise<N>(), agc::GainHeldRise<N>(),
                                     meter::HoldDecrement<N>());
}

template <int N>
float* LookaheadProcess4x(float* out, const float* sidechain, const float* audio, HfLookaheadState& state,
                          const HfLookaheadSettings& settings, float* meters, float* gain) {
  constexpr int kValues = 8 * N;
  auto& core = state.core;
  alignas(64) float limitingGain[kValues];
  // When this returns true the limiter is skipped and the core's peaks and delay do not advance
  // here. The meter and the optional copy below still read limitingGain, so the call has to fill
  // it in that case.
  if (!LookaheadMissingSettings<kValues>(out, limitingGain, audio, settings.length, core.missingSettingsLogged)) {
    alignas(64) float envelope[kValues];
    kBandSumKernels.halfWavePeakHold4N[ChunkSizeIndex(N)](sidechain, core.sign, core.peak, core.previousPeak,
                                                          envelope);
    alignas(64) float limited[kValues];
    LookaheadRun<4 * N>(limited, limitingGain, envelope, audio, core, settings);
    ApplyGainRamp128<N>(out, limited, &state.outputRamp, &settings.outputGain[0]);
  }
  MeterBallisticsGainLookahead4x<N>(limitingGain, state.meter, meters);
  // Copies 8N floats, one for each channel of each frame, so a non-null gain needs room for 256
  // floats at N = 32.
  if (gain) std::memcpy(gain, limitingGain, sizeof limitingGain);
  return out;
}

template <int N>
float PeakMinAbs(const float* block) {
  // Seeding with the first magnitude needs no artificial maximum. The scan covers 4N floats, half
  // of what the limiter above handles per block.
  float m = std::fabs(block[0]);
  for (int i = 1; i < 4 * N; ++i) m = MinPs(m, std::fabs(block[i]));
  return m;
}

template <int N>
constexpr HfLookaheadKernels<N> MakeKernels() {
  return {&LookaheadProcess4x<N>, &MeterBallisticsGainLookahead4x<N>, &PeakMinAbs<N>};
}

}  // namespace

constinit const HfLookaheadKernelTable kHfLookaheadKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
