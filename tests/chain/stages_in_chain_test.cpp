// The stages of this folder inside a whole chain: the mono detection's forced
// mono through the AGC and the rest of the body, and a settings change that
// reaches it in a later block.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "chain/stage_chain.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

namespace brelvox {
namespace {

using test::TestOwner;

// The largest |L - R| of the output frames [from, to) at 48 kHz.
float MaxDifference(const std::vector<float>& out, size_t from, size_t to) {
  float m = 0.0f;
  for (size_t f = from; f < to; ++f) m = std::max(m, std::fabs(out[2 * f] - out[2 * f + 1]));
  return m;
}

TEST(StagesInChain, ForcedMonoReachesTheOutputAndCanBeSwitchedOff) {
  constexpr int N = 64;
  TestOwner owner;
  owner.settings.monodetect.forcemono = true;
  owner.Create(N);
  owner.ApplyAll();
  // 1.5 degrees to the left: counted as mono, though L and R differ.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
  const size_t frames = 48000 * 3;
  std::vector<float> in(2 * frames), out(2 * frames);
  for (size_t f = 0; f < frames; ++f) {
    in[2 * f] = dist(rng);
    in[2 * f + 1] = 0.95f * in[2 * f];
  }
  IStageChain& chain = owner.Chain();
  for (size_t f = 0; f < frames / 2; f += N) chain.Process(in.data() + 2 * f, out.data() + 2 * f);
  // Before the decision (28 verdicts, 560 ms) the channels differ; 200 ms after it they are one.
  EXPECT_GT(MaxDifference(out, 4800, 24000), 1e-3f);
  EXPECT_EQ(MaxDifference(out, 48000, frames / 2), 0.0f);

  owner.settings.monodetect.forcemono = false;
  owner.ApplyChanged();
  for (size_t f = frames / 2; f < frames; f += N) chain.Process(in.data() + 2 * f, out.data() + 2 * f);
  EXPECT_GT(MaxDifference(out, frames / 2 + 12000, frames), 1e-3f);
}

}  // namespace
}  // namespace brelvox
