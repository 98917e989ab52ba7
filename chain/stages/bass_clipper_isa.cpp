#include "chain/stages/bass_clipper.h"

#include "dsp/agc_blocks_isa.h"
#include "dsp/gain_ramp_kernels.h"
#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// Half 0 before the clamp, half 1 after it.
template <int N>
void CrossoverHalf(QuadBlock<N>& q, BassClipperState& state, const BassClipperSettings& s, int half) {
  if (state.highOrderInUse) GuardedIirQuadCascadeB9<N>(q, q, state.highOrder[half], s.highOrderSections);
  else GuardedIirQuadCascade<N>(q, q, state.crossover[half], &s.crossover);
}

void ClearSections(BassClipperState& state) {
  for (auto& half : state.crossover) half = {};
  for (auto& half : state.highOrder) half = {};
}

template <int N>
void BassClipperProcess(StereoBlock<N>& out, BassClipperState& state, const StereoBlock<N>& in,
                        const BassClipperSettings& s, BassClipperReport& report) {
  constexpr int kFrames = 2 * N;
  if (!s.enabled) {
    ClearSections(state);
    state.meter = kOverLevelMeterIdle;
    for (float& v : report.meter) v = 1.0f;
    out = in;
    return;
  }
  if (s.highOrder != state.highOrderInUse) {
    ClearSections(state);
    state.highOrderInUse = s.highOrder;
  }
  QuadBlock<N> q;
  for (int i = 0; i < kFrames; ++i) {
    q.s[4 * i] = q.s[4 * i + 2] = in.s[2 * i];
    q.s[4 * i + 1] = q.s[4 * i + 3] = in.s[2 * i + 1];
  }
  CrossoverHalf<N>(q, state, s, 0);
  StereoBlock<N> bass;
  for (int i = 0; i < kFrames; ++i) {
    bass.s[2 * i] = q.s[4 * i];
    bass.s[2 * i + 1] = q.s[4 * i + 1];
  }
  ApplyGainRamp<N>(bass.s, bass.s, &state.driveGain, &s.driveGain);
  kBlockDelayKernels.For<N>().meterBallisticsQuad(bass.s, state.meter, report.meter);
  for (float& v : bass.s) v = MinPs(1.0f, MaxPs(-1.0f, v));
  ApplyGainRamp<N>(bass.s, bass.s, &state.outputGain, &s.outputGain);
  for (int i = 0; i < kFrames; ++i) {
    q.s[4 * i] = bass.s[2 * i];
    q.s[4 * i + 1] = bass.s[2 * i + 1];
  }
  CrossoverHalf<N>(q, state, s, 1);
  for (int i = 0; i < kFrames; ++i) {
    out.s[2 * i] = q.s[4 * i] + q.s[4 * i + 2];
    out.s[2 * i + 1] = q.s[4 * i + 1] + q.s[4 * i + 3];
  }
}

template <int N>
constexpr BassClipperKernels<N> MakeKernels() {
  return {&BassClipperProcess<N>};
}

}  // namespace

constinit const BassClipperKernelTable kBassClipperKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
