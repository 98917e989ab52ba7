/*
 * Turns the parameters of the band processing into the record its block kernels read, and builds
 * the state they start from. ApplyBandStageSettings settles the stereo link and the preset
 * comparisons, then BandStageSettings converts the values: dB to linear gains, dB per second to
 * factors per sample at 96 kHz, and times to smoothing coefficients. Band values that the kernels
 * need per lane are written to both channels of the band. Gradual changes are expressed as a
 * target with an up and a down step, each the inverse of the other.
 */
#include "dsp/band_processing.h"

#include <algorithm>
#include <cmath>

namespace brelvox {

namespace {

float DbToGain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }
// The factor compounds per sample: -20 dB/s multiplies up to 0.1 over 96000 samples.
float SampleFactor(double dbPerSecond) { return static_cast<float>(std::pow(10.0, dbPerSecond / 96000.0 / 20.0)); }

template <class T, class F>
void PerLane(T* lanes, F value) {
  for (int b = 0; b < kBandCount; ++b) lanes[2 * b] = lanes[2 * b + 1] = static_cast<T>(value(b));
}

int32_t ClampLength(int32_t v) { return v < 1 ? 1 : (v > 6 ? 6 : v); }

// Target and steps that cover `db` in 1 / h periods.
void VoiceMultiplier(StageMultiplierTargets& t, const double* db, bool on, double h) {
  for (int b = 0; b < kBandCount; ++b) {
    t.target[b] = on ? DbToGain(db[b]) : 1.0f;
    // The 0.1 dB minimum keeps the steps away from 1, where a multiplier could not move. With 6 dB
    // and h = 0.01 a step is 0.06 dB, so 100 periods cover it. The steps ignore on, so switching
    // off returns to 1 at the same pace.
    const double v = std::max(0.1, std::fabs(db[b])) * h;
    t.up[b] = DbToGain(v);
    t.down[b] = DbToGain(-v);
  }
}

}  // namespace

BandProcessState MakeBandProcessState() {
  BandProcessState s{};
  for (int b = 0; b < kBandCount; ++b) s.driveRamp[b] = s.outputRamp[b] = s.attack[b] = 1.0f;
  s.peakDetector = HalfWaveDetectorStart<kBandRecordFloats>();
  s.meanDetector = HalfWaveDetectorStart<kBandRecordFloats>();
  for (int l = 0; l < kBandRecordFloats; ++l) s.gain[l] = s.averageGain[l] = 1.0f;
  s.gainMeter = UnityTroughMeterState();
  s.voiceThreshold = StageMultiplierStart();
  s.voiceOutput = StageMultiplierStart();
  return s;
}

void BandVoiceAttackSteps(BandAttackRecord& r, const double* attack, const double* voiceattack, bool voiceattackOn,
                          double changespeed, double samplesPerPeriod) {
  const double speed = changespeed < 0.1 ? 10.0 : 1.0 / changespeed;
  for (int b = 0; b < kBandCount; ++b) {
    r.normal[b] = SampleFactor(-attack[b]);
    r.voice[b] = voiceattackOn ? SampleFactor(-voiceattack[b]) : r.normal[b];
    // Equal rates get a fixed nonzero difference, so that the steps do not become 1.
    const double difference = attack[b] == voiceattack[b] ? 0.052083333 : std::fabs(attack[b] - voiceattack[b]) / 96000.0;
    // Rates 4800 dB/s apart differ by 0.05 dB per sample. With 96 samples per period and
    // changespeed 0.5, v is 0.0001 dB, so the change takes 500 periods of 1 ms, which is 0.5 s.
    const double v = difference * samplesPerPeriod / 96000.0 * speed;
    r.up[b] = DbToGain(v);
    r.down[b] = DbToGain(-v);
  }
}

void BandStageSettings(BandProcessRecord& r, const BandprocessParams& p, bool stereoLink, bool chainReady,
                       bool presetAboveKalm, bool presetAtMostVd3, bool smoothbandOn, float changespeed) {
  r.enabled = chainReady && p.on;
  r.peakMode = p.peak_mode;
  r.gateOn = p.gate_on;
  r.gateAverage = 0.0460517f;
  r.thresholdUp = 1.023293f;
  r.thresholdDown = 0.9772372f;
  r.fidelityOn = p.fidelity_on;
  // With this coefficient per frame, 1/100 of a step in level remains after fidelity_speed
  // seconds.
  r.fidelitySmoothing = static_cast<float>(1.0 - std::exp(-std::log(100.0) / (96000.0 * p.fidelity_speed)));
  PerLane(r.fidelityWeight, [&](int b) { return p.fidelity[b] / 100.0; });
  r.fidelityLimit = static_cast<float>(p.fidelity_minmax_gain);
  PerLane(r.gateThreshold, [&](int b) { return DbToGain(p.gate[b]); });
  r.gateToAverage = p.gate_to_avg;
  r.voiceLength = smoothbandOn ? ClampLength(p.smooth_band) : 1;
  r.peakDetector = r.meanDetector = AgcDetectorParams{stereoLink, ClampLength(p.nbperiod)};
  for (int b = 0; b < kBandCount; ++b) {
    r.drive[b] = p.drive_on ? DbToGain(p.drive[b]) : 1.0f;
    r.output[b] = DbToGain(p.mix_on ? p.postgain[b] + p.mix[b] : p.postgain[b]);
  }
  PerLane(r.averageBlock, [&](int b) { return 1.0 - std::exp(-0.0030701135 / p.avg_speed_gain[b]); });
  PerLane(r.averageSample, [&](int b) { return 1.0 - std::exp(-std::log(100.0) / (p.avg_speed_gain[b] * 96000.0)); });
  PerLane(r.threshold, [&](int b) { return DbToGain(p.threshold_on ? p.base_thres[b] + p.threshold[b] : p.base_thres[b]); });
  float exponents[kBandRecordFloats];
  PerLane(exponents, [&](int b) { return p.ratio[b] / 100.0; });
  LookaheadCurveTables(r.curve, exponents);
  PerLane(r.deadBandUp, [&](int b) { return p.brelvox_on ? DbToGain(p.brelvox[b]) : 1.0f; });
  PerLane(r.deadBandDown, [&](int b) { return p.brelvox_on ? DbToGain(-p.brelvox[b]) : 1.0f; });
  PerLane(r.release, [&](int b) { return SampleFactor(p.release[b]); });
  for (int b = 0; b < kBandCount; ++b) {
    // Up to vd3 a sustain release of 0 means no sustain. Above it 0 is taken as a rate, whose
    // factor is 1. Without sustain the lanes fall back to the normal release, which therefore has
    // to be filled in first, and to a hold of 0.
    const bool sustained = presetAboveKalm && p.sustain_on && !(presetAtMostVd3 && p.releasesustain[b] == 0.0);
    r.sustainRelease[2 * b] = r.sustainRelease[2 * b + 1] = sustained ? SampleFactor(p.releasesustain[b]) : r.release[2 * b];
    r.sustainHold[2 * b] = r.sustainHold[2 * b + 1] = sustained ? static_cast<int32_t>(p.sustain[b] * 96.0) : 0;
  }
  // One period as a share of the change time: 0.5 gives 0.002, or 500 periods. Below 0.1 the share
  // stays at 0.01, the value at 0.1 itself, which also avoids a division by 0.
  const double h = changespeed < 0.1f ? 0.01 : 0.001 / changespeed;
  VoiceMultiplier(r.voiceThreshold, p.voicethres.data(), smoothbandOn, h);
  VoiceMultiplier(r.voiceOutput, p.voicemix.data(), smoothbandOn, h);
  BandVoiceAttackSteps(r.attack, p.attack.data(), p.voiceattack.data(), p.voiceattack_on, changespeed, 96.0);
}

void ApplyBandStageSettings(BandProcessRecord& record, const BandprocessParams& p, const SetupParams& setup,
                            bool chainReady) {
  bool link = setup.preset_mode > kPresetModeVd3 ? p.stereo_link : setup.stereo_link;
  // Matricing can only add the link, not remove one that is already set.
  link = link || (setup.band_matricing && setup.preset_mode > kPresetModeKalmeric);
  BandStageSettings(record, p, link, chainReady, setup.preset_mode > kPresetModeKalmeric,
                    setup.preset_mode <= kPresetModeVd3, setup.smoothband_on, static_cast<float>(setup.changespeed));
}

}  // namespace brelvox
