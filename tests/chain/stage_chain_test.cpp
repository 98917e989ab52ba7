#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "chain/output_clamp.h"
#include "chain/stage_chain.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

using test::TestOwner;

class EveryChunkSize : public ::testing::TestWithParam<int> {};

// A minute in the optimised build; the sanitizer builds run the first
// seconds of the same signal.
constexpr size_t kSeconds = test::FullOrSanitized(60, 2);

// Built from the default tree, a chain of every size processes a minute of
// programme-like noise into finite, bounded output.
TEST_P(EveryChunkSize, ProcessesAMinuteOfNoise) {
  const int n = GetParam();
  test::PrepareBuild(SelectedBuild());
  TestOwner owner;
  IStageChain& chain = owner.Create(n);
  owner.ApplyAll();
  const size_t frames = 48000 * kSeconds;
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

// Before any settings pass a chain processes with neutral settings; with the
// operate switch off it reports ready until its first block has run.
TEST(StageChainFactory, FreshChainProcessesAndReportsReadiness) {
  test::PrepareBuild(SelectedBuild());
  TestOwner owner;
  owner.settings.general.operate = false;
  IStageChain& chain = owner.Create(128);
  EXPECT_TRUE(chain.IsReady());
  const std::vector<float> in = test::ProgrammeNoise(128 * 100, 0.2f, 6);
  const std::vector<float> out = test::ProcessAll(chain, in, 128);
  EXPECT_FALSE(chain.IsReady());
  double energy = 0.0;
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    energy += double(v) * v;
  }
  EXPECT_GT(energy, 1.0);
}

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
  std::vector<const char*> skipped;
  for (IsaBuild build : {IsaBuild::kSse2, IsaBuild::kAvx2Fma, IsaBuild::kAvx512}) {
    if (!BuildRunsOnThisCpu(build)) {
      skipped.push_back(IsaBuildName(build));
      continue;
    }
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
  if (!skipped.empty()) GTEST_SKIP() << "this CPU cannot run the " << skipped.front() << " build";
}

}  // namespace
}  // namespace brelvox

namespace brelvox {
namespace {

constexpr int kN = 64;

// One NaN, one infinity, or finite samples whose sum overflows: the episode
// is replaced by silence and logged once at its start and once at its end;
// afterwards the up-sampler starts from a cleared state. The BEFOREINPUT tap
// shows the up-sampled block: after the episode it equals that of a chain
// that saw silence in place of the invalid chunks (whose up-sampler history
// is silent by then).
TEST(ProcessChunk, InjectsSilenceForInvalidInput) {
  test::PrepareBuild(SelectedBuild());
  struct Case {
    const char* name;
    void (*spoil)(float* chunk);
  };
  const Case cases[] = {
      {"nan", [](float* c) { c[17] = std::nanf(""); }},
      {"inf", [](float* c) { c[0] = -INFINITY; }},
      {"overflowing sum", [](float* c) {
         for (int i = 0; i < 2 * kN; ++i) c[i] = 3.0e38f;
       }},
  };
  constexpr int kBefore = 20, kBad = 3, kAfter = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture capture(kInfo);
    test::TestOwner spoiled, clean;
    std::vector<float> heard[2];
    int side = 0;
    for (test::TestOwner* o : {&spoiled, &clean}) {
      o->tapMask = o->tapReads = kTapBeforeInput;
      o->onTap = [&heard, s = side](float* block, int frames, uint32_t) {
        heard[s].insert(heard[s].end(), block, block + 2 * frames);
      };
      ++side;
      o->Create(kN);
      o->ApplyAll();
    }
    std::vector<float> in = test::ProgrammeNoise(size_t(kN) * (kBefore + kBad + kAfter), 0.3f, 11);
    std::vector<float> silent = in;
    for (int k = kBefore; k < kBefore + kBad; ++k) {
      c.spoil(in.data() + 2 * kN * k);
      for (int i = 0; i < 2 * kN; ++i) silent[2 * kN * k + i] = 0.0f;
    }
    const std::vector<float> out = test::ProcessAll(spoiled.Chain(), in, kN);
    test::ProcessAll(clean.Chain(), silent, kN);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    const size_t after = size_t(2 * kN) * (kBefore + kBad);
    ASSERT_EQ(heard[0].size(), heard[1].size());
    EXPECT_TRUE(std::equal(heard[0].begin() + after, heard[0].end(), heard[1].begin() + after));
    test::LogCapture::FlushRing();
    EXPECT_EQ(capture.Count(kWarn, " Got invalid process input -> injecting silence"), 1);
    EXPECT_EQ(capture.Count(kInfo, " Process input is OK now -> stop injecting silence"), 1);
  }
}

TEST(ProcessChunk, ClampMapsNanToZero) {
  EXPECT_EQ(std::bit_cast<uint32_t>(ClampOutput(1.0f)), 0x3F7FB498u);
  EXPECT_EQ(ClampOutput(-3.0f), -kOutputCeiling);
  EXPECT_EQ(ClampOutput(0.5f), 0.5f);
  EXPECT_EQ(ClampOutput(std::nanf("")), 0.0f);
  EXPECT_EQ(ClampOutput(-INFINITY), -kOutputCeiling);
}

// The planar and the in-place forms give the same bits as the interleaved
// one, through both clip paths.
TEST(ProcessChunk, PlanarAndInPlaceGiveTheSameBits) {
  test::PrepareBuild(SelectedBuild());
  for (int mode : {kClipperModeHighPower, kClipperModeLowPower}) {
    SCOPED_TRACE(mode);
    test::TestOwner a, b, c;
    for (test::TestOwner* o : {&a, &b, &c}) {
      o->settings.gain.in = 20.0;
      o->params.limiter.clippermode = mode;
      o->Create(kN);
      o->ApplyAll();
    }
    const std::vector<float> in = test::ProgrammeNoise(size_t(kN) * test::FullOrSanitized(1500, 400), 0.3f, 5);
    const std::vector<float> out = test::ProcessAll(a.Chain(), in, kN);
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, kOutputCeiling);

    std::vector<float> inPlace = in;
    for (size_t f = 0; f < inPlace.size(); f += 2 * kN) b.Chain().Process(inPlace.data() + f, inPlace.data() + f);
    EXPECT_TRUE(inPlace == out);

    std::vector<float> left(kN), right(kN), outL(kN), outR(kN);
    bool same = true;
    for (size_t f = 0; f < in.size(); f += 2 * kN) {
      for (int i = 0; i < kN; ++i) {
        left[i] = in[f + 2 * i];
        right[i] = in[f + 2 * i + 1];
      }
      const float* planarIn[2] = {left.data(), right.data()};
      float* const planarOut[2] = {outL.data(), outR.data()};
      c.Chain().ProcessPlanar(planarIn, planarOut);
      for (int i = 0; i < kN; ++i)
        same = same && std::bit_cast<uint32_t>(outL[i]) == std::bit_cast<uint32_t>(out[f + 2 * i]) &&
               std::bit_cast<uint32_t>(outR[i]) == std::bit_cast<uint32_t>(out[f + 2 * i + 1]);
    }
    EXPECT_TRUE(same);
  }
}

}  // namespace
}  // namespace brelvox
