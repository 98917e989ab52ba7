#include <bit>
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
template <int kLanes, int First, int Width>
struct PeakHoldGroup {
  using L = FloatLanes<Width>;
  using V = typename L::V;
  V s, p, h;

  PeakHoldGroup(const float* sign, const float* peak, const float* held)
      : s(L::Load(sign + First)), p(L::Load(peak + First)), h(L::Load(held + First)) {}
  void Step(const float* in, float* out) {
    const V zero = V{};
    const V x = L::Load(in + First);
    const V a = L::Abs(x);
    const auto turned = x * s < zero;
    h = turned ? p : h;
    // A turn has x != 0, so the larger of |x| and +0 is |x|: one step on p.
    p = L::MaxOrSecond(a, turned ? zero : p);
    s = x != zero ? (x < zero ? zero - 1.0f : zero + 1.0f) : s;
    L::Store(out + First, L::MaxOrSecond(p, h));
  }
  void Save(float* sign, float* peak, float* held) const {
    L::Store(sign + First, s);
    L::Store(peak + First, p);
    L::Store(held + First, h);
  }
};

// The lanes from First on in groups of a power of two no wider than the
// build's float vector, widest first, handed to run together.
template <int kLanes, int First = 0, class Run, class... Groups>
void WithPeakHoldGroups(const float* sign, const float* peak, const float* held, Run run, Groups... groups) {
  if constexpr (First == kLanes) {
    run(groups...);
  } else {
    constexpr int kFloor = int(std::bit_floor(unsigned(kLanes - First)));
    constexpr int kWidth = kFloor < fir::kVectorFloats ? kFloor : fir::kVectorFloats;
    WithPeakHoldGroups<kLanes, First + kWidth>(sign, peak, held, run, groups...,
                                               PeakHoldGroup<kLanes, First, kWidth>(sign, peak, held));
  }
}

// The groups' frames interleaved, so that their recursions overlap.
template <int kFrames, int kLanes>
void HalfWavePeakHold(const float* in, float* sign, float* peak, float* held, float* out) {
  WithPeakHoldGroups<kLanes>(sign, peak, held, [&](auto... groups) {
    for (int i = 0; i < kFrames; ++i) (groups.Step(in + kLanes * i, out + kLanes * i), ...);
    (groups.Save(sign, peak, held), ...);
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
