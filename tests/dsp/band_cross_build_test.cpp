// The band stages' kernels give the same bytes in every build, for every
// chunk size.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/band_meter.h"
#include "tests/dsp/dsp_test_util.h"

namespace brelvox {
namespace {

using test::AppendBytes;
using test::Bytes;

constexpr int kBlocks = 12;

// Random band blocks, the magnitude changing from block to block.
template <int N>
std::vector<BandBlock<N>> RandomBandBlocks(uint32_t seed, float low = -1.0f, float high = 1.0f) {
  const std::vector<float> x = test::RandomFloats(size_t(kBlocks) * BandBlock<N>::kValues, seed, low, high);
  std::vector<BandBlock<N>> blocks(kBlocks);
  for (int b = 0; b < kBlocks; ++b)
    for (int i = 0; i < BandBlock<N>::kValues; ++i)
      blocks[b].s[i] = x[size_t(b) * BandBlock<N>::kValues + i] * (b % 3 == 1 ? 0.1f : 1.0f);
  return blocks;
}

template <int N>
Bytes RunBandMeters(IsaBuild build) {
  const BandMeterKernels<N>& k = BRELVOX_ISA_TABLE(kBandMeterKernels, build).template For<N>();
  BandPeakMeterState peak{};
  BandTroughMeterState trough = UnityTroughMeterState();
  BandBalanceState balance{};
  Bytes bytes;
  int i = 0;
  for (const BandBlock<N>& block : RandomBandBlocks<N>(100 + N)) {
    BandMeterRecord record;
    BandAnalysisTable table{};
    k.bandPeakHoldMeter(block, peak, record);
    AppendBytes(bytes, record);
    k.minHoldBandMeter(block, trough, record);
    AppendBytes(bytes, record);
    k.computeBandMetersDb(block, balance, 0.01f, i % 2 == 0, i == 5, table);
    AppendBytes(bytes, table);
    ++i;
  }
  AppendBytes(bytes, peak);
  AppendBytes(bytes, trough);
  AppendBytes(bytes, balance);
  return bytes;
}

class BandCrossBuild : public test::CrossBuildTest {};

TEST_P(BandCrossBuild, BandMeters) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBandMeters<N>); });
}

BRELVOX_CROSS_BUILD_SUITE(BandCrossBuild);

}  // namespace
}  // namespace brelvox
