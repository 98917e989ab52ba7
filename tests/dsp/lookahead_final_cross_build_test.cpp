// The lookahead limiters and the kernels of the 192 kHz final section give
// the same bytes in every build, for every chunk size.
#include <gtest/gtest.h>

#include <memory>

#include "dsp/lookahead.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/dsp/lookahead_test_util.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::AppendBytes;
using test::Bytes;

// Loud noise with level changes, so gains fall, rise and ramp.
std::vector<float> Programme(size_t values, uint32_t seed) {
  std::vector<float> x = test::RandomFloats(values, seed, -6.0f, 6.0f);
  for (size_t i = 0; i < x.size(); ++i) x[i] *= float((i / 997) % 5) * 0.25f;
  return x;
}

template <int N>
Bytes RunBandLookahead(IsaBuild build) {
  test::ScopedFlushDenormals ftz;
  const BandLookaheadKernels<N>& k = BRELVOX_ISA_TABLE(kBandLookaheadKernels, build).template For<N>();
  constexpr int kValues = 2 * N * kBandLookaheadLanes;
  auto state = std::make_unique<BandLookaheadState>();
  BandLookaheadStateInit(*state);
  BandLookaheadSettings settings{};
  const double attack[6] = {32000, 500, 2000, 32000, 100, 32000};
  const double release[6] = {50, 500, 2000, 100, 300, 1000};
  const double level[6] = {0, -3, 1, 0, -6, 2};
  const int blocks = 9600 / (2 * N);
  const std::vector<float> x = Programme(size_t(blocks) * kValues, 60 + N);
  Bytes bytes;
  float drive[6] = {NAN, NAN, NAN, NAN, NAN, NAN};
  for (int b = 0; b < blocks; ++b) {
    // Length and link change on the way.
    LookaheadBandSettings(settings, b < blocks / 2 ? 1.0 : 0.3, attack, release, level, b < blocks / 3 ? 1.0 : 4.0,
                          b < blocks / 4 ? 0 : 1);
    const float targets[6] = {1.0f, 0.5f, 2.0f, 1.0f, float(b % 3), 1.5f};
    alignas(64) float driven[kValues], out[kValues], gain[kValues];
    k.bandGainRampStep(driven, x.data() + size_t(b) * kValues, drive, targets);
    BandMeterRecord meters;
    k.lookaheadProcess(out, driven, driven, *state, settings, meters, gain);
    AppendBytes(bytes, out);
    AppendBytes(bytes, gain);
    AppendBytes(bytes, meters);
  }
  AppendBytes(bytes, *state);
  return bytes;
}

class LookaheadFinalCrossBuild : public test::CrossBuildTest {};

TEST_P(LookaheadFinalCrossBuild, BandLookahead) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBandLookahead<N>); });
}

BRELVOX_CROSS_BUILD_SUITE(LookaheadFinalCrossBuild);

}  // namespace
}  // namespace brelvox
