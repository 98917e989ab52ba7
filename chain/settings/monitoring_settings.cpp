/*
 * Translates the monitoring settings into the records of the MPX power control, loudness control,
 * mono detection and spectrum. Times in seconds become per-millisecond rates or coefficients,
 * levels become linear power, and angles become radians. Some record types share their name with a
 * settings type of the outer namespace, so the qualified name marks the source. A few fields carry
 * state between passes, such as the reset count and the de-emphasis mode, so records must be kept
 * and not rebuilt.
 */
#include "chain/settings/monitoring_settings.h"

#include <algorithm>
#include <cmath>

#include "dsp/loudness_meter.h"
#include "params/param_tree.h"
#include "params/settings.h"
#include "params/statistics.h"

namespace brelvox::chain {

namespace {

constexpr double kLn100 = 4.605170185988092;
constexpr double kDegree = 0.017453292519943295;

double DbToLinear(double db) { return std::pow(10.0, db / 20.0); }

// 1 - exp(-ln 100 / (1000 t)): a one-pole coefficient per millisecond.
float PerMillisecondCoeff(double seconds) { return static_cast<float>(1.0 - std::exp(-kLn100 / (1000.0 * seconds))); }

// A linear rate, unlike the exponential coefficient above: 0.5 s gives 0.002 per millisecond,
// crossing one unit in 500 steps.
float PerMillisecondRate(double seconds) { return static_cast<float>(1.0 / (1000.0 * seconds)); }

}  // namespace

void ApplyMpxPowerStats(brelvox::MpxPowerSettings& mpxpower, MpxPowerSettings& record) {
  static constexpr float kReferences[] = {0.1f, 0.01f, 0.001f, 1e-4f, 1e-5f, 1e-6f, 1e-7f};
  record.statsSet = 1;
  // An index outside 0 to 6 keeps the previous reference; index 2 selects 0.001.
  if (mpxpower.stats_ref >= 0 && mpxpower.stats_ref <= 6) record.statsRef = kReferences[mpxpower.stats_ref];
  // The request is one-shot: it is cleared in the live settings and turned into a count, so a
  // reader can detect a reset by comparing counts.
  if (mpxpower.stats_reset) {
    mpxpower.stats_reset = false;
    ++record.resetCount;
  }
}

void ApplyMpxPowerSettings(const MpxpwrParams& p, brelvox::MpxPowerSettings& mpxpower, const GeneralSettings& general,
                           uint32_t presetHash, MpxPowerSettings& r) {
  ApplyMpxPowerStats(mpxpower, r);
  // 192 samples at 1000 sub-windows per second match the 192000 samples per second used for
  // windowSamples.
  r.subWindow = 192;
  r.subWindowsPerSecond = 1000.0f;
  r.followerStart = 1.0f;
  r.shortWindows = 300;
  // Squared because the threshold is a power: -20 dB is 0.1 in amplitude and 0.01 here.
  const double standby = DbToLinear(p.standby);
  r.standbyPower = static_cast<float>(standby * standby);
  r.slowCoef = PerMillisecondCoeff(p.slow_timeconst);
  r.slowTime = static_cast<float>(p.slow_timeconst);
  // The slow time constant wins when enabled, so 60 s gives 11520000 samples. The check for a
  // positive value keeps a negative or NaN product away from the unsigned cast.
  const double window = (p.slow_on ? p.slow_timeconst : p.fast_timeconst) * 192000.0;
  r.windowSamples = window > 0.0 ? static_cast<uint64_t>(window) : 0;
  r.presetHash = presetHash;
  r.fastCoef = PerMillisecondCoeff(p.fast_timeconst);
  r.historyLevel = HistoryUnitFromSetting(general.history_unit);

  // The maximum can only lower the target, and the offset is added after that cap: target 3,
  // maximum 2 and offset 0.5 give 2.5.
  double target = p.target;
  if (mpxpower.usemax && mpxpower.targetmax < target) target = mpxpower.targetmax;
  const double withOffset = target + mpxpower.offset;
  r.target = static_cast<float>(target);
  r.targetWithOffset = static_cast<float>(withOffset);
  r.slowTarget = static_cast<float>(p.slow_offset + withOffset);
  r.fastTarget = static_cast<float>(withOffset);  // the fast offset is added by the loop
  r.slowOffset = static_cast<float>(p.slow_offset);
  r.fastOffset = static_cast<float>(p.fast_offset);
  r.fastOn = p.fast_on;
  r.slowOn = p.slow_on;

  r.fastAttackRate = PerMillisecondRate(p.fast_attack);
  r.slowAttackRate = PerMillisecondRate(p.slow_attack);
  r.standbyReleaseRate = PerMillisecondRate(p.standby_release);
  r.fastReleaseRate = PerMillisecondRate(p.fast_release);
  r.slowReleaseRate = PerMillisecondRate(p.slow_release);

  // The 0.01 s floor prevents division by zero. These coefficients use ln 100 / ms directly
  // instead of the exponential form, so 1 s gives about 0.0046.
  r.slowAvgAttackMs = static_cast<float>(std::max(p.slowavg_attack, 0.01) * 1000.0);
  r.slowAvgAttackCoef = static_cast<float>(std::min(kLn100 / r.slowAvgAttackMs, 1.0));
  r.slowAvgReleaseCoef = static_cast<float>(std::min(kLn100 / (std::max(p.slowavg_release, 0.01) * 1000.0), 1.0));
}

int32_t ApplyLoudnessSettings(const R128Params& preset, const R128Settings& r128, const GainSettings& gain,
                              int32_t preemph, const GeneralSettings& general, LoudnessSettings& r) {
  r.historyLevel = r.historyLevelCopy = HistoryUnitFromSetting(general.history_unit);
  r.longTermBlocks = LoudnessLongTermBlocks(r128.longterm_time);
  r.vuType = r128.vutype;
  r.active = 1;
  r.blockFrames = 96;
  r.measureOn = r128.on || preset.on;

  // 100 acts as "no target yet", so a preset target normally wins when r128 is off. With both on
  // the lower one rules: -24 against -23 takes the preset's value and rates, while -20 leaves r128
  // with the fixed rates. displayTarget never follows the preset.
  double v = 100.0;
  r.displayTarget = 100.0f;
  if (r128.on) {
    r.displayTarget = static_cast<float>(r128.target);
    v = r128.target;
  }
  if (preset.on && preset.target < v) {
    v = preset.target;
    // One block is 96 frames at 96 kHz, or 1 ms, so an attack of 0.7 gives 0.0007 per block.
    r.attackRate = static_cast<float>(preset.attack * 96.0 / 96000.0);
    r.releaseRate = static_cast<float>(preset.release * 96.0 / 96000.0);
  } else {
    r.attackRate = 0.0007f;
    r.releaseRate = 0.0004f;
  }
  r.target = static_cast<float>(v);
  r.fixedDownRate = 0.0007f;
  r.fixedUpRate = 0.0004f;

  // De-emphasis of the measured signal: none when the loudness is measured at
  // an output that already removes the pre-emphasis.
  const int32_t s = r128.output == gain.output && gain.deemph_auto ? 0 : preemph;
  // Targets and rates are already updated here; an unchanged mode skips the filter fields, and the
  // caller still receives the mode in force.
  if (s == r.deemphasis) return s;
  float b = 1.0f, a = 0.0f, complement = 0.0f;
  uint8_t on = 0;
  if (s == 1) {  // 50 us: a = exp(-1 / (tau 96000))
    b = 0.15829423f, a = 0.81193638f, complement = 0.18806362f, on = 1;
  } else if (s == 2) {  // 75 us
    b = 0.11478987f, a = 0.87032473f, complement = 0.12967527f, on = 1;
  }
  // Both channels get equal coefficients. A mode other than 1 or 2 stores the pass-through values
  // with the filter off.
  r.deemphasisGain[0] = r.deemphasisGain[1] = b;
  r.deemphasisPole[0] = r.deemphasisPole[1] = a;
  r.deemphasisComplement[0] = r.deemphasisComplement[1] = complement;
  r.deemphasisOn = on;
  r.deemphasis = s;
  return s;
}

void ApplyMonoDetectSettings(const brelvox::MonoDetectSettings& m, MonoDetectSettings& r) {
  r.avgpan_max = static_cast<float>(m.avgpan_max * kDegree);
  r.panmax = static_cast<float>(m.panmax * kDegree);
  r.threshold_s = static_cast<float>(m.threshold_s * kDegree);
  r.threshold_m = static_cast<float>(m.threshold_m * kDegree);
  // The clamp keeps at least one count, so 0 becomes 1 and 80 becomes 50.
  r.count = std::clamp(m.count, 1, 50);
  r.forcemono = m.forcemono;
}

void ApplySpectrumSettings(const DftSettings& dft, SpectrumChannelSettings& r) {
  r.set = 1;
  r.channel = dft.dft_channel;
}

}  // namespace brelvox::chain
