#include <cmath>
#include <utility>

#include "dsp/band_sum.h"
#include "dsp/block_math_isa.h"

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

// Per lane: a sign change of x starts a new half wave, whose peak |x| is
// tracked; the output is the larger of the running and the previous half
// wave's peak (the second operand when either is NaN).
template <int kFrames, int kLanes>
void HalfWavePeakHold(const float* in, float* sign, float* peak, float* held, float* out) {
  ForLaneGroups<kLanes>([&]<int First, int Width>() {
    using L = FloatLanes<Width>;
    using V = typename L::V;
    const V zero = V{};
    V s = L::Load(sign + First), p = L::Load(peak + First), h = L::Load(held + First);
    for (int i = 0; i < kFrames; ++i) {
      const V x = L::Load(in + kLanes * i + First);
      const V a = L::Abs(x);
      const auto turned = x * s < zero;
      h = turned ? p : h;
      p = turned ? a : L::MaxOrSecond(a, p);
      s = x != zero ? (x < zero ? zero - 1.0f : zero + 1.0f) : s;
      L::Store(out + kLanes * i + First, L::MaxOrSecond(p, h));
    }
    L::Store(sign + First, s);
    L::Store(peak + First, p);
    L::Store(held + First, h);
  });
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
