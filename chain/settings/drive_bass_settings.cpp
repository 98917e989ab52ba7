/*
 * Derives the records of the drive optimiser and the bass clipper. The clipper's crossovers are
 * redesigned only on a frequency change, while its switches and gains are rewritten on every call.
 */
#include "chain/settings/drive_bass_settings.h"

#include <cmath>
#include <limits>

#include "chain/settings/crossover_design.h"

namespace brelvox {

void DesignDriveOptimizer(DriveOptimiserSettings& settings, const OptidriveParams& optidrive, bool chainReady,
                          bool available) {
  DriveOptimiserSettingsUpdate(settings, optidrive, chainReady && available);
}

BassClipperSettings BassClipperSettingsStart() {
  BassClipperSettings s{};
  // NaN equals no number, so it cannot be mistaken for a designed frequency.
  s.highOrderFreq = s.crossoverFreq = std::numeric_limits<float>::quiet_NaN();
  s.driveGain = s.outputGain = 1.0f;
  return s;
}

void ApplyBassClipSettings(BassClipperSettings& s, const BassclipParams& p, bool chainReady, bool available) {
  s.enabled = p.on && chainReady && available;
  s.highOrder = p.highorder;
  const double fn = NormaliseCrossover(p.freq);
  if (NeedsRedesign(fn, s.highOrderFreq)) {
    s.highOrderFreq = static_cast<float>(fn);
    StoreCrossoverQuad(s.highOrderSections[0], fn, kButterworth4C1);
    StoreCrossoverQuad(s.highOrderSections[1], fn, kButterworth4C2);
  }
  if (NeedsRedesign(fn, s.crossoverFreq)) {
    s.crossoverFreq = static_cast<float>(fn);
    StoreCrossoverQuad(s.crossover, fn, kCrossoverDampingC);
  }
  // The threshold u is taken out before the clipper and put back after it, so a level of u dB
  // meets the clipper at 1.0 when the drive is 0. With u = -6, drives adding to 3 and no post
  // gain, the gains are 10^(9/20) = 2.82 and 10^(-6/20) = 0.50, together +3 dB.
  const float u = static_cast<float>(p.base_thres + p.threshold);
  s.driveGain = static_cast<float>(std::pow(10.0, static_cast<float>(p.base_drive + p.drive - u) / 20.0));
  s.outputGain = static_cast<float>(std::pow(10.0, static_cast<float>(u + p.postgain) / 20.0));
}

}  // namespace brelvox
