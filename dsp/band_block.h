// Lane blocks of the band stages: 2N frames of W float lanes, frame after
// frame, every lane filtered on its own. A band block holds B bands in
// W = 2B lanes: lane 2b is band b of the first channel, lane 2b + 1 band b of
// the second, band 0 the lowest.
#pragma once

#include "dsp/band_sum.h"
#include "dsp/blocks.h"

namespace brelvox {

template <int N, int Lanes>
struct alignas(64) LaneBlock {
  static constexpr int kFrames = 2 * N;
  static constexpr int kLanes = Lanes;
  static constexpr int kFloats = 2 * N * Lanes;
  float s[kFloats];
};

// The six-band block of the multiband section (12 lanes) and, with B = 3,
// the band limiter's block (6 lanes).
template <int N, int Bands = kBandCount>
using BandBlock = LaneBlock<N, 2 * Bands>;

}  // namespace brelvox
