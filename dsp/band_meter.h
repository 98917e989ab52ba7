// Band meters of the six-band stages and the meter read-outs of the status
// pass. The block meters run once per block of 2N frames; their per-block
// factors and the hold decrement are per N, so that rises, falls and the 2 s
// hold are the same in seconds at every N. The band balance read-out runs
// every 96 frames (1 ms), a count of samples.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/band_block.h"
#include "dsp/chunk_table.h"

namespace brelvox {

// 12 lanes of the moving value (falling peak or rising trough), then 12 of
// the held value.
struct BandMeterRecord {
  float value[kBandRecordFloats];
  float held[kBandRecordFloats];
};

// All zero at the start.
struct BandPeakMeterState {
  float peak[kBandRecordFloats];
  float held[kBandRecordFloats];
  float hold[kBandRecordFloats];  // seconds still to hold
};

// The owner starts the troughs at 1 (unity gain) and the counters at 0.
struct BandTroughMeterState {
  float hold[kBandRecordFloats];
  float trough[kBandRecordFloats];
  float held[kBandRecordFloats];
};
BandTroughMeterState UnityTroughMeterState();

// Band balance: the smoothed magnitude per lane, the read-out of the last
// millisecond (dB relative to the channel's six-band mean) and the frames
// into the current millisecond.
struct BandBalanceState {
  float level[kBandRecordFloats];
  float output[kBandRecordFloats];
  int32_t phase;
};

constexpr int kBalancePeriodFrames = 96;
constexpr int kBandAnalysisSegments = 7;  // one more than the periods that end in 512 frames

// The band balance values over one block: segment k holds from its start
// frame on; final holds at the end of the block.
struct BandAnalysisTable {
  int32_t count;
  int32_t start[kBandAnalysisSegments];
  float values[kBandAnalysisSegments][kBandRecordFloats];
  float final[kBandRecordFloats];
};

// Read-outs into the status tree's doubles. record: two groups of k
// (first channel, second channel) pairs; first receives the k values of the
// second group (held), second those of the first group. dB members floor at
// 1e-7 (-139.99999989849582 dB).
template <int K, bool kLarger>
void StageMetersToDb(const float* record, double* first, double* second);
// 100 - 100 v of the smaller value of each pair; no floor.
void StageMetersToPercent(const float* record, double* first, double* second);

inline void StageMetersToDbMaxA(const float* r, double* a, double* b) { StageMetersToDb<6, true>(r, a, b); }
inline void StageMetersToDbMaxB(const float* r, double* a, double* b) { StageMetersToDb<6, true>(r, a, b); }
inline void StageMetersToDbMinB(const float* r, double* a, double* b) { StageMetersToDb<6, false>(r, a, b); }
inline void StageMetersToDbMaxC(const float* r, double* a, double* b) { StageMetersToDb<6, true>(r, a, b); }
inline void StageMetersToDbMinC(const float* r, double* a, double* b) { StageMetersToDb<6, false>(r, a, b); }
inline void StageMetersToDbAgcMax(const float* r, double* a, double* b) { StageMetersToDb<2, true>(r, a, b); }
inline void StageMetersToDbLevelGain(const float* r, double* a, double* b) { StageMetersToDb<2, false>(r, a, b); }
inline void StageMetersToDbLevelMeter(const float* r, double* a, double* b) { StageMetersToDb<3, true>(r, a, b); }

template <int N>
struct BandMeterKernels {
  // Levels: peak falls 20 dB/s, held for 2 s after its last refresh, then
  // falls 40 dB/s.
  void (*bandPeakHoldMeter)(const BandBlock<N>& block, BandPeakMeterState& state, BandMeterRecord& record);
  // Gains: trough rises 200 dB/s, held for 2 s, then rises 400 dB/s.
  void (*minHoldBandMeter)(const BandBlock<N>& block, BandTroughMeterState& state, BandMeterRecord& record);
  // The balance read-out over one block: smoothing coefficient k per frame,
  // a read-out every 96 frames unless skip is set; table receives the
  // segments of the block.
  void (*computeBandMetersDb)(const BandBlock<N>& block, BandBalanceState& state, float k, bool link, bool skip,
                              BandAnalysisTable& table);
  // The same with a skip per frame: bit n of skipFrames (frame 0 in bit 0 of
  // word 0) for the read-out at frame n; skip for every frame when
  // skipFrames is null.
  void (*computeBandMetersDbMasked)(const BandBlock<N>& block, BandBalanceState& state, float k, bool link,
                                    const uint64_t* skipFrames, bool skip, BandAnalysisTable& table);
};

using BandMeterKernelTable = PerChunkSize<BandMeterKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BandMeterKernelTable, kBandMeterKernels)
