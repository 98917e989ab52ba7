// Meters of the three-band limiter on the 6-lane band block (lane 2b band b
// of the first channel, 2b + 1 of the second): band peak meters with hold
// for the split and the limited bands, and the band balance meter, which
// reports each band's smoothed level relative to the mean of its channel.
// Blocks of 2N frames; the per-block factors are given at N = 32 and scaled
// to the block length.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/band_block.h"
#include "dsp/chunk_table.h"

namespace brelvox {

inline constexpr int kBandLimiterBands = 3;
inline constexpr int kBandLimiterLanes = 2 * kBandLimiterBands;

template <int N>
using BandLimiterBlock = BandBlock<N, kBandLimiterBands>;

// All zero at construction.
struct BandLimiterPeakState {
  float peak[kBandLimiterLanes];
  float held[kBandLimiterLanes];
  float hold[kBandLimiterLanes];  // seconds
};
// The six peaks, then the six held peaks (lane order).
struct BandPeakMeterRecord {
  float peak[kBandLimiterLanes];
  float held[kBandLimiterLanes];
};
// The smoothed rectified level per lane, the latest read-out (dB relative to
// the channel's three-band mean) and the frames into the current
// millisecond; zero at construction.
struct BandLimiterBalanceState {
  float level[kBandLimiterLanes];
  float latest[kBandLimiterLanes];
  int32_t phase;
};
struct BandBalanceSettings {
  // 1 - exp(-ln 100 / (96000 fidelity_speed)): 99 % of a step in fidelity_speed seconds.
  float smoothing;
};
BandBalanceSettings MakeBandBalanceSettings(double fidelitySpeedSeconds);

// The band balance values of one block: segment k holds from frame start[k]
// to the next start; with no segment the final values hold for the whole
// block.
inline constexpr int kBandLimiterSegments = 7;  // one more than the periods that end in 512 frames
struct BandLimiterAnalysisTable {
  int32_t count;
  int32_t start[kBandLimiterSegments];
  float values[kBandLimiterSegments][kBandLimiterLanes];
  float final[kBandLimiterLanes];
};

template <int N>
struct BandLimiterMeterKernels {
  // The largest |x| of each lane over the block.
  void (*bandBlockPeak)(const BandLimiterBlock<N>& block, float* peaks);
  // Peak falls 20 dB/s; held for 2 s after the peak last reached it, then
  // falls 40 dB/s.
  void (*meterBallisticsPeakB6)(const BandLimiterBlock<N>& block, BandLimiterPeakState& state,
                                BandPeakMeterRecord& record);
  // Smooths the rectified lanes frame by frame (both lanes of a band at their
  // larger value when linked) and, unless suppress, writes the six lane
  // levels in dB relative to their channel's three-band mean.
  void (*computeLevelMetersDb)(const BandLimiterBlock<N>& block, BandLimiterBalanceState& state,
                               const BandBalanceSettings& settings, float* out, bool linked, bool suppress);
  // The same smoothing with a read-out every 96 frames (1 ms, counted across
  // blocks), skipped for a frame whose gate bit is set (gate: one bit per
  // frame, frame 0 in bit 0 of word 0; null: gated holds for every frame).
  // table starts with the previous read-out at frame 0; each read-out at
  // frame n opens a segment at n + 1; final is the latest read-out.
  void (*bandBalanceSnapshots)(const BandLimiterBlock<N>& block, BandLimiterBalanceState& state,
                               const BandBalanceSettings& settings, bool linked, const uint64_t* gate, bool gated,
                               BandLimiterAnalysisTable& table);
};
using BandLimiterMeterKernelTable = PerChunkSize<BandLimiterMeterKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BandLimiterMeterKernelTable, kBandLimiterMeterKernels)
