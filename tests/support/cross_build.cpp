/*
 * Supplies the seeded input, the skip rules and the byte comparison for tests that run one kernel
 * on two processing builds. SetUp settles whether the build under test can run at all, and
 * ExpectSameAsBaseline then holds its output against the SSE2 result.
 */
#include "tests/support/cross_build.h"

#include <random>

namespace brelvox::test {

std::vector<float> RandomFloats(size_t count, uint32_t seed, float low, float high) {
  // A fixed generator and an explicit mapping, so every platform draws the same values.
  std::mt19937 generator(seed);
  std::vector<float> values(count);
  for (float& value : values) {
    // The generator yields 32-bit values, so dividing by 2^32 gives a unit in [0, 1). With low -1
    // and high 1, a draw of 2147483648 gives 0.5 and thus 0.
    double unit = static_cast<double>(generator()) / 4294967296.0;
    value = static_cast<float>(low + (high - low) * unit);
  }
  return values;
}

void CrossBuildTest::SetUp() {
  if (!BuildCompiled(GetParam()))
    GTEST_SKIP() << "this binary does not hold the " << IsaBuildName(GetParam()) << " build";
  if (!BuildRunsOnThisCpu(GetParam()))
    GTEST_SKIP() << "this CPU cannot run the " << IsaBuildName(GetParam()) << " build";
}

void CrossBuildTest::ExpectSameAsBaseline(const std::function<Bytes(IsaBuild)>& run) {
  Bytes baseline = run(IsaBuild::kSse2);
  Bytes actual = run(GetParam());
  // This fatal check comes first because the loop below indexes both buffers by the baseline's
  // size.
  ASSERT_EQ(baseline.size(), actual.size());
  for (size_t i = 0; i < baseline.size(); ++i)
    ASSERT_EQ(baseline[i], actual[i]) << "first differing byte at " << i << " of " << baseline.size();
}

std::string BuildTestName(const ::testing::TestParamInfo<IsaBuild>& info) {
  switch (info.param) {
    case IsaBuild::kSse2: return "SSE2";
    case IsaBuild::kSse42: return "SSE42";
    case IsaBuild::kAvx: return "AVX";
    case IsaBuild::kAvx2Fma: return "AVX2_FMA";
    case IsaBuild::kAvx512: return "AVX512";
  }
  return "unknown";
}

}  // namespace brelvox::test
