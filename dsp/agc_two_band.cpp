/*
 * Turns the AGC parameters into the linear factors and filter coefficients that the two-band
 * kernel reads, and builds the start values of settings and state. TwoBandAgcSettings needs a
 * record that came from TwoBandAgcSettingsStart, because the frequencies stored there decide
 * whether a filter is designed again. It asks TwoBandAgcLink for the stereo links, then fills the
 * common part of the gain settings before the two bands.
 */
#include "dsp/agc_two_band.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brelvox {

TwoBandAgcSettingsRecord TwoBandAgcSettingsStart() {
  TwoBandAgcSettingsRecord s{};
  // NaN compares unequal to every number, so the first TwoBandAgcSettings call designs both
  // filters. A start value of 0 would skip the high-pass design for an hp_freq of 0.
  s.crossoverFreq = s.highPassFreq = std::numeric_limits<double>::quiet_NaN();
  return s;
}

TwoBandAgcState TwoBandAgcStart() {
  TwoBandAgcState s{};
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  for (int b = 0; b < 2; ++b) s.sideDrive[b] = s.mainDrive[b] = s.postGain[b] = kNan;
  s.gain = AgcGainStart<2>();
  return s;
}

// With matricing, vd5 and vd3 link the detectors but leave the fidelity balance of mid and side
// separate. In the other cases one flag sets both links: the AGC's own for vd5, the set-up's
// otherwise.
TwoBandAgcLinks TwoBandAgcLink(const SetupParams& setup, const AgcParams& agc) {
  if (setup.preset_mode == kPresetModeVd5) {
    if (setup.agc_matricing) return {true, false};
    return {agc.stereo_link, agc.stereo_link};
  }
  if (setup.preset_mode == kPresetModeVd3 && setup.agc_matricing) return {true, false};
  return {setup.stereo_link, setup.stereo_link};
}

void TwoBandAgcSettings(TwoBandAgcSettingsRecord& s, const AgcParams& p, const SetupParams& setup, bool chainReady) {
  s.stageOn = p.on && chainReady;
  s.matricing = setup.agc_matricing;
  s.highPassActive = p.hp_on && chainReady;

  const double f = std::clamp(p.freq / 96000.0, 0.00020833333333333335, 0.45);
  if (!(f == s.crossoverFreq)) {
    const double k = std::tan(M_PI * f);
    const double k2 = k * k;
    constexpr double c = 1.414227126;
    // Both halves share the poles and differ only in the numerator. At f = 0.25, k is 1, a0 3.414,
    // a1 0 and a2 0.172, and the low-pass numerator is 0.293, 0.586, 0.293.
    const double a0 = k2 + c * k + 1.0;
    const double a2 = (k2 + 1.0 - c * k) / a0;
    const double a1 = 2.0 * (k2 - 1.0) / a0;
    for (int l = 0; l < 4; ++l) {
      const bool low = l < 2;
      s.crossover.c[kB2][l] = low ? k2 / a0 : 1.0 / a0;
      s.crossover.c[kB1][l] = low ? 2.0 * k2 / a0 : -2.0 / a0;
      s.crossover.c[kB0][l] = low ? k2 / a0 : 1.0 / a0;
      s.crossover.c[kMinusA2][l] = -a2;
      s.crossover.c[kMinusA1][l] = -a1;
    }
    s.crossoverFreq = f;
  }
  if (!(p.hp_freq == s.highPassFreq)) {
    DesignAgcHighPass(s.highPass, p.hp_freq);
    s.highPassFreq = p.hp_freq;
  }

  const TwoBandAgcLinks links = TwoBandAgcLink(setup, p);
  const AgcCommonParams common{p.gate_on,   p.autoatt_mode, p.autoatt_sym,      p.nbperiod,       p.smooth_agc,
                               p.peak_mode, links.detector, setup.smoothagc_on, setup.changespeed};
  SetAgcCommon(s.gain, common);
  for (int b = 0; b < 2; ++b) {
    SetAgcBand(s.gain, b,
               {p.gate[b], p.threshold[b], p.ratio[b], p.brelvox[b], p.attack[b], p.release[b], p.sustain[b],
                p.autoatt_max[b], p.autoatt_start[b], p.autoatt_stop[b], p.avg_speed_gain[b], p.avg_speed_in[b],
                p.ref_speed_in[b], p.voicethres[b]},
               common);
    // A drive of 20 dB gives a factor of 10. The detector and the main path get the same drive.
    const float drive = p.drive_on ? float(std::pow(10.0, p.drive[b] / 20.0)) : 1.0f;
    s.sideDrive[b] = s.mainDrive[b] = drive;
    s.postGain[b] = float(std::pow(10.0, p.postgain[b] / 20.0));
    s.fidelityShare[2 * b] = s.fidelityShare[2 * b + 1] = float(p.fidelity[b] / 100.0);
  }
  s.fidelityLink = links.fidelity;
  s.fidelityOn = p.fidelity_on;
  s.fidelityCoeff = float(AgcAverageCoeff(p.fidelity_speed));
  s.fidelityLimit = 20.0f;
  s.thresholdUp = 1.0232930f;
  s.thresholdDown = 0.9772372f;
}

}  // namespace brelvox
