/*
 * Turns equaliser parameters into biquad coefficients and repeats the design only when a derived
 * value differs from the one kept beside the coefficients. The stage update passes its parameters
 * to the settings update, which calls the designer when needed.
 */
#include "dsp/parametric_eq.h"

#include <cmath>
#include <limits>

namespace brelvox {

void PeakingEqDesign(BiquadCascadeCoeffs<4>& coeffs, const double* f, const double* q, const double* g, int flags) {
  const int mask = flags & 3;
  if (mask == 0) return;
  for (int i = 0; i < 4; ++i) {
    const double w = 2.0 * M_PI * f[i];
    const double k = std::tan(w / 2.0);
    const double k2 = k * k;
    // The root goes into both u and m, so the gain at the centre is m / u = a * a: g = 4 gives a =
    // 2 and a centre gain of 4.
    const double a = std::sqrt(g[i]);
    const double invQ = 1.0 / q[i];
    const double u = k * invQ / a;
    const double m = k * invQ * a;
    const double a0 = k2 + u + 1.0;
    SetBiquadCoeffsStereo(mask, coeffs.sections[i], (k2 + 1.0 - u) / a0, 2.0 * (k2 - 1.0) / a0, (k2 + 1.0 - m) / a0,
                          2.0 * (k2 - 1.0) / a0, (k2 + m + 1.0) / a0);
  }
}

EqSettings EqSettingsStart() {
  EqSettings eq{};
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  // NaN equals nothing, so the first active update cannot match and has to design.
  for (int i = 0; i < 4; ++i) eq.freq[i] = eq.q[i] = eq.gain[i] = kNan;
  return eq;
}

void UpdateEqSettings(EqSettings& eq, bool enabled, const Bools<4>& on, const Doubles<4>& freq, const Doubles<4>& q,
                      const Doubles<4>& gainDb) {
  bool any = false;
  for (int i = 0; i < 4; ++i) any = any || (on[i] && gainDb[i] != 0.0);
  eq.active = enabled && any;
  // The last design stays in place here, so switching back on with unchanged values needs no new
  // one.
  if (!eq.active) return;
  double f[4], g[4];
  bool same = true;
  for (int i = 0; i < 4; ++i) {
    f[i] = freq[i] * (1.0 / 96000.0);
    g[i] = on[i] ? std::pow(10.0, gainDb[i] / 20.0) : 1.0;
    same = same && f[i] == eq.freq[i] && q[i] == eq.q[i] && g[i] == eq.gain[i];
  }
  if (same) return;
  PeakingEqDesign(eq.coeffs, f, q.data(), g, 255);
  for (int i = 0; i < 4; ++i) {
    eq.freq[i] = f[i];
    eq.q[i] = q[i];
    eq.gain[i] = g[i];
  }
}

ParametricEqSettingsRecord ParametricEqSettingsStart() { return {EqSettingsStart()}; }

void ParametricEqSettings(ParametricEqSettingsRecord& s, const ParameqParams& p, bool chainReady) {
  UpdateEqSettings(s.eq, p.on && chainReady, p.eq_on, p.eq_freq, p.eq_Q, p.eq_gain);
}

}  // namespace brelvox
