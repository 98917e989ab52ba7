/*
 * Prepares settings and start state for the single-band AGC, whose one set of parameters serves
 * both channels. WideBandAgcSettings updates a record made by WideBandAgcSettingsStart in place
 * and keeps the high-pass design while its frequency stays the same. The detector link from
 * WideBandAgcLink goes into the common gain settings, which are also handed to the band set-up.
 */
#include "dsp/agc_wide.h"

#include <cmath>
#include <limits>

namespace brelvox {

WideBandAgcSettingsRecord WideBandAgcSettingsStart() {
  WideBandAgcSettingsRecord s{};
  // No frequency equals NaN, so the first settings call is sure to design the high-pass.
  s.highPassFreq = std::numeric_limits<double>::quiet_NaN();
  return s;
}

WideBandAgcState WideBandAgcStart() {
  WideBandAgcState s{};
  s.sideDrive = s.mainDrive = s.postGain = std::numeric_limits<float>::quiet_NaN();
  s.gain = AgcGainStart<1>();
  return s;
}

bool WideBandAgcLink(const SetupParams& setup, const AgcwideParams& agcwide) {
  if (setup.preset_mode == kPresetModeVd5) return setup.agc_matricing || agcwide.stereo_link;
  return setup.stereo_link || (setup.preset_mode == kPresetModeVd3 && setup.agc_matricing);
}

void WideBandAgcSettings(WideBandAgcSettingsRecord& s, const AgcwideParams& p, const SetupParams& setup,
                         bool chainReady) {
  s.stageOn = p.on && chainReady;
  s.matricing = setup.agc_matricing;
  s.highPassActive = p.hp_on && chainReady;
  if (!(p.hp_freq == s.highPassFreq)) {
    DesignAgcHighPass(s.highPass, p.hp_freq);
    s.highPassFreq = p.hp_freq;
  }
  // With drive_on false the factor is 1 whatever drive holds; otherwise -20 dB gives 0.1. Detector
  // and main path share it.
  const float drive = p.drive_on ? float(std::pow(10.0, p.drive / 20.0)) : 1.0f;
  s.sideDrive = s.mainDrive = drive;
  s.postGain = float(std::pow(10.0, p.postgain / 20.0));
  const AgcCommonParams common{p.gate_on,
                               p.autoatt_mode,
                               p.autoatt_sym,
                               p.nbperiod,
                               p.smooth_agc,
                               p.peak_mode,
                               WideBandAgcLink(setup, p),
                               setup.smoothagc_on,
                               setup.changespeed};
  SetAgcCommon(s.gain, common);
  SetAgcBand(s.gain, 0,
             {p.gate, p.threshold, p.ratio, p.brelvox, p.attack, p.release, p.sustain, p.autoatt_max, p.autoatt_start,
              p.autoatt_stop, p.avg_speed_gain, p.avg_speed_in, p.ref_speed_in, p.voicethres},
             common);
}

}  // namespace brelvox
