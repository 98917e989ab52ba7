/*
 * Builds the start values of the loudness control, translates the monitoring settings into its
 * record and copies its readings into the status. LoudnessControlSettingsStart has to fill a
 * record before LoudnessControlFrom updates it, because the latter writes neither the interpolator
 * taps nor the K-weighting. No audio passes through here; the process kernel works on what these
 * functions prepare.
 */
#include "chain/stages/loudness_control.h"

#include <cstring>

#include "dsp/fir_design.h"
#include "params/status_records.h"

namespace brelvox::chain {

LoudnessControlSettings LoudnessControlSettingsStart() {
  LoudnessControlSettings s{};
  s.deemphasis = {{1.0f, 1.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, 0};
  const std::array<float, 50> packed = PackFirCoefficients(DesignBlackmanFir48(kPeakOversamplerCutoff));
  std::memcpy(s.interpolator, packed.data(), sizeof s.interpolator);
  // InitLoudnessMeter fills settings, state and readings together; only s.meter is wanted here, so
  // the other two are dropped on return.
  LoudnessMeterState unused;
  LoudnessMeterRecord readings;
  InitLoudnessMeter(s.meter, unused, readings);
  s.meter.preFilterVariant = 1;  // the stage K-weights in double precision
  s.controlPeriod = 96;
  // No real loudness reaches 100, so with these values the control could only raise the gain, and
  // that stops at 0 dB.
  s.target = s.upperLimit = 100.0f;
  s.attackStep = s.fastStep = 0.0007f;
  s.releaseStep = 0.0004f;
  s.historyUnit = kHistorySecond;
  return s;
}

void LoudnessControlStart(LoudnessControlState& state, LoudnessGainReport& report, LoudnessControlMeters& meters) {
  LoudnessControlSettings settings;
  InitLoudnessMeter(settings.meter, state.meter, meters.meter);
  std::memset(state.preFilter, 0, sizeof state.preFilter);
  state.preFilterStarted = 0;
  state.interpolator = {};
  state.deemphasis = {};
  state.gainDb = 0.0f;
  report.schedule = UnitySchedule();
  // Until the first processed block sets this flag, the limiter multiplies by gainLinear, here
  // 1.0, instead of reading the schedule.
  report.segmented = 0;
  report.gainDb = 0.0f;
  report.gainLinear = 1.0f;
  meters.gainHistory.Reset();
}

void LoudnessControlFrom(const LoudnessSettings& l, LoudnessControlSettings& r) {
  r.deemphasis.gain[0] = l.deemphasisGain[0];
  r.deemphasis.gain[1] = l.deemphasisGain[1];
  r.deemphasis.pole[0] = l.deemphasisPole[0];
  r.deemphasis.pole[1] = l.deemphasisPole[1];
  r.deemphasis.zero[0] = l.deemphasisComplement[0];
  r.deemphasis.zero[1] = l.deemphasisComplement[1];
  r.deemphasis.enabled = l.deemphasisOn;
  r.meter.preFilterVariant = 1;
  r.meter.longTermBlocks = l.longTermBlocks;
  r.meter.userMeter = l.vuType;
  r.meter.historyUnit = l.historyLevel;
  // The mapping of the header comment.
  r.controlOn = l.measureOn;
  r.controlPeriod = l.blockFrames;
  r.target = l.target;
  r.upperLimit = l.displayTarget;
  r.attackStep = l.attackRate;
  r.releaseStep = l.releaseRate;
  r.fastStep = l.fixedDownRate;
  r.historyUnit = l.historyLevel;
}

void LoudnessControlToStatus(const LoudnessControlMeters& meters, const LoudnessGainReport& report, int32_t vuType,
                             R128Status& status) {
  LoudnessMeterToStatus(meters.meter, vuType, status);
  status.gain = report.gainDb;
}

}  // namespace brelvox::chain
