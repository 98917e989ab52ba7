// A crossover section on four lanes: the Butterworth low-pass on lanes 0
// and 1, the high-pass with the same poles on lanes 2 and 3.
#pragma once

#include "chain/settings/stage_designs.h"
#include "dsp/biquad.h"

namespace brelvox {

void StoreCrossoverQuad(BiquadQuadCoeffs& section, double fn, double c);

}  // namespace brelvox
