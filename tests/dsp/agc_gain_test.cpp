// The AGC and band gain computers take log2 and exp2 over whole (or packed)
// blocks, one polynomial step at a time across the block; every value must
// keep the bytes of the shared sixteen-value forms, also where the gain law
// packs the frames whose ratios repeat. Compiled here with the baseline
// flags; the cross-build tests carry the bytes to the other builds.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/isa.h"
#include "dsp/agc_blocks.h"
#include "dsp/fast_math.h"
#include "dsp/fast_math_kernels.h"

namespace brelvox {
namespace {

// Differing values of the block form against the sixteen-value form, block
// by block of count values (a multiple of 16; the tail padded with 1).
template <class Block, class Reference>
size_t Differing(std::vector<float> in, size_t count, Block block, Reference reference) {
  in.resize((in.size() + count - 1) / count * count, 1.0f);
  std::vector<float> got(in.size()), want(in.size());
  for (size_t i = 0; i < in.size(); i += count) block(in.data() + i, got.data() + i);
  for (size_t i = 0; i < in.size(); i += 16) reference(in.data() + i, want.data() + i);
  size_t differ = 0;
  for (size_t i = 0; i < in.size(); ++i) differ += std::memcmp(&got[i], &want[i], sizeof(float)) != 0;
  return differ;
}

// Blocks of count values in scratch room for Capacity.
template <int Capacity>
void ExpectBlockFormsEqual(const std::vector<float>& logs, const std::vector<float>& exps, int count) {
  using namespace fast_math;
  const auto log2 = [count](const float* in, float* out) {
    std::memcpy(out, in, count * sizeof(float));
    BlockLog2<Capacity>(out, count);
  };
  const auto exp2 = [count](const float* in, float* out) { BlockExp2<Capacity>(in, out, count); };
  EXPECT_EQ(Differing(logs, count, log2, FastLog2x16), 0u) << "log2, blocks of " << count << " in " << Capacity;
  EXPECT_EQ(Differing(exps, count, exp2, FastExp2x16), 0u) << "exp2, blocks of " << count << " in " << Capacity;
}

// Float patterns spread across the whole range (exp2 within its domain), in
// blocks of the smallest and the largest gain computer and a packed block.
TEST(AgcGainLaw, BlockLog2AndExp2KeepTheBytesOfTheSixteenValueForms) {
  std::vector<float> logs, exps;
  for (uint64_t u = 0; u < (uint64_t(1) << 32); u += 4099) {
    const float v = std::bit_cast<float>(uint32_t(u));
    logs.push_back(v);
    if (v > -126.0f && v < 127.0f) exps.push_back(v);
  }
  ASSERT_GT(exps.size(), 100000u);
  ExpectBlockFormsEqual<128>(logs, exps, 128);
  ExpectBlockFormsEqual<2048>(logs, exps, 2048);
  ExpectBlockFormsEqual<2048>(logs, exps, 144);  // a packed block: part of the room
}


// The law on every value: clamp(T / D), log2, times the lane's exponent, exp2.
std::vector<float> LawOnEveryValue(const std::vector<float>& t, const std::vector<float>& d, const float* exponents,
                                   int lanes) {
  std::vector<float> x(t.size()), y(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    float r = t[i] / d[i];
    r = r < kFastPowRatioMax ? r : kFastPowRatioMax;
    x[i] = r > kFastPowRatioMin ? r : kFastPowRatioMin;
  }
  for (size_t i = 0; i < x.size(); i += 16) FastLog2x16(x.data() + i, x.data() + i);
  for (size_t i = 0; i < x.size(); ++i) x[i] *= exponents[i % lanes];
  for (size_t i = 0; i < x.size(); i += 16) FastExp2x16(x.data() + i, y.data() + i);
  return y;
}

// Envelopes that hold for runs of frames, each lane on its own rhythm (so
// frames repeat whole, or differ in one lane only), a threshold step inside
// the block and a run of equal ratios across lanes; also with the lanes of
// each band linked (equal thresholds, envelopes and exponents).
template <int N>
void ExpectTargetsOfEveryFrame(IsaBuild build, int lanes) {
  const AgcBlockKernels<N>& k = BRELVOX_ISA_TABLE(kAgcBlockKernels, build).template For<N>();
  for (int pattern = 0; pattern < 8; ++pattern) {
    const bool linked = pattern >= 4;
    const float exponents[4] = {-0.5f, linked ? -0.5f : -0.9f, -0.25f, linked ? -0.25f : -1.0f};
    const size_t values = size_t(2 * N * lanes);
    std::vector<float> t(values), d(values);
    for (int f = 0; f < 2 * N; ++f)
      for (int lane = 0; lane < lanes; ++lane) {
        const int l = linked ? lane & ~1 : lane, last = linked ? lanes - 2 : lanes - 1, shape = pattern % 4;
        const int period = shape == 0 ? 1 : shape == 1 ? 3 + 2 * l : shape == 2 ? (l == last ? 5 : 1000) : 7;
        const int step = f / period;
        t[lanes * f + lane] = f < N / 2 + shape ? 0.1f : 0.02f * float(l + 1);
        d[lanes * f + lane] = shape == 3 ? 0.05f : 0.001f + 0.013f * float((step * 7 + l * 3) % 11);
      }
    const std::vector<float> want = LawOnEveryValue(t, d, exponents, lanes);
    std::vector<float> got = t;
    (lanes == 2 ? k.gainLawTargets2 : k.gainLawTargets4)(got.data(), d.data(), exponents);
    size_t differ = 0;
    for (size_t i = 0; i < values; ++i) differ += std::memcmp(&got[i], &want[i], sizeof(float)) != 0;
    EXPECT_EQ(differ, 0u) << IsaBuildName(build) << ", N " << N << ", " << lanes << " lanes, pattern " << pattern;
  }
}

TEST(AgcGainLaw, PackedFramesTakeTheTargetsOfTheLawOnEveryValue) {
  for (int b = 0; b < kIsaBuildCount; ++b) {
    const auto build = static_cast<IsaBuild>(b);
    if (!BuildRunsOnThisCpu(build)) continue;
    for (const int lanes : {2, 4}) {
      ExpectTargetsOfEveryFrame<32>(build, lanes);
      ExpectTargetsOfEveryFrame<256>(build, lanes);
    }
  }
}

}  // namespace
}  // namespace brelvox
