#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "chain/stage_chain.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::TestOwner;

class EveryChunkSize : public ::testing::TestWithParam<int> {};

// Built from the default tree, a chain of every size processes a minute of
// programme-like noise into finite, bounded output.
TEST_P(EveryChunkSize, ProcessesAMinuteOfNoise) {
  const int n = GetParam();
  test::PrepareBuild(SelectedBuild());
  TestOwner owner;
  IStageChain& chain = owner.Create(n);
  owner.ApplyAll();
  const size_t frames = 48000 * 60;
  const std::vector<float> in = test::ProgrammeNoise(frames, 0.2f, 7);
  std::vector<float> out(2 * n);
  double energy = 0.0;
  float peak = 0.0f;
  bool finite = true;
  for (size_t f = 0; f + n <= frames; f += n) {
    chain.Process(in.data() + 2 * f, out.data());
    for (float v : out) {
      finite = finite && std::isfinite(v);
      peak = std::max(peak, std::fabs(v));
      energy += double(v) * v;
    }
  }
  EXPECT_TRUE(finite);
  EXPECT_LE(peak, 0.99884939f);
  EXPECT_GT(energy / double(2 * frames), 1e-4);  // audio came through
}

INSTANTIATE_TEST_SUITE_P(Sizes, EveryChunkSize, ::testing::Values(32, 48, 64, 128, 240, 256));

TEST(StageChainFactory, RefusesOtherChunkSizes) {
  TestOwner owner;
  for (int n : {0, 16, 100, 512}) {
    try {
      owner.Create(n);
      ADD_FAILURE() << n;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "CreateStages with unsupported IO Frame Count");
    }
  }
}

TEST(StageChainFactory, LogsTheBuildAtVerb5Only) {
  for (IsaBuild build : {IsaBuild::kSse2, IsaBuild::kAvx2Fma, IsaBuild::kAvx512}) {
    test::LogCapture capture(kVerb5);
    TestOwner owner;
    owner.Create(64, build);
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], std::string("Vectorize using :") + ChainVectorizeText(build));
    EXPECT_EQ(messages[1], std::string("Active optimizations :") + CpuLevelName(CpuLevel()));
  }
  test::LogCapture quiet(kVerb4);
  TestOwner owner;
  owner.Create(64);
  EXPECT_TRUE(quiet.Messages().empty());
}

}  // namespace
}  // namespace brelvox
