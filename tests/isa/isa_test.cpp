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
  // Odd length and unaligned start exercise the vector loops' remainders.
  std::vector<float> input = test::RandomFloats(1027, 7, -4.0f, 4.0f);
  float gain = 0.70710677f;
  ExpectSameAsBaseline([&](IsaBuild build) {
    std::vector<float> out(input.size() - 1);
    BRELVOX_ISA_TABLE(kScaleKernels, build).scaleBlock(out.data(), input.data() + 1, &gain, int(out.size()));
    return test::BytesOf(out);
  });
}

BRELVOX_CROSS_BUILD_SUITE(ScaleCrossBuild);

TEST(IsaTables, EachBuildHasItsOwnCode) {
  // The tables are distinct objects and the kernels distinct functions.
  for (int a = 0; a < kIsaBuildCount; ++a)
    for (int b = a + 1; b < kIsaBuildCount; ++b) {
      const ScaleKernels& ka = BRELVOX_ISA_TABLE(kScaleKernels, IsaBuild(a));
      const ScaleKernels& kb = BRELVOX_ISA_TABLE(kScaleKernels, IsaBuild(b));
      EXPECT_NE(&ka, &kb);
      EXPECT_NE(reinterpret_cast<void*>(ka.scaleBlock), reinterpret_cast<void*>(kb.scaleBlock));
      EXPECT_NE(BRELVOX_ISA_TABLE(kHighBandFilters, IsaBuild(a)), BRELVOX_ISA_TABLE(kHighBandFilters, IsaBuild(b)));
    }
}

TEST(IsaTables, ScaleInPlace) {
  std::vector<float> block = {1.0f, -2.0f, 0.5f};
  float gain = 2.0f;
  BRELVOX_ISA_TABLE(kScaleKernels, SelectedBuild()).scaleBlock(block.data(), block.data(), &gain, 3);
  EXPECT_EQ(block, (std::vector<float>{2.0f, -4.0f, 1.0f}));
}

TEST(HighBandStorage, EmptyAtLoadAndReleaseOfEmptyArrayFreesNothing) {
  for (int b = 0; b < kIsaBuildCount; ++b) {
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
