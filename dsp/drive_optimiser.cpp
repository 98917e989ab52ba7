#include "dsp/drive_optimiser.h"

#include <cmath>
#include <limits>

#include "params/param_tree.h"

namespace brelvox {

DriveOptimiserSettings DriveOptimiserSettingsStart() {
  DriveOptimiserSettings s{};
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < kSidechainEqSections; ++i) s.eqFreq[i] = s.eqQ[i] = s.eqGain[i] = kNan;
  return s;
}

void BiquadDesignTan(BiquadCascadeCoeffs<kSidechainEqSections>& coeffs, const double* f, const double* q,
                     const double* g, unsigned mask) {
  mask &= 3u;
  if (mask == 0) return;
  for (int i = 0; i < kSidechainEqSections; ++i) {
    const double k = std::tan(2.0 * M_PI * f[i] / 2.0);
    const double k2 = k * k;
    const double a = std::sqrt(g[i]);
    const double invQ = 1.0 / q[i];
    const double u = k * invQ / a;
    const double m = k * invQ * a;
    const double a0 = k2 + u + 1.0;
    SetBiquadCoeffsStereo(static_cast<int>(mask), coeffs.sections[i], (k2 + 1.0 - u) / a0, 2.0 * (k2 - 1.0) / a0,
                          (k2 + 1.0 - m) / a0, 2.0 * (k2 - 1.0) / a0, (k2 + m + 1.0) / a0);
  }
}

void DriveOptimiserSettingsUpdate(DriveOptimiserSettings& s, const OptidriveParams& p, bool chainReady) {
  constexpr double kRate = 96000.0;
  s.enabled = p.on && chainReady;
  const double drive = p.drive_on ? p.drive : 0.0;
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
  if (!s.eqActive) return;
  double f[kSidechainEqSections], g[kSidechainEqSections];
  bool same = true;
  for (int i = 0; i < kSidechainEqSections; ++i) {
    f[i] = p.eq_freq[i] / kRate;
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
