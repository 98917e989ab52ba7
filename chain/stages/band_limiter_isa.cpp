/*
 * Splits a stereo block into three stereo bands, limits them and sums them back to stereo. Split
 * leaves the band balance in the fidelity table that Limit reads, so a block goes through Split,
 * Limit and Combine in that order. Split and Combine share the crossover state and need the same
 * enabled and matrix settings, because Combine undoes the lane layout that Split chose.
 */
#include "chain/stages/band_limiter.h"

#include "dsp/agc_blocks.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

using chain::BandLimCrossoverState;
using chain::BandLimiterReport;
using chain::BandLimOwnerInputs;

constexpr int kLanes = kBandLimiterLanes;

// Filters, meters and levels cleared; the 1 ms read-out position advances
// by the block as in every block.
template <int N>
void ClearCrossover(BandLimCrossoverState& state) {
  // Computed before the state is wiped, so the read-outs keep their grid of 96 frames: at N = 32 a
  // phase of 80 becomes (80 + 64) % 96 = 48.
  const int32_t phase = (state.balance.phase + 2 * N) % 96;
  state = BandLimCrossoverState{};
  state.balance.phase = phase;
}

void RestGainMeters(HilbertBandLimiterState& limiter, BandLimiterReport& report) {
  for (int b = 0; b < kBandLimiterBands; ++b) {
    limiter.band[b].meter = GainMeterIdle<2>();
    for (float& v : report.gain.band[b]) v = 1.0f;
  }
}

template <int N>
void Split(BandLimiterBlock<N>& out, BandLimCrossoverState& state, const StereoBlock<N>& in,
           const BandLimCrossoverSettings& s, const BandLimOwnerInputs& owner, BandLimiterAnalysisTable& fidelity,
           BandLimiterReport& report) {
  constexpr int kFrames = 2 * N;
  if (!s.split.enabled) {
    for (int n = 0; n < kFrames; ++n) {
      // With the split disabled, left and right travel in the first band's two lanes, where
      // Combine picks them up again.
      float* f = out.s + kLanes * n;
      f[0] = in.s[2 * n];
      f[1] = in.s[2 * n + 1];
      for (int l = 2; l < kLanes; ++l) f[l] = 0.0f;
    }
    ClearCrossover<N>(state);
    fidelity = BandLimiterAnalysisTable{};
    return;
  }
  const auto& meters = kBandLimiterMeterKernels.For<N>();
  if (s.split.matrix) {
    StereoBlock<N> ms;
    for (int n = 0; n < kFrames; ++n) {
      const float l = in.s[2 * n], r = in.s[2 * n + 1];
      ms.s[2 * n] = (l + r) * 0.5f;
      ms.s[2 * n + 1] = (l - r) * 0.5f;
    }
    kBandSplitKernels.For<N>().splitThreeBands(ms, state.split, s.split, out);
  } else {
    kBandSplitKernels.For<N>().splitThreeBands(in, state.split, s.split, out);
  }
  meters.meterBallisticsPeakB6(out, state.splitPeaks, report.split);
  // With the matrix on, a lane pair holds mid and side, not left and right; a preset mode above 2
  // then overrides the owner's stereo link.
  const bool linked = owner.stereoLink && !(s.split.matrix && owner.presetMode > 2);
  // Null stands for both no gate and a gate without frame flags; the gated flag is passed on
  // either way.
  const GateMask* gate = owner.gate != nullptr && owner.gate->present ? owner.gate : nullptr;
  meters.bandBalanceSnapshots(out, state.balance, s.balance, linked, gate != nullptr ? gate->words : nullptr,
                              owner.gated, fidelity);
  for (int l = 0; l < kLanes; ++l) report.balance[l] = fidelity.final[l];
}

template <int N>
void Limit(BandLimiterBlock<N>& out, HilbertBandLimiterState& state, const BandLimiterBlock<N>& in,
           const BandLimiterSettings& s, const BandLimiterAnalysisTable& fidelity, BandLimiterReport& report) {
  // The design is dereferenced below, so a null one has to take the pass-through even with the
  // limiter enabled.
  if (!s.limiter.enabled || s.design == nullptr) {
    out = in;
    RestGainMeters(state, report);
    return;
  }
  kHilbertBandLimiterKernels.For<N>().processAligned(out, in, state, s.limiter, *s.design, fidelity, report.gain);
}

template <int N>
void Combine(StereoBlock<N>& out, BandLimCrossoverState& state, const BandLimiterBlock<N>& in,
             const BandLimCrossoverSettings& s, BandLimiterReport& report) {
  constexpr int kFrames = 2 * N;
  if (!s.split.enabled) {
    for (int n = 0; n < kFrames; ++n) {
      out.s[2 * n] = in.s[kLanes * n];
      out.s[2 * n + 1] = in.s[kLanes * n + 1];
    }
    state.combinePeaks = BandLimiterPeakState{};
    report.combine = BandPeakMeterRecord{};
    return;
  }
  kBandLimiterMeterKernels.For<N>().meterBallisticsPeakB6(in, state.combinePeaks, report.combine);
  // Values outside 1 to 3 sum all bands. For listen = 2, solo is 1 and lanes 2 and 3 are heard
  // alone.
  const int solo = s.listen >= 1 && s.listen <= kBandLimiterBands ? s.listen - 1 : -1;
  for (int n = 0; n < kFrames; ++n) {
    const float* f = in.s + kLanes * n;
    out.s[2 * n] = solo >= 0 ? f[2 * solo] : f[0] + f[2] + f[4];
    out.s[2 * n + 1] = solo >= 0 ? f[2 * solo + 1] : f[1] + f[3] + f[5];
  }
  // Mid and side back to left and right (the split halved both).
  if (s.split.matrix)
    for (int n = 0; n < kFrames; ++n) {
      // Both are read before either is overwritten. Left 0.8 and right 0.2 give mid 0.5 and side
      // 0.3, which decode to 0.8 and 0.2.
      const float m = out.s[2 * n], d = out.s[2 * n + 1];
      out.s[2 * n] = m + d;
      out.s[2 * n + 1] = m - d;
    }
}

template <int N>
void Rest(BandLimCrossoverState& crossover, HilbertBandLimiterState& limiter, BandLimiterReport& report) {
  ClearCrossover<N>(crossover);
  report = chain::BandLimiterReportIdle();
  RestGainMeters(limiter, report);
}

template <int N>
constexpr chain::BandLimiterKernels<N> MakeKernels() {
  return {&Split<N>, &Limit<N>, &Combine<N>, &Rest<N>};
}

}  // namespace

constinit const chain::BandLimiterKernelTable kBandLimiterKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
