#include <cmath>
#include <utility>

#include "dsp/band_sum.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int kFrames>
void SumSixStereoPairs(const float* bands, float* stereo) {
  for (int i = 0; i < kFrames; ++i) {
    const float* b = bands + kBandRecordFloats * i;
    stereo[2 * i] = ((((b[10] + b[8]) + b[6]) + b[4]) + b[2]) + b[0];
    stereo[2 * i + 1] = ((((b[11] + b[9]) + b[7]) + b[5]) + b[3]) + b[1];
  }
}

// The second operand when either is NaN.
inline float MaxOrSecond(float a, float b) { return a > b ? a : b; }

template <int kFrames, int kLanes>
void HalfWavePeakHold(const float* in, float* sign, float* peak, float* held, float* out) {
  float s[kLanes], p[kLanes], h[kLanes];
  for (int l = 0; l < kLanes; ++l) s[l] = sign[l], p[l] = peak[l], h[l] = held[l];
  for (int i = 0; i < kFrames; ++i) {
    for (int l = 0; l < kLanes; ++l) {
      const float x = in[kLanes * i + l];
      if (x * s[l] < 0.0f) {
        h[l] = p[l];
        p[l] = std::fabs(x);
      } else {
        p[l] = MaxOrSecond(std::fabs(x), p[l]);
      }
      if (x != 0.0f) s[l] = x < 0.0f ? -1.0f : 1.0f;
      out[kLanes * i + l] = MaxOrSecond(p[l], h[l]);
    }
  }
  for (int l = 0; l < kLanes; ++l) sign[l] = s[l], peak[l] = p[l], held[l] = h[l];
}

template <size_t... kIndex>
constexpr BandSumKernels MakeKernels(std::index_sequence<kIndex...>) {
  return BandSumKernels{
      {&SumSixStereoPairs<2 * kChunkSizes[kIndex]>...},
      {&HalfWavePeakHold<2 * kChunkSizes[kIndex], 2>...},
      {&HalfWavePeakHold<4 * kChunkSizes[kIndex], 2>...},
      {&HalfWavePeakHold<2 * kChunkSizes[kIndex], kBandRecordFloats>...},
  };
}

}  // namespace

constinit const BandSumKernels kBandSumKernels = MakeKernels(std::make_index_sequence<kChunkSizeCount>{});

}  // namespace brelvox::BRELVOX_ISA_NS
