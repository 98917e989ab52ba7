/*
 * Turns settings in milliseconds and dB into the frame counts and linear factors used by the block
 * processing, and sets the start values of the six-band state. The parameter-tree overload of
 * LookaheadBandSettings derives the levels and the link flag, then hands over to the plain
 * overload, which fills the settings. The drive targets are computed separately from the same
 * thresholds, so the two must change together.
 */
#include "dsp/lookahead.h"

#include <cmath>
#include <limits>

#include "core/log.h"
#include "params/param_tree.h"

namespace brelvox {

int32_t LookaheadLength(double ms, double samplesPerMs, int32_t capacity) {
  const double n = std::ceil(ms * samplesPerMs);
  // Negative (an unsigned compare in the original rule) and NaN take the capacity.
  if (!(n >= 0.0) || n > static_cast<double>(capacity)) return capacity;
  // 15.04 ms at 96 samples per ms is 1443.84 and gives 1444. A product above -1 and up to 0 rounds
  // up to zero and gives 1.
  return n == 0.0 ? 1 : static_cast<int32_t>(n);
}

float LookaheadAttackFactor(double dbPerSecond, double rate) {
  if (dbPerSecond >= 32000.0) return 0.0f;
  // 9600 dB/s at 96000 Hz is 0.1 dB per sample, a factor of about 0.9886.
  return static_cast<float>(std::pow(10.0, (-dbPerSecond / rate) / 20.0));
}

float LookaheadReleaseFactor(double dbPerSecond, double rate) {
  return static_cast<float>(std::pow(10.0, (dbPerSecond / rate) / 20.0));
}

void BandLookaheadStateInit(BandLookaheadState& state) {
  // NaN marks the ramp as not started, so BandGainRampStep jumps to the first targets instead of
  // ramping to them.
  for (float& g : state.outputRamp) g = std::numeric_limits<float>::quiet_NaN();
  LookaheadCoreInit(state.core);
  state.meter = UnityTroughMeterState();
}

void ReportLookaheadSizeChange(log::LogRateLimiter& limiter, int32_t length) {
  const log::LogRateLimiter::Decision decision = limiter.Report();
  // When the limiter sets neither flag, nothing is logged.
  if (decision.message)
    BVX_RTLOG(kWarn) << " Lookahead size change (" << length << "), reinitialize";
  else if (decision.suspended)
    BVX_RTLOG(kWarn) << " Lookahead size change: suppressing logs (rate limit)";
}

void LookaheadBandSettings(BandLookaheadSettings& out, double latencyMs, const double* attack,
                           const double* release, const double* levelDb, double factor, int32_t linkFlag) {
  // Must agree with the 96.0 samples per ms passed below.
  constexpr double kRate = 96000.0;
  out.length = LookaheadLength(latencyMs, 96.0, kBandLookaheadCapacity);
  out.factor = static_cast<float>(factor);
  for (int b = 0; b < kBandLookaheadBands; ++b) {
    const float a = LookaheadAttackFactor(attack[b], kRate);
    const float r = LookaheadReleaseFactor(release[b], kRate);
    // Both lanes of a band get the same factors.
    out.attackFactor[2 * b] = out.attackFactor[2 * b + 1] = a;
    out.releaseFactor[2 * b] = out.releaseFactor[2 * b + 1] = r;
    out.outputGain[b] = static_cast<float>(std::pow(10.0, levelDb[b] / 20.0));
  }
  out.linkFlag = linkFlag;
}

void LookaheadBandSettings(BandLookaheadSettings& out, const BandlookParams& bandlook, const SetupParams& setup) {
  double level[kBandLookaheadBands];
  for (int b = 0; b < kBandLookaheadBands; ++b)
    level[b] = bandlook.threshold[b] + bandlook.base_thres[b] + bandlook.mix[b];
  int32_t link;
  // In this case the lanes are linked whatever the two stereo_link settings say.
  if (setup.band_matricing && setup.preset_mode > kPresetModeVd2) {
    link = 0;
  } else {
    const bool stereoLink = setup.preset_mode > kPresetModeVd3 ? bandlook.stereo_link : setup.stereo_link;
    link = stereoLink ? 0 : 1;
  }
  LookaheadBandSettings(out, bandlook.latency, bandlook.attack.data(), bandlook.release.data(), level,
                        bandlook.factor, link);
}

void BandLookaheadDriveTargets(float* targets, const BandlookParams& bandlook) {
  for (int b = 0; b < kBandLookaheadBands; ++b) {
    // The thresholds subtracted here are added back in the output level. With drive 3, threshold
    // -6 and the other terms 0, the drive is +9 dB and the output -6 dB, so a signal that is not
    // limited ends up at +3 dB.
    const double db = bandlook.drive[b] + bandlook.base_drive[b] - bandlook.threshold[b] - bandlook.base_thres[b];
    targets[b] = static_cast<float>(std::pow(10.0, db / 20.0));
  }
}

void LookaheadCurveTables(LookaheadCurveTable& table, const float* exponents) {
  for (int l = 0; l < kBandLookaheadLanes; ++l) table.exponent[l] = exponents[l];
}

}  // namespace brelvox
