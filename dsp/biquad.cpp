/*
 * Writes a section into the lanes a mask selects, negating both feedback terms on the way; mask 2
 * changes lane 1 alone.
 */
#include "dsp/biquad.h"

namespace brelvox {

void SetBiquadCoeffsStereo(int mask, BiquadPairCoeffs& record, double a2, double a1, double b2, double b1, double b0) {
  for (int channel = 0; channel < 2; ++channel) {
    if (!(mask & (1 << channel))) continue;
    record.c[kB2][channel] = b2;
    record.c[kB1][channel] = b1;
    record.c[kB0][channel] = b0;
    record.c[kMinusA2][channel] = -a2;
    record.c[kMinusA1][channel] = -a1;
  }
}

}  // namespace brelvox
