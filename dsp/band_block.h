// Band blocks of the band stages: 2N frames of W = 2B float lanes, frame
// after frame; lane 2b is band b of the first channel, lane 2b + 1 band b of
// the second, band 0 the lowest. The six-band stages use 12 lanes, the band
// limiter 6.
#pragma once

#include "dsp/band_sum.h"
#include "dsp/blocks.h"

namespace brelvox {

template <int N, int Bands = kBandCount>
using BandBlock = LaneBlock<2 * Bands, N>;

}  // namespace brelvox
