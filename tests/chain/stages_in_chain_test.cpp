// The stages of this folder inside a whole chain: the mono detection's forced
// mono through the AGC and the rest of the body, and a settings change that
// reaches it in a later block; the MPX power control's restart on a preset
// change.
#include <gtest/gtest.h>

#include <algorithm>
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
  // Before the decision (28 verdicts, 560 ms) the channels differ; 200 ms
  // after it they are one, but for the high-power clipper's seven
  // fast-convolution filters, which run L + i R as one complex signal: each
  // is within 1e-6 of its block's peak of its direct form, which keeps equal
  // channels equal, so each parts them by at most 2e-6 of the peak.
  EXPECT_GT(MaxDifference(out, 4800, 24000), 1e-3f);
  float peak = 0.0f;
  for (size_t i = 2 * 48000; i < frames; ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_LE(MaxDifference(out, 48000, frames / 2), 7 * 2e-6f * peak);

  owner.settings.monodetect.forcemono = false;
  owner.ApplyChanged();
  for (size_t f = frames / 2; f < frames; f += N) chain.Process(in.data() + 2 * f, out.data() + 2 * f);
  EXPECT_GT(MaxDifference(out, frames / 2 + 12000, frames), 1e-3f);
}

// A new preset name restarts the MPX power control's start-up averaging: two
// chains run the same programme and the same settings passes, and part only
// after one of them changed its preset's name (a pass with the same name
// changes nothing).
TEST(StagesInChain, PresetChangeRestartsTheMpxPowerStartUp) {
  constexpr int N = 64;
  test::PrepareBuild(SelectedBuild());
  TestOwner renamed, kept;
  for (TestOwner* o : {&renamed, &kept}) {
    o->presetName = "Morning";
    o->params.mpxpwr.slow_on = true;
    o->params.mpxpwr.slow_timeconst = 1.0;
    o->params.mpxpwr.target = -6.0;
    o->Create(N);
    o->ApplyAll();
  }
  const size_t frames = 48000 * 3;
  const std::vector<float> in = test::ProgrammeNoise(frames, 0.3f, 21);
  std::vector<float> a(2 * frames), b(2 * frames);
  const auto run = [&](size_t from, size_t to) {
    for (size_t f = from; f < to; f += N) {
      renamed.Chain().Process(in.data() + 2 * f, a.data() + 2 * f);
      kept.Chain().Process(in.data() + 2 * f, b.data() + 2 * f);
    }
  };
  const auto same = [&](size_t from, size_t to) {
    return std::equal(a.begin() + 2 * from, a.begin() + 2 * to, b.begin() + 2 * from);
  };
  // Past the 1 s start-up window; then a pass with the name unchanged.
  run(0, 96000);
  renamed.presetName = "Morning";
  for (TestOwner* o : {&renamed, &kept}) o->ApplyChanged();
  run(96000, 105600);
  ASSERT_TRUE(same(0, 105600));
  renamed.presetName = "Evening";
  for (TestOwner* o : {&renamed, &kept}) o->ApplyChanged();
  run(105600, frames);
  EXPECT_FALSE(same(105600, frames));
}

}  // namespace
}  // namespace brelvox
