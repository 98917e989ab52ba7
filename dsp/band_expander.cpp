/*
 * Turns the expander's user parameters into the linear per-lane values its kernels read, and
 * builds the starting state. The apply step decides whether the stage runs and which matrix
 * conversion surrounds it, then fills the settings record from the same parameters. Speeds and
 * sustain times are converted at 96 kHz, so nothing here depends on the block length.
 */
#include "dsp/band_expander.h"

#include <cmath>

namespace brelvox {

namespace {

float DbToGain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// A per-sample factor at 96 kHz for a speed in dB per second.
float SampleFactor(double dbPerSecond) { return static_cast<float>(std::pow(10.0, dbPerSecond / 96000.0 / 20.0)); }

// Both lanes of every band from a per-band value.
template <class F>
void PerLane(float* lanes, F value) {
  for (int b = 0; b < kBandCount; ++b) lanes[2 * b] = lanes[2 * b + 1] = value(b);
}
template <class F>
void PerLane(int32_t* lanes, F value) {
  for (int b = 0; b < kBandCount; ++b) lanes[2 * b] = lanes[2 * b + 1] = value(b);
}

}  // namespace

BandExpanderState MakeBandExpanderState() {
  BandExpanderState s{};
  for (int b = 0; b < kBandCount; ++b) s.driveRamp[b] = s.outputRamp[b] = 1.0f;
  for (int l = 0; l < kBandRecordFloats; ++l) {
    s.sign[l] = 1.0f;
    s.downGain[l] = s.upGain[l] = 1.0f;
    s.meter.downValue[l] = s.meter.downHeld[l] = 1.0f;
  }
  return s;
}

void BandExpanderSettings(BandExpanderRecord& r, const BandexpParams& p, bool stereoLink, bool enable) {
  r.enabled = enable && p.on;
  // Full upward gain then lands at postgain: postgain 3 dB and up_max 6 dB give an output gain of
  // -3 dB. With up_on off no upward gain is applied, so there is nothing to take back.
  const bool compensate = p.up_max_comp && p.up_on;
  for (int b = 0; b < kBandCount; ++b) {
    r.drive[b] = p.drive_on ? DbToGain(p.drive[b]) : 1.0f;
    r.output[b] = DbToGain(compensate ? p.postgain[b] - p.up_max[b] : p.postgain[b]);
  }
  r.stereoLink = stereoLink;
  PerLane(r.downThreshold, [&](int b) { return DbToGain(p.down_thres[b]); });
  PerLane(r.upThreshold, [&](int b) { return DbToGain(p.up_thres[b]); });
  PerLane(r.downThresholdInverse, [&](int b) { return static_cast<float>(1.0 / std::pow(10.0, p.down_thres[b] / 20.0)); });
  PerLane(r.upThresholdInverse, [&](int b) { return static_cast<float>(1.0 / std::pow(10.0, p.up_thres[b] / 20.0)); });
  float downExponents[kBandRecordFloats], upExponents[kBandRecordFloats];
  // Percent to exponent of level / threshold: a ratio of 50 gives 0.5, so a level 20 dB under the
  // down threshold gets -10 dB.
  PerLane(downExponents, [&](int b) { return static_cast<float>(p.down_ratio[b] / 100.0); });
  PerLane(upExponents, [&](int b) { return static_cast<float>(p.up_ratio[b] / 100.0); });
  LookaheadCurveTables(r.downCurve, downExponents);
  LookaheadCurveTables(r.upCurve, upExponents);
  // A bound of 1 pins the target at unity for a direction that is switched off.
  PerLane(r.downMin, [&](int b) { return p.down_on ? DbToGain(p.down_min[b]) : 1.0f; });
  PerLane(r.upMax, [&](int b) { return p.up_on ? DbToGain(p.up_max[b]) : 1.0f; });
  PerLane(r.downAttack, [&](int b) { return SampleFactor(p.down_attack[b]); });
  PerLane(r.upAttack, [&](int b) { return SampleFactor(p.up_attack[b]); });
  PerLane(r.downRelease, [&](int b) { return SampleFactor(-p.down_release[b]); });
  PerLane(r.upRelease, [&](int b) { return SampleFactor(-p.up_release[b]); });
  // Milliseconds to samples, truncated: 0.5 gives 48.
  PerLane(r.downHold, [&](int b) { return p.down_sustain_on ? static_cast<int32_t>(p.down_sustain[b] * 96.0) : 0; });
  PerLane(r.upHold, [&](int b) { return p.up_sustain_on ? static_cast<int32_t>(p.up_sustain[b] * 96.0) : 0; });
}

void ApplyBandExpanderSettings(BandExpanderEntry& entry, const BandexpParams& bandexp, const SetupParams& setup,
                               bool chainReady) {
  const bool enable = bandexp.on && chainReady && setup.preset_mode > kPresetModeVd;
  entry.active = enable;
  // Converts only when the two flags differ: matrix_on alone asks for mid and side (1),
  // band_matricing alone for the way back (2).
  entry.matrixMode = bandexp.matrix_on == setup.band_matricing ? 0 : (bandexp.matrix_on ? 1 : 2);
  BandExpanderSettings(entry.settings, bandexp, bandexp.stereo_link, enable);
}

}  // namespace brelvox
