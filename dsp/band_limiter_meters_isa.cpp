// The band limiter's meters of one processing build.
#include <cmath>
#include <cstring>

#include "dsp/band_limiter_meters.h"
#include "dsp/band_meter_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kLanes = kBandLimiterLanes;
constexpr float kPeakFall = 0.99846613f;     // -20 dB/s at 1500 blocks per second
constexpr float kHeldFall = 0.9969346f;      // -40 dB/s
constexpr float kReferenceFloor = 1.0115795e-05f;  // -99.9 dB
constexpr float kLevelFloor = 1e-7f;               // -140 dB
constexpr int kBalancePeriod = 96;                 // frames of a read-out (1 ms)

template <int N>
void BandBlockPeak(const BandLimiterBlock<N>& block, float* peaks) {
  float m[kLanes] = {};
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < kLanes; ++l) m[l] = MaxOrSecond(m[l], std::fabs(block.s[kLanes * n + l]));
  for (int l = 0; l < kLanes; ++l) peaks[l] = m[l];
}

template <int N>
void MeterBallisticsPeakB6(const BandLimiterBlock<N>& block, BandLimiterPeakState& state, BandPeakMeterRecord& record) {
  float p[kLanes];
  BandBlockPeak<N>(block, p);
  for (int l = 0; l < kLanes; ++l) {
    const float peak = MaxOrSecond(p[l], state.peak[l] * ScaledBlockFactor<N>(kPeakFall));
    const float decayed = state.hold[l] == 0.0f ? state.held[l] * ScaledBlockFactor<N>(kHeldFall) : state.held[l];
    const float held = MaxOrSecond(peak, decayed);
    const float left = state.hold[l] - BlockSeconds<N>();
    state.hold[l] = held <= peak ? kMeterHoldSeconds : (left > 0.0f ? left : 0.0f);
    state.peak[l] = peak;
    state.held[l] = held;
    record.peak[l] = peak;
    record.held[l] = held;
  }
}

float Db(float v) { return static_cast<float>(20.0 * std::log10(static_cast<double>(v))); }

// One frame of the smoothing: s moves towards |x| (both lanes of a band at
// their larger value when linked).
inline void SmoothLevels(const float* x, float* s, float c, bool linked) {
  float r[kLanes];
  for (int l = 0; l < kLanes; ++l) r[l] = std::fabs(x[l]);
  if (linked)
    for (int b = 0; b < kLanes; b += 2) r[b] = r[b + 1] = MaxOrSecond(r[b], r[b + 1]);
  for (int l = 0; l < kLanes; ++l) s[l] = s[l] + (r[l] - s[l]) * c;
}

// Each lane's level in dB relative to its channel's three-band mean.
void LevelReadout(const float* s, float* out) {
  float reference[2];
  for (int ch = 0; ch < 2; ++ch) {
    const float mean = (s[ch] + s[2 + ch] + s[4 + ch]) * (1.0f / 3.0f);
    reference[ch] = Db(MaxOrSecond(kReferenceFloor, mean));
  }
  for (int l = 0; l < kLanes; ++l) out[l] = Db(MaxOrSecond(kLevelFloor, s[l])) - reference[l % 2];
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
  for (int n = 0; n < 2 * N; ++n) {
    SmoothLevels(block.s + kLanes * n, state.level, settings.smoothing, linked);
    if (++state.phase < kBalancePeriod) continue;
    state.phase = 0;
    const bool skip = gate != nullptr ? ((gate[n >> 6] >> (n & 63)) & 1u) != 0 : gated;
    if (skip) continue;
    LevelReadout(state.level, state.latest);
    if (n + 1 < 2 * N && table.count < kBandLimiterSegments) {
      table.start[table.count] = n + 1;
      std::memcpy(table.values[table.count], state.latest, sizeof state.latest);
      ++table.count;
    }
  }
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
