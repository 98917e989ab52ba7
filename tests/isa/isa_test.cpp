#include <gtest/gtest.h>

#include "core/aligned.h"
#include "core/isa.h"
#include "dsp/highband.h"
#include "dsp/scale.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

class ScaleCrossBuild : public test::CrossBuildTest {};

TEST_P(ScaleCrossBuild, SameBytesAsBaseline) {
  // An unaligned start exercises the vector loops' unaligned paths.
  std::vector<float> input = test::RandomFloats(8 * 256 + 1, 7, -4.0f, 4.0f);
  float gain = 0.70710677f;
  ExpectSameAsBaseline([&](IsaBuild build) {
    test::Bytes bytes;
    ForEachChunkSize([&]<int N>() {
      const ScaleKernels<N>& kernels = BRELVOX_ISA_TABLE(kScaleKernels, build).template For<N>();
      std::vector<float> out(12 * N);
      kernels.scaleBlock96(out.data(), input.data() + 1, &gain);
      kernels.scaleBlock192(out.data() + 4 * N, input.data() + 1, &gain);
      test::Bytes part = test::BytesOf(out);
      bytes.insert(bytes.end(), part.begin(), part.end());
    });
    return bytes;
  });
}

BRELVOX_CROSS_BUILD_SUITE(ScaleCrossBuild);

TEST(IsaTables, EachBuildHasItsOwnCode) {
  // The tables are distinct objects and the kernels distinct functions.
  for (int a = 0; a < kIsaBuildCount; ++a)
    for (int b = a + 1; b < kIsaBuildCount; ++b) {
      if (!BuildCompiled(IsaBuild(a)) || !BuildCompiled(IsaBuild(b))) continue;
      const ScaleKernelTable& ka = BRELVOX_ISA_TABLE(kScaleKernels, IsaBuild(a));
      const ScaleKernelTable& kb = BRELVOX_ISA_TABLE(kScaleKernels, IsaBuild(b));
      EXPECT_NE(&ka, &kb);
      EXPECT_NE(reinterpret_cast<void*>(ka.n32.scaleBlock96), reinterpret_cast<void*>(kb.n32.scaleBlock96));
      EXPECT_NE(BRELVOX_ISA_TABLE(kHighBandFilters, IsaBuild(a)), BRELVOX_ISA_TABLE(kHighBandFilters, IsaBuild(b)));
    }
}

TEST(IsaTables, ScaleInPlace) {
  std::vector<float> block(128), expected(128);
  for (int i = 0; i < 128; ++i) {
    block[i] = 0.5f * float(i) - 20.0f;
    expected[i] = 2.0f * block[i];
  }
  float gain = 2.0f;
  BRELVOX_ISA_TABLE(kScaleKernels, SelectedBuild()).n32.scaleBlock96(block.data(), block.data(), &gain);
  EXPECT_EQ(block, expected);
}

TEST(HighBandStorage, EmptyAtLoadAndReleaseOfEmptyArrayFreesNothing) {
  for (int b = 0; b < kIsaBuildCount; ++b) {
    if (!BuildCompiled(IsaBuild(b))) continue;
    HighBandFilterArray& filters = *BRELVOX_ISA_TABLE(kHighBandFilters, IsaBuild(b));
    for (const HighBandFilter& filter : filters) {
      EXPECT_EQ(filter.length, 0);
      EXPECT_EQ(filter.sineTaps, nullptr);
      EXPECT_EQ(filter.cosineTaps, nullptr);
      EXPECT_EQ(filter.sineCount, 0);
      EXPECT_EQ(filter.cosineCount, 0);
    }
  }
  // Release frees both buffers of every record (a leak or double free fails
  // under the sanitizers) and leaves the records empty.
  HighBandFilterArray local{};
  for (HighBandFilter& filter : local) {
    filter.length = 141;
    filter.sineTaps = static_cast<float*>(AlignedAlloc64(sizeof(float) * 8));
    filter.cosineTaps = static_cast<float*>(AlignedAlloc64(sizeof(float) * 8));
    filter.sineCount = filter.cosineCount = 8;
  }
  ReleaseHighBandFilters(local);
  for (const HighBandFilter& filter : local) {
    EXPECT_EQ(filter.sineTaps, nullptr);
    EXPECT_EQ(filter.cosineTaps, nullptr);
    EXPECT_EQ(filter.length, 0);
  }
}

}  // namespace
}  // namespace brelvox
