// The loudness meter of the loudness control stage (BS.1770 at 96 kHz):
// every 100 ms the momentary (400 ms), short-term (3 s) and gated long-term
// loudness over the latest N momentary blocks, the sample peaks of the
// 192 kHz audio over matching windows, and the long-term loudness into a
// statistics history. It shares its rings and gating core with the chain's
// loudness measurement (dsp/loudness.h).
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/biquad.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/loudness.h"

namespace brelvox {

struct GeneralSettings;
struct R128Settings;
struct R128Status;

inline constexpr int kLoudnessMaxLongTermBlocks = 1197;

struct LoudnessMeterSettings {
  BiquadCascadeCoeffsFloat<2> kWeightingFloat;
  BiquadCascadeCoeffs<2> kWeighting;  // for the chain's double-precision path
  // 0: LoudnessMeterStep K-weights; 1: the chain's double-precision path does.
  uint8_t preFilterVariant;
  int32_t longTermBlocks;  // N, 1 to 1197
  int32_t userMeter;       // 0 momentary, 1 short-term, 2 long-term
  int32_t historyUnit;     // 1 Second, 2 Minute, 3 Hour, 4 Day
};

// K-weighting histories, the open sub-block, the last four sub-block
// energies and the doubled momentary and peak rings.
using LoudnessMeterState = LoudnessRunningState;

// momentary, shortTerm, gated (the long-term value) in LUFS; peak400ms,
// peak3s, peakWindow (over N sub-blocks) in dBFS; the long-term history.
using LoudnessMeterRecord = LoudnessReadings;

// The constructor's values: K-weighting, variant 0, N 100, short-term, unit
// Second; state zero; readings -70 and the history reset.
void InitLoudnessMeter(LoudnessMeterSettings& settings, LoudnessMeterState& state, LoudnessMeterRecord& record);

// N for a long-term window in seconds: c = round(10 t); 1 below c = 4, 1197
// above c = 1200, else c - 3.
int32_t LoudnessLongTermBlocks(double longtermTime);

// The settings operation: N from `longterm_time`, the user meter from
// `vutype`, the history unit from `history_unit` (0 Second .. 3 Day). The K-weighting and the
// variant stay as they are.
void LoudnessMeterSettingsFrom(LoudnessMeterSettings& settings, const R128Settings& r128,
                               const GeneralSettings& general);

// The meter's members of the `r128` status: the six values, the pair the
// user meter picks (any other choice: momentary) and the two ratios.
void LoudnessMeterToStatus(const LoudnessMeterRecord& record, int32_t userMeter, R128Status& status);

template <int N>
struct LoudnessMeterKernels {
  // One block of 2N frames with its 4N-frame 192 kHz interpolation.
  void (*loudnessMeterStep)(const StereoBlock<N>& block, const StereoBlock192<N>& peakBlock,
                            LoudnessMeterState& state, const LoudnessMeterSettings& settings,
                            LoudnessMeterRecord& record);
};

struct LoudnessMeterKernelTable {
  PerChunkSize<LoudnessMeterKernels> blocks;
  // Closes the current sub-block (its 9600 frames accumulated) and refreshes
  // the record.
  void (*loudnessBlockUpdate)(LoudnessMeterState& state, const LoudnessMeterSettings& settings,
                              LoudnessMeterRecord& record);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::LoudnessMeterKernelTable, kLoudnessMeterKernels)
