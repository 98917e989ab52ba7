// The three-band Hilbert band limiter. Each band is brought down by its
// threshold, its analytic-signal envelope (the band delayed and its Hilbert
// transform) is limited to unity with the gain 1 / sqrt(max(1, x^2 + h^2)),
// and the band is brought up again. The low band runs at 1/16 of the rate
// (6 kHz), the middle band at 1/4 (24 kHz), the high band at 96 kHz; the
// 71-tap Hilbert FIR has its centre 35 frames back at each band's rate.
//
// The stage works on the 6-lane band block of the three-band split, 2N frames.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/agc_blocks.h"
#include "dsp/band_limiter_meters.h"
#include "dsp/chunk_table.h"
#include "dsp/history_ring.h"
#include "dsp/multirate.h"

namespace brelvox {

struct BandlimParams;

// The odd-index taps n = -35, -33, ..., 35 of the 71-tap transformer 2/(pi n).
struct HilbertFirTaps71 {
  static constexpr int kCount = 36;
  float taps[kCount];
};
inline constexpr int kHilbertTable71 = 71;
inline constexpr int kHilbertBandDelay = 35;

class CHilbertStage {
 public:
  // The fixed 71-entry design table, centre at index 35.
  static const float (&DesignTable())[kHilbertTable71];
  // Copies the taps of even table index; a centre that is not exactly 0 is fatal.
  static void SetCoefficients(HilbertFirTaps71& record, const float (&table)[kHilbertTable71]);
};

// Blackman-windowed sinc low-passes, h[k] = w(k) sin(2 fc x_k) / x_k with
// x_k = pi (k - c) and x_c = 1, in single precision. Return out.
float* DesignSincLowpass513(float* out, float fc);  // c = 256
float* DesignSincLowpass129(float* out, float fc);  // c = 64
// Interpolation tables: entry U q + p = U h[U q - p] (h[k < 0] = 0).
void PackInterpolationTable129(float* table132, const float* taps129);
void PackInterpolationTable513(float* table528, const float* taps513);

// Designs shared by reference with the running block; replaced as a whole.
struct HilbertBandLimiterDesign {
  HilbertFirTaps71 hilbert[kBandLimiterBands];
  Decimate16Taps lowpass513;
  float interpolate16[kInterpolate16Table];
  float lowpass129[kDecimate4Taps];
  float interpolate4[kInterpolate4Table];
};
// The design step: three Hilbert records from the fixed table and the
// 1/48 and 1/12 low-passes with their interpolation tables.
void DesignHilbertBandLimiter(HilbertBandLimiterDesign& design);

struct HilbertBandLimiterSettings {
  uint8_t enabled;
  float inputGain[kBandLimiterBands];   // 10^((d - T) / 20)
  float outputGain[kBandLimiterBands];  // 10^((T + postgain + m + J) / 20)
  uint8_t fidelityOn;
  BandBalanceSettings balance;
  float fidelity[kBandLimiterLanes];  // fidelity / 100 in both lanes of a band
  float fidelityLimit;                // dB
};
// From `bandlim` and the chain's readiness.
void HilbertBandLimiterSettingsFrom(const BandlimParams& p, bool ready, HilbertBandLimiterSettings& s);

// Per band: the FIR history (the last 70 samples), the real-path delay and
// the gain meter (meter and held value per channel, hold timers).
struct HilbertBandPath {
  MirroredHistory<2, 70, kMaxBlockFrames96> history;
  DelayRing<2, kHilbertBandDelay> delay;
  LaneMeterState<2> meter;
};

// The alignment delays of the stage chain's band limiter at 96 kHz: band 0
// leaves 256 + 35 x 16 + 256 frames late, band 1 64 + 35 x 4 + 64, band 2
// 35; the middle and high bands are delayed by the rest of 1072.
inline constexpr int kBandLimiterAlignedDelay = 1072;
inline constexpr int kBandLimiterAlign1 = 804;
inline constexpr int kBandLimiterAlign2 = 1037;
static_assert((kDecimate16Taps - 1) / 2 + kHilbertBandDelay * 16 + (kDecimate16Taps - 1) / 2 == kBandLimiterAlignedDelay);
static_assert((kDecimate4Taps - 1) / 2 + kHilbertBandDelay * 4 + (kDecimate4Taps - 1) / 2 + kBandLimiterAlign1 ==
              kBandLimiterAlignedDelay);
static_assert(kHilbertBandDelay + kBandLimiterAlign2 == kBandLimiterAlignedDelay);

struct HilbertBandLimiterState {
  Decimate16State down16;
  InterpolateState up16;
  Decimate4RateState down4;
  InterpolateState up4;
  HilbertBandPath band[kBandLimiterBands];
  float inputRamp[kBandLimiterBands];   // gains reached; 1 at the start
  float outputRamp[kBandLimiterBands];
  DelayRing<2, kBandLimiterAlign1> align1;  // only the aligned step uses them
  DelayRing<2, kBandLimiterAlign2> align2;
};
// Zeroed histories, ramps at 1, meters idle.
void InitHilbertBandLimiterState(HilbertBandLimiterState& state);

// Per band: gain meter of the first and second channel, then their held values.
struct HilbertBandLimiterMeters {
  float band[kBandLimiterBands][4];
};

template <int N>
struct HilbertBandLimiterKernels {
  // Lanes 2b and 2b + 1 times gain b, ramped towards the targets.
  void (*hilbertStageGainRamp)(float* out, const float* in, float* current, const float* target);
  // The gain meter of band 0 (N / 8 stereo gain frames) and of band 1
  // (N / 2 frames): writes meter L, R, held L, R.
  void (*meterBallisticsGainHilbert)(const float* g, LaneMeterState<2>& state, float* out);
  void (*meterBallisticsGainHilbertB)(const float* g, LaneMeterState<2>& state, float* out);
  // The block step; out may not be in.
  void (*process)(BandLimiterBlock<N>& out, const BandLimiterBlock<N>& in, HilbertBandLimiterState& state,
                  const HilbertBandLimiterSettings& settings, const HilbertBandLimiterDesign& design,
                  const BandLimiterAnalysisTable& analysis, HilbertBandLimiterMeters& meters);
  // The same with the middle and high bands delayed before the output gains,
  // so that all three bands leave kBandLimiterAlignedDelay frames late.
  void (*processAligned)(BandLimiterBlock<N>& out, const BandLimiterBlock<N>& in, HilbertBandLimiterState& state,
                         const HilbertBandLimiterSettings& settings, const HilbertBandLimiterDesign& design,
                         const BandLimiterAnalysisTable& analysis, HilbertBandLimiterMeters& meters);
};
using HilbertBandLimiterKernelTable = PerChunkSize<HilbertBandLimiterKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::HilbertBandLimiterKernelTable, kHilbertBandLimiterKernels)
