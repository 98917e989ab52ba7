// The band limiter's meters of one processing build.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/band_limiter_meters.h"
#include "dsp/band_meter_kernels.h"
#include "dsp/frame_runs_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kLanes = kBandLimiterLanes;
// Both fall factors hold for blocks at N = 32. ScaledBlockFactor raises them to the power N / 32,
// so at N = 16 two blocks fall as far as one does here.
constexpr float kPeakFall = 0.99846613f;     // -20 dB/s at 1500 blocks per second
constexpr float kHeldFall = 0.9969346f;      // -40 dB/s
constexpr float kReferenceFloor = 1.0115795e-05f;  // -99.9 dB
constexpr float kLevelFloor = 1e-7f;               // -140 dB
constexpr int kBalancePeriod = 96;                 // frames of a read-out (1 ms)

// Each lane's largest |x| of the block, folded frame by frame from 0: lanes
// 0-3 and 2-5 as two four-lane vectors (the middle two lanes twice, alike).
template <int N>
void BandBlockPeak(const BandLimiterBlock<N>& block, float* peaks) {
  // Four-lane loads at offsets 0 and 2 cover exactly six lanes. With fewer lanes the second load
  // would run into the next frame, with more some lanes would be missed.
  static_assert(kLanes == 6);
  using L = FloatLanes<4>;
  typename L::V low{}, high{};
  for (int n = 0; n < 2 * N; ++n) {
    low = L::MaxOrSecond(low, L::Abs(L::Load(block.s + kLanes * n)));
    high = L::MaxOrSecond(high, L::Abs(L::Load(block.s + kLanes * n + 2)));
  }
  L::Store(peaks + 2, high);
  L::Store(peaks, low);
}

template <int N>
void MeterBallisticsPeakB6(const BandLimiterBlock<N>& block, BandLimiterPeakState& state, BandPeakMeterRecord& record) {
  float p[kLanes];
  BandBlockPeak<N>(block, p);
  // Lanes 0-3 and 2-5 as in BandBlockPeak, both read before either is stored.
  using L = FloatLanes<4>;
  using V = typename L::V;
  struct Step {
    V peak, held, hold;
  };
  // Only loads and computes. Lanes 2 and 3 are in both steps, so a store between the two would
  // make them decay and count down twice in one block.
  auto step = [&](int first) {
    const V zero{};
    const V hold = L::Load(state.hold + first), lastHeld = L::Load(state.held + first);
    const V peak = L::MaxOrSecond(L::Load(p + first), L::Load(state.peak + first) * ScaledBlockFactor<N>(kPeakFall));
    // Tests the timer as it stood before this block, so the block that brings it to 0 still leaves
    // the held value alone and the fall begins with the next one.
    const V decayed = hold == zero ? lastHeld * ScaledBlockFactor<N>(kHeldFall) : lastHeld;
    const V held = L::MaxOrSecond(peak, decayed);
    const V left = hold - BlockSeconds<N>();
    // The timer restarts whenever the held value is the moving peak. At N = 32 a block takes 32 /
    // 48000 s, so the hold lasts about 3000 blocks. Clamping to exactly 0 is what lets the
    // equality test above see its end.
    return Step{peak, held, held <= peak ? zero + kMeterHoldSeconds : (left > zero ? left : zero)};
  };
  const Step low = step(0), high = step(2);
  auto store = [&](int first, const Step& v) {
    L::Store(state.hold + first, v.hold);
    L::Store(state.peak + first, v.peak);
    L::Store(state.held + first, v.held);
    L::Store(record.peak + first, v.peak);
    L::Store(record.held + first, v.held);
  };
  store(2, high);
  store(0, low);
}

float Db(float v) { return static_cast<float>(20.0 * std::log10(static_cast<double>(v))); }

// One frame of the smoothing: s moves towards |x| (both lanes of a band at
// their larger value when linked).
inline void SmoothLevels(const float* x, float* s, float c, bool linked) {
  float r[kLanes];
  for (int l = 0; l < kLanes; ++l) r[l] = std::fabs(x[l]);
  if (linked)
    for (int b = 0; b < kLanes; b += 2) r[b] = r[b + 1] = MaxOrSecond(r[b], r[b + 1]);
  // Linking gives both lanes one target, not one level: lanes that start apart only draw closer,
  // which is why ComputeLevelMetersDb evens them out after its last frame.
  for (int l = 0; l < kLanes; ++l) s[l] = s[l] + (r[l] - s[l]) * c;
}

// Each lane's level in dB relative to its channel's three-band mean; a
// right channel whose levels are the left's (linked bands) reads the same.
void LevelReadout(const float* s, float* out) {
  // Compares bits, so that matching channels need one set of logarithms. reference[1] then stays
  // unset and is not read: odd lanes copy out[l - 1], written one turn earlier.
  bool sameChannels = true;
  for (int b = 0; b < kLanes; b += 2)
    sameChannels &= std::bit_cast<uint32_t>(s[b]) == std::bit_cast<uint32_t>(s[b + 1]);
  float reference[2];
  for (int ch = 0; ch < (sameChannels ? 1 : 2); ++ch) {
    const float mean = (s[ch] + s[2 + ch] + s[4 + ch]) * (1.0f / 3.0f);
    reference[ch] = Db(MaxOrSecond(kReferenceFloor, mean));
  }
  // The two floors differ, so a silent channel reads -140 + 99.9 = -40.1 dB in each band. Three
  // equal levels above both floors read 0 dB.
  for (int l = 0; l < kLanes; ++l)
    out[l] = sameChannels && l % 2 == 1 ? out[l - 1] : Db(MaxOrSecond(kLevelFloor, s[l])) - reference[l % 2];
}

template <int N>
void ComputeLevelMetersDb(const BandLimiterBlock<N>& block, BandLimiterBalanceState& state,
                          const BandBalanceSettings& settings, float* out, bool linked, bool suppress) {
  float s[kLanes];
  for (int l = 0; l < kLanes; ++l) s[l] = state.level[l];
  for (int n = 0; n < 2 * N; ++n) SmoothLevels(block.s + kLanes * n, s, settings.smoothing, linked);
  if (linked)
    for (int b = 0; b < kLanes; b += 2) s[b] = s[b + 1] = MaxOrSecond(s[b], s[b + 1]);
  for (int l = 0; l < kLanes; ++l) state.level[l] = s[l];
  // Suppressing skips only the read-out: the levels have already moved on, and out keeps what the
  // caller had in it.
  if (suppress) return;
  LevelReadout(s, out);
}

template <int N>
void BandBalanceSnapshots(const BandLimiterBlock<N>& block, BandLimiterBalanceState& state,
                          const BandBalanceSettings& settings, bool linked, const uint64_t* gate, bool gated,
                          BandLimiterAnalysisTable& table) {
  table.count = 1;
  table.start[0] = 0;
  std::memcpy(table.values[0], state.latest, sizeof state.latest);
  const float c = settings.smoothing;
  SmoothedLevels<kLanes> levels;
  levels.Load(state.level);
  RunsToPeriod(
      2 * N, state.phase, kBalancePeriod,
      [&](int first, int end) {
        for (int n = first; n < end; ++n) levels.Step(block.s + kLanes * n, c, linked);
      },
      [&](int n) {
        const bool skip = gate != nullptr ? ((gate[n >> 6] >> (n & 63)) & 1u) != 0 : gated;
        // A skipped read-out leaves state.latest as it was and adds no segment, so the current
        // segment runs on.
        if (skip) return;
        float s[kLanes];
        levels.Store(s);
        LevelReadout(s, state.latest);
        // A read-out at frame 55 of a 64-frame block starts a segment at 56. One at frame 63 has
        // no frame left to apply to and reaches the next block as its segment 0.
        if (n + 1 < 2 * N && table.count < kBandLimiterSegments) {
          table.start[table.count] = n + 1;
          std::memcpy(table.values[table.count], state.latest, sizeof state.latest);
          ++table.count;
        }
      });
  levels.Store(state.level);
  std::memcpy(table.final, state.latest, sizeof state.latest);
}

template <int N>
constexpr BandLimiterMeterKernels<N> MakeBandLimiterMeterKernels() {
  return {&BandBlockPeak<N>, &MeterBallisticsPeakB6<N>, &ComputeLevelMetersDb<N>, &BandBalanceSnapshots<N>};
}

}  // namespace

constinit const BandLimiterMeterKernelTable kBandLimiterMeterKernels
    BRELVOX_PER_CHUNK_SIZE(MakeBandLimiterMeterKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
