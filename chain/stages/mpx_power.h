// MPX power meter and controller: the power of the FM multiplex in the manner
// of BS.412 (mean square over 60 s relative to a sine that deviates the carrier
// by 19 kHz), the deviation histogram of the multiplex and the long-term
// statistics of its power, and a control gain from a fast and a slow loop that
// keeps the power at the target. The stereo encoder calls Estimate (before its
// composite clipper) and Measure (on the final multiplex) once per block of 4N
// samples at 192 kHz. The gain is not applied here: it goes into a schedule of
// 32-frame segments (96 kHz frames) that the final limiter applies 512 frames
// behind, three segments per 1 ms sub-window.
//
// Times: the sub-windows (192 samples), the 100 ms windows and the start-up
// window count samples; the block meter's smoothing and the statistics
// periods are per block, derived from the blocks per second at N.
#pragma once

#include <cstdint>

#include "chain/chain_records.h"
#include "chain/owner.h"
#include "chain/settings/monitoring_settings.h"
#include "core/isa.h"
#include "dsp/block_delay.h"
#include "dsp/chunk_table.h"
#include "dsp/history_window.h"
#include "params/statistics.h"

namespace brelvox {
struct MpxpowerStatus;
}

namespace brelvox::chain {

// s^2 x (75/19)^2: a sine of peak 19/75 has ratio 0.5, i.e. 0 dB.
inline constexpr double kMpxPowerScale = 15.581717451523545706;
inline constexpr int kMpxHistogramBins = 401;
inline constexpr int kMpxSubWindow = 192;
inline constexpr int kMpxWindowSamples = 19200;  // 100 ms
// Sub-windows that can end in one block of 4N <= 1024 samples.
inline constexpr int kMpxMaxSubWindowsPerBlock = 1024 / kMpxSubWindow + 1;

struct MpxPowerLoop {
  float gainDb;
  float followerDb;
};

// The deviation histogram of the four-times interpolated multiplex, a
// status-only analysis (the chain runs it off the audio thread).
struct MpxHistogramState {
  Interpolate4State interpolator;
  int32_t lastResetCount;
  uint64_t histogram[kMpxHistogramBins];
  double histogramEnergy;
  uint64_t histogramCount;
};

struct MpxPowerState : MpxHistogramState {
  // Estimate: the open sub-window and the slow power.
  double estimateSum;
  int32_t estimatePosition;
  float slowPower;
  uint64_t startupSamples;  // samples since the last restart
  int32_t startupWindows;   // sub-windows since the last restart
  float lastTarget;
  uint32_t lastPresetHash;
  uint8_t started;
  // The slow power of each sub-window that ended in this block's Estimate.
  float slowPowers[kMpxMaxSubWindowsPerBlock];
  int32_t slowPowerCount;
  // Measure: the open sub-window, the fast power and the loops.
  double measureSum;
  int32_t measurePosition;
  float fastPower;
  uint8_t standby;
  MpxPowerLoop fast;
  MpxPowerLoop slow;
  float controlDb;
  float controlGain;
  // 100 ms windows and the 60 s ring.
  double windowSum;
  int32_t windowPosition;
  HistoryRing600 ring;
  int32_t windowsSinceStatistic;
  float shortPower;
  float longPower;
  float blockPower;  // smoothed per block
  int64_t samples;  // 192 kHz samples measured so far
  CStatisticsHistory fastHistory;
  CStatisticsHistory longHistory;
};

// Settings with the histogram's interpolator, built by RebuildHistogramFilter.
struct MpxPowerStageSettings {
  MpxPowerSettings power;
  Interpolate4Coefficients histogramFilter;
};

MpxPowerStageSettings MpxPowerSettingsStart();
// Everything zero, the control gain 0 dB.
void MpxPowerStart(MpxPowerState& state);

// The fixed four-times interpolator of the histogram (coefficients times 4),
// then the statistics part.
void RebuildHistogramFilter(brelvox::MpxPowerSettings& mpxpower, MpxPowerStageSettings& settings);

// The `settings`.`mpxpower` status: 401 bin shares, time = total / 768000 s,
// the power and the over-reference level; empty while analysis is off.
void MpxPowerStatsToStatus(const MpxHistogramState& state, float statsRef, bool analysis, MpxpowerStatus& status);

template <int N>
struct MpxPowerKernels {
  // 4N samples each, gainTargets the programme gain target of every sample;
  // gate, gated: the chain's gate mask and flag of this block (one bit per
  // 96 kHz frame, two samples).
  void (*estimate)(MpxPowerState& state, const MpxPowerStageSettings& settings, const float* composite,
                   const float* pilot, const float* rds, int32_t mode, const float* gainTargets, bool embedPilot,
                   const GateMask& gate, bool gated);
  // feed: the programme power of the final limiter; writes the control gain
  // into schedule and advances its position by 2N. Measure is histogram and
  // control in turn.
  void (*measure)(MpxPowerState& state, const MpxPowerStageSettings& settings, const float* mpx,
                  const MpxPowerInput<N>& feed, const GateMask& gate, bool gated, GainSchedule36& schedule);
  void (*control)(MpxPowerState& state, const MpxPowerStageSettings& settings, const float* mpx,
                  const MpxPowerInput<N>& feed, const GateMask& gate, bool gated, GainSchedule36& schedule);
  // The histogram of the block's 16N interpolated values; a resetCount other
  // than the state's last starts it over.
  void (*histogram)(MpxHistogramState& state, int32_t resetCount, const Interpolate4Coefficients& filter,
                    const float* mpx);
  // Estimate in two halves, as the stage runs it: terms takes the estimate's
  // term of each sample from the composite before the clipper (arguments as
  // estimate's); estimateControl is estimate on those terms, then control,
  // in one pass over the block.
  void (*terms)(float* terms, const float* composite, const float* pilot, const float* rds, int32_t mode,
                const float* gainTargets, bool embedPilot);
  void (*estimateControl)(MpxPowerState& state, const MpxPowerStageSettings& settings, const float* terms,
                          const float* mpx, const MpxPowerInput<N>& feed, const GateMask& gate, bool gated,
                          GainSchedule36& schedule);
};
using MpxPowerKernelTable = PerChunkSize<MpxPowerKernels>;

}  // namespace brelvox::chain

BRELVOX_DECLARE_ISA_TABLE(brelvox::chain::MpxPowerKernelTable, kMpxPowerKernels)
