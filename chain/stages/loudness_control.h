// Loudness control: measures the programme loudness after the processing
// (BS.1770 in 100 ms sub-blocks at 96 kHz, sample peaks at 192 kHz) and steers
// a control gain toward the target, one step per 1 ms control period with a
// dead band of +-0.5 LU. The gain reaches the final limiter as a schedule of
// 32-frame segments; the audio passes unchanged.
//
// Mapping of the settings record (LoudnessSettings) onto the control:
//   controlOn   = measureOn (the settings' or the preset's `r128`.`on`)
//   target      = target (the lower of the two targets that are on)
//   upperLimit  = displayTarget (the settings' target; 100 while the settings'
//                 `r128`.`on` is off, so that it never triggers)
//   attackStep  = attackRate, releaseStep = releaseRate: dB per control step,
//                 the preset's rates in dB/s x 96 / 96000 when its target
//                 governs, else the fixed 0.0007 and 0.0004 (0.7 dB/s down,
//                 0.4 dB/s up)
//   fastStep    = fixedDownRate, 0.0007: the step above the upper limit
//   historyUnit = historyLevel
#pragma once

#include <cstdint>

#include "chain/chain_records.h"
#include "chain/owner.h"
#include "chain/settings/monitoring_settings.h"
#include "core/isa.h"
#include "dsp/biquad.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/iir.h"
#include "dsp/loudness.h"
#include "dsp/loudness_meter.h"
#include "params/statistics.h"

namespace brelvox {
struct R128Status;
}

namespace brelvox::chain {

struct LoudnessControlSettings {
  OnePolePairCoeffs deemphasis;
  float interpolator[50];  // the 192 kHz peak path, packed 49-tap low-pass
  LoudnessMeterSettings meter;
  uint8_t controlOn;
  int32_t controlPeriod;  // 96 frames
  float target;           // LUFS
  float upperLimit;
  float attackStep;  // dB per control step
  float releaseStep;
  float fastStep;
  int32_t historyUnit;
};

struct LoudnessControlState {
  LoudnessMeterState meter;  // sub-block accumulation and rings
  BiquadPairHistory preFilter[2];
  uint8_t preFilterStarted;
  PeakOversamplerState interpolator;
  OnePolePairState deemphasis;
  float gainDb;
};

// The stage's readings beside the gain report (LoudnessGainReport) that the
// final limiter reads.
struct LoudnessControlMeters {
  LoudnessMeterRecord meter;  // shortTerm is the controlled value
  CStatisticsHistory gainHistory;
};

// The constructor's values: de-emphasis off, K-weighting and interpolator set,
// control off; state zero (gain 0 dB); schedule at 1.0, readings -70.
LoudnessControlSettings LoudnessControlSettingsStart();
void LoudnessControlStart(LoudnessControlState& state, LoudnessGainReport& report, LoudnessControlMeters& meters);

// The pending record from the settings: the meter part, the de-emphasis and
// the control values of the mapping above.
void LoudnessControlFrom(const LoudnessSettings& settings, LoudnessControlSettings& record);

// The loudness readings and the gain of the `r128` status; vu_on and
// vu_target are the caller's.
void LoudnessControlToStatus(const LoudnessControlMeters& meters, const LoudnessGainReport& report, int32_t vuType,
                             R128Status& status);

template <int N>
struct LoudnessControlKernels {
  // gate, gated: the chain's gate mask and flag of this block; ready: the
  // chain's ready state. out may be in.
  void (*process)(StereoBlock<N>& out, LoudnessControlState& state, const StereoBlock<N>& in,
                  const LoudnessControlSettings& settings, LoudnessGainReport& report, LoudnessControlMeters& meters,
                  const GateMask& gate, bool gated, bool ready);
};
using LoudnessControlKernelTable = PerChunkSize<LoudnessControlKernels>;

}  // namespace brelvox::chain

BRELVOX_DECLARE_ISA_TABLE(brelvox::chain::LoudnessControlKernelTable, kLoudnessControlKernels)
