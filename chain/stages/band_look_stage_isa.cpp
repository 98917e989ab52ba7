#include "chain/stages/band_look_stage.h"

#include <cstring>

#include "dsp/agc_blocks_isa.h"
#include "dsp/fast_math_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kLanes = kBandLookaheadLanes;
constexpr int kCapacity = kBandLookaheadCapacity;
constexpr float kLog2TenOver20 = 0.166096404744368f;  // 10^(x / 20) = 2^(x log2(10) / 20)

// g = 10^(clamp(f E, -limit, limit) / 20) per lane of one read-out.
void FidelityGains(float* g, const float* balance, const BandLookSettings& s) {
  alignas(64) float x[16] = {};
  for (int l = 0; l < kLanes; ++l) {
    const float q = MaxPs(MinPs(s.fidelity[l] * balance[l], s.fidelityLimit), -s.fidelityLimit);
    x[l] = q * kLog2TenOver20;
  }
  alignas(64) float y[16];
  FastExp2x16(x, y);
  std::memcpy(g, y, sizeof(float) * kLanes);
}

// The gain of every frame entering the limiter: read-out k holds from its
// start frame to the next one's (segment 0, from frame 0, is the read-out of
// the previous block); 1.0 everywhere with fidelity off.
template <int N>
void GainTrack(BandBlock<N>& gain, const BandLookSettings& s, const BandAnalysisTable& balance) {
  constexpr int kFrames = 2 * N;
  if (!s.fidelityOn) {
    for (float& g : gain.s) g = 1.0f;
    return;
  }
  const int count = balance.count < 1 ? 1 : balance.count;
  for (int k = 0; k < count; ++k) {
    const int first = k == 0 ? 0 : balance.start[k];
    const int end = k + 1 < count ? balance.start[k + 1] : kFrames;
    float g[kLanes];
    FidelityGains(g, balance.values[k], s);
    for (int f = first; f < end; ++f) std::memcpy(gain.s + kLanes * f, g, sizeof g);
  }
}

// The gains of the frames leaving a limiter that delays by n frames (n = 0
// before its first settings, when it passes the block undelayed): the ring's
// frames for the first n, then this block's; the ring then takes this block.
template <int N>
void DelayGainTrack(BandBlock<N>& delayed, BandLookState& state, const BandBlock<N>& gain, int32_t length) {
  constexpr int kFrames = 2 * N;
  if (length <= 0) {
    delayed = gain;
    return;
  }
  const int32_t n = length < kCapacity ? length : kCapacity;
  const int32_t w = state.gainWrite;
  const int direct = kFrames < n ? kFrames : n;
  int32_t pos = w - n < 0 ? w - n + kCapacity : w - n;
  for (int f = 0; f < direct; ++f) {
    std::memcpy(delayed.s + kLanes * f, state.gainRing + kLanes * pos, sizeof(float) * kLanes);
    if (++pos == kCapacity) pos = 0;
  }
  if (kFrames > n) std::memcpy(delayed.s + kLanes * n, gain.s, sizeof(float) * kLanes * (kFrames - n));
  pos = w;
  for (int f = 0; f < kFrames; ++f) {
    std::memcpy(state.gainRing + kLanes * pos, gain.s + kLanes * f, sizeof(float) * kLanes);
    if (++pos == kCapacity) pos = 0;
  }
  state.gainWrite = pos;
}

template <int N>
void BandLookProcess(BandBlock<N>& out, BandLookState& state, const BandBlock<N>& in, const BandLookSettings& s,
                     const BandAnalysisTable& balance, BandLookReport& report) {
  constexpr int kValues = BandBlock<N>::kValues;
  if (!s.enabled) {
    out = in;
    state.limiter.meter = UnityTroughMeterState();
    report = BandLookReportIdle();
    return;
  }
  const auto& kernels = kBandLookaheadKernels.For<N>();
  BandBlock<N> x;
  kernels.bandGainRampStep(x.s, in.s, state.drive, s.drive);
  BandBlock<N> gain;
  GainTrack<N>(gain, s, balance);
  for (int i = 0; i < kValues; ++i) x.s[i] *= 1.0f / gain.s[i];
  BandBlock<N> delayed;
  DelayGainTrack<N>(delayed, state, gain, s.lookahead.length);
  kernels.lookaheadProcess(out.s, x.s, x.s, state.limiter, s.lookahead, report.gain, nullptr);
  for (int i = 0; i < kValues; ++i) out.s[i] *= delayed.s[i];
  const int last = kValues - kLanes;
  for (int l = 0; l < kLanes; ++l) {
    report.fidelity[l] = 1.0f / gain.s[last + l];
    report.fidelity[kLanes + l] = delayed.s[last + l];
  }
}

template <int N>
constexpr BandLookKernels<N> MakeKernels() {
  return {&BandLookProcess<N>};
}

}  // namespace

constinit const BandLookKernelTable kBandLookKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
