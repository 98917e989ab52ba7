/*
 * Designs a low-pass and a high-pass from one normalised frequency and one damping value, then
 * spreads them over the four lanes.
 */
#include "chain/settings/crossover_design.h"

namespace brelvox {

void StoreCrossoverQuad(BiquadQuadCoeffs& section, double fn, double c) {
  const SectionCoeffs low = ButterworthSection(SectionKind::kLowPass, fn, c);
  const SectionCoeffs high = ButterworthSection(SectionKind::kHighPass, fn, c);
  for (int lane = 0; lane < 4; ++lane) {
    const SectionCoeffs& s = lane < 2 ? low : high;
    section.c[kB2][lane] = s.b2;
    section.c[kB1][lane] = s.b1;
    section.c[kB0][lane] = s.b0;
    // Feedback terms are stored negated, so the filter can add every product.
    section.c[kMinusA2][lane] = -s.a2;
    section.c[kMinusA1][lane] = -s.a1;
  }
}

}  // namespace brelvox
