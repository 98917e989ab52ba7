/*
 * Turns the stage's parameters into linear gains, lookahead factors and sidechain equaliser
 * coefficients, and resets its running state. The settings object doubles as the cache of the last
 * equaliser design, so it has to start from DriveOptimiserSettingsStart and be kept between
 * updates.
 */
#include "dsp/drive_optimiser.h"

#include <cmath>
#include <limits>

#include "dsp/parametric_eq.h"
#include "params/param_tree.h"

namespace brelvox {

DriveOptimiserSettings DriveOptimiserSettingsStart() {
  DriveOptimiserSettings s{};
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares unequal even to itself, so the first update with an active equaliser cannot match
  // and has to design.
  for (int i = 0; i < kSidechainEqSections; ++i) s.eqFreq[i] = s.eqQ[i] = s.eqGain[i] = kNan;
  return s;
}

void BiquadDesignTan(BiquadCascadeCoeffs<kSidechainEqSections>& coeffs, const double* f, const double* q,
                     const double* g, unsigned mask) {
  // The first three sections of the four-section design; the fourth is a
  // flat section that is not kept.
  BiquadCascadeCoeffs<4> four{};
  double f4[4], q4[4], g4[4];
  for (int i = 0; i < kSidechainEqSections; ++i) {
    // Existing coefficients go in first, so a channel the mask leaves out gets its own values
    // back.
    four.sections[i] = coeffs.sections[i];
    f4[i] = f[i];
    q4[i] = q[i];
    g4[i] = g[i];
  }
  f4[3] = 0.25;
  q4[3] = g4[3] = 1.0;
  PeakingEqDesign(four, f4, q4, g4, static_cast<int>(mask & 3u));
  for (int i = 0; i < kSidechainEqSections; ++i) coeffs.sections[i] = four.sections[i];
}

void DriveOptimiserSettingsUpdate(DriveOptimiserSettings& s, const OptidriveParams& p, bool chainReady) {
  constexpr double kRate = 96000.0;
  s.enabled = p.on && chainReady;
  const double drive = p.drive_on ? p.drive : 0.0;
  // The threshold is subtracted here and added back in outputGain: with drive 6 dB, threshold -2
  // dB and the other terms 0, the input gain is 10^(8/20) = 2.51 and the output gain 10^(-2/20) =
  // 0.79.
  s.driveGain = static_cast<float>(std::pow(10.0, (drive + p.base_drive - p.threshold - p.base_thres) / 20.0));
  DriveOptimiserLookahead& la = s.lookahead;
  la.outputGain[0] = static_cast<float>(std::pow(10.0, (p.threshold + p.base_thres + p.postgain) / 20.0));
  la.length = LookaheadLength(p.latency, 96.0, kDriveOptimiserCapacity);
  const int release = p.release >= 0 && p.release < 3 ? p.release : 0;
  la.attackFactor[0] = la.attackFactor[1] = LookaheadAttackFactor(p.attack, kRate);
  la.releaseFactor[0] = la.releaseFactor[1] = LookaheadReleaseFactor(p.rel_tab[release], kRate);
  la.factor = static_cast<float>(p.factor);
  la.linkFlag = 1;

  bool anyBoost = false;
  for (int i = 0; i < kSidechainEqSections; ++i) anyBoost = anyBoost || (p.eq_on[i] && p.eq_gain[i] != 0.0);
  s.eqActive = s.enabled && anyBoost;
  // Returning here keeps the old design and its key values, so switching back on with the same
  // values costs no redesign.
  if (!s.eqActive) return;
  double f[kSidechainEqSections], g[kSidechainEqSections];
  bool same = true;
  for (int i = 0; i < kSidechainEqSections; ++i) {
    f[i] = p.eq_freq[i] / kRate;
    // A section that is off takes part as gain 1, so toggling it changes the key only if its gain
    // was not 0 dB.
    g[i] = p.eq_on[i] ? std::pow(10.0, p.eq_gain[i] / 20.0) : 1.0;
    same = same && f[i] == s.eqFreq[i] && p.eq_Q[i] == s.eqQ[i] && g[i] == s.eqGain[i];
  }
  if (same) return;
  BiquadDesignTan(s.eq, f, p.eq_Q.data(), g, 3u);
  for (int i = 0; i < kSidechainEqSections; ++i) {
    s.eqFreq[i] = f[i];
    s.eqQ[i] = p.eq_Q[i];
    s.eqGain[i] = g[i];
  }
}

void DriveOptimiserStateInit(DriveOptimiserState& state) {
  state.driveRamp = state.outputRamp = std::numeric_limits<float>::quiet_NaN();
  LookaheadCoreInit(state.core);
  state.eq = {};
  state.eqWasActive = false;
  state.meter = GainMeterIdle<2>();
}

}  // namespace brelvox
