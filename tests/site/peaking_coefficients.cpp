// Writes the peaking sections the processing designs, one JSON object per
// line: band frequency (Hz at 96 kHz), quality factor, gain in dB and the
// section's coefficients b0 b1 b2 a1 a2 of
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
#include <cmath>
#include <cstdio>

#include "dsp/biquad.h"
#include "dsp/parametric_eq.h"

int main() {
  const double freqs[4] = {40.0, 630.0, 3150.0, 16000.0};
  const double gainsDb[] = {-12.0, 0.0, 12.0};
  const double qs[] = {0.5, 4.0};
  for (const double gainDb : gainsDb) {
    for (const double q : qs) {
      brelvox::BiquadCascadeCoeffs<4> coeffs{};
      double f[4], qq[4], g[4];
      for (int i = 0; i < 4; ++i) {
        f[i] = freqs[i] / 96000.0;
        qq[i] = q;
        g[i] = std::pow(10.0, gainDb / 20.0);
      }
      brelvox::PeakingEqDesign(coeffs, f, qq, g, 3);
      for (int i = 0; i < 4; ++i) {
        const auto& c = coeffs.sections[i].c;
        std::printf(
            "{\"freq\":%.17g,\"q\":%.17g,\"gain\":%.17g,\"b0\":%.17g,\"b1\":%.17g,\"b2\":%.17g,\"a1\":%.17g,"
            "\"a2\":%.17g}\n",
            freqs[i], q, gainDb, c[brelvox::kB0][0], c[brelvox::kB1][0], c[brelvox::kB2][0],
            -c[brelvox::kMinusA1][0], -c[brelvox::kMinusA2][0]);
      }
    }
  }
  return 0;
}
