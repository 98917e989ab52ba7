/*
 * Turns the Tone FX parameters into the coefficients, steps and switches that the block kernels
 * read, and supplies the start values of settings and state. ToneFxSettings updates its record in
 * place and relies on what the last call left there, so the record must begin as
 * ToneFxSettingsStart returns it.
 */
#include "dsp/tone_fx.h"

#include <cmath>
#include <limits>

namespace brelvox {

namespace {

// 1/Q of the two sections of a fourth-order Butterworth, about 2 cos(3 pi / 8) and 2 cos(pi / 8).
constexpr double kButterworthC[2] = {0.765345172, 1.84774575};

// Bilinear design at 96 kHz. Low-pass and all-pass must share their poles: the kernel forms pass +
// (gain - 1) * low, which boosts the lows without a separate high-pass.
void DesignBassFilters(BassEnhancerSettings& s, double freq) {
  const double k = std::tan(M_PI * freq / 96000.0);
  const double k2 = k * k;
  for (int i = 0; i < 2; ++i) {
    const double c = kButterworthC[i];
    const double a0 = k2 + c * k + 1.0;
    const double a2 = (k2 + 1.0 - c * k) / a0;
    const double a1 = 2.0 * (k2 - 1.0) / a0;
    SetBiquadCoeffsStereo(3, s.lowPass.sections[i], a2, a1, k2 / a0, 2.0 * k2 / a0, k2 / a0);
    s.lowPass.sections[i + 2] = s.lowPass.sections[i];
    // The numerator of an all-pass is its denominator reversed.
    SetBiquadCoeffsStereo(3, s.allPass.sections[i], a2, a1, a0 * (1.0 / a0), a1, a2);
  }
}

void SetBassEnhancer(BassEnhancerSettings& s, bool active, bool fixedMode, double gainDb, double freq,
                     double efficiency, double thresholdDb, double attack, double release) {
  s.active = active;
  s.fixedMode = fixedMode;
  if (active) {
    s.fixedGain = float(std::pow(10.0, gainDb / 20.0));
    s.largestBoost = float(gainDb);
    // Compared as float, the stored precision. The initial NaN equals nothing, so the first active
    // call designs the filters; switching off keeps the design for later.
    if (!(float(freq) == s.lastFreq)) {
      DesignBassFilters(s, freq);
      s.lastFreq = float(freq);
    }
  } else {
    s.fixedGain = 1.0f;
    s.largestBoost = 0.0f;
  }
  s.stereoLink = true;
  // A setting of 5 becomes 0.5: a level 12 dB under the threshold then asks for 6 dB of boost.
  s.efficiency = float(efficiency * 0.1);
  s.threshold = float(std::pow(10.0, thresholdDb / 20.0));
  // Attack and release are in dB per second: 96 moves the gain by 0.001 dB per sample.
  s.attackStep = float(std::pow(10.0, (-attack / 96000.0) / 20.0));
  s.releaseStep = float(std::pow(10.0, (release / 96000.0) / 20.0));
}

}  // namespace

ToneFxSettingsRecord ToneFxSettingsStart() {
  ToneFxSettingsRecord s{};
  s.eq = EqSettingsStart();
  for (BassEnhancerSettings& b : s.bass) {
    b.fixedGain = 1.0f;
    b.lastFreq = std::numeric_limits<float>::quiet_NaN();
  }
  return s;
}

ToneFxState ToneFxStart() {
  ToneFxState s{};
  // The ramp multiplies the gain, so from 0 it could never rise.
  for (BassEnhancerState& b : s.bass) b.gain = 1.0f;
  return s;
}

void ToneFxSettings(ToneFxSettingsRecord& s, const TonefxParams& p, const SetupParams& setup, bool chainReady,
                    bool setupApplied) {
  s.stageOn = p.on && chainReady && setupApplied;
  // With hd_preclip_on the stage itself stays on while its bass enhancers and exciter are
  // inactive.
  const bool e = s.stageOn && !setup.hd_preclip_on;
  s.eqFirst = setup.preset_mode != kPresetModeKalmeric;
  UpdateEqSettings(s.eq, e, p.eq_on, p.eq_freq, p.eq_Q, p.eq_gain);
  SetBassEnhancer(s.bass[0], e && p.bass_on, p.bass_fix_mode, p.bass_gain, p.bass_freq, p.bass_efficiency,
                  p.bass_threshold, p.bass_attack, p.bass_release);
  SetBassEnhancer(s.bass[1], e && p.bass2_on && p.bass_on, p.bass2_fix_mode, p.bass2_gain, p.bass2_freq,
                  p.bass2_efficiency, p.bass2_threshold, p.bass2_attack, p.bass2_release);
  // bass2_on alone keeps the exciter off, even when bass_on is clear and the second enhancer is
  // inactive.
  ComputeDriveBalanceCoeffs(&s.treble, e && p.treble_on && !p.bass2_on, p.treble_value, p.treble_range);
}

}  // namespace brelvox
