/*
 * Spreads the decimate-by-16 taps into reversed, zero-padded phase rows.
 */
#include "dsp/multirate.h"

namespace brelvox {

void PrepareDecimate16Taps(Decimate16Taps& taps) {
  for (int r = 0; r < 16; ++r)
    for (int j = 0; j < Decimate16Taps::kRowPairs; ++j) {
      // In row 0, j = 8 takes tap 512 and j = 40 tap 0.
      const int t = 16 * (Decimate16Taps::kRowTop - j) + r;
      const float v = t >= 0 && t < kDecimate16Taps ? taps.c[t] : 0.0f;
      taps.rows[r][j][0] = taps.rows[r][j][1] = v;
    }
}

}  // namespace brelvox
