// The AGC and band gain computers take log2 and exp2 over whole blocks, one
// polynomial step at a time across the block; every value must keep the bytes
// of the shared sixteen-value forms. Compiled here with the baseline flags;
// the cross-build tests carry the stages' bytes to the other builds.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/fast_math_kernels.h"

namespace brelvox {
namespace {

// Differing values of the block form against the sixteen-value form, block
// by block of Count values (the tail padded with 1).
template <int Count, class Block, class Reference>
size_t Differing(std::vector<float> in, Block block, Reference reference) {
  in.resize((in.size() + Count - 1) / Count * Count, 1.0f);
  std::vector<float> got(in.size()), want(in.size());
  for (size_t i = 0; i < in.size(); i += Count) block(in.data() + i, got.data() + i);
  for (size_t i = 0; i < in.size(); i += 16) reference(in.data() + i, want.data() + i);
  size_t differ = 0;
  for (size_t i = 0; i < in.size(); ++i) differ += std::memcmp(&got[i], &want[i], sizeof(float)) != 0;
  return differ;
}

template <int Count>
void ExpectBlockFormsEqual(const std::vector<float>& logs, const std::vector<float>& exps) {
  using namespace fast_math;
  const auto log2 = [](const float* in, float* out) {
    std::memcpy(out, in, Count * sizeof(float));
    BlockLog2<Count>(out);
  };
  EXPECT_EQ((Differing<Count>(logs, log2, FastLog2x16)), 0u) << "log2, blocks of " << Count;
  EXPECT_EQ((Differing<Count>(exps, BlockExp2<Count>, FastExp2x16)), 0u) << "exp2, blocks of " << Count;
}

// Float patterns spread across the whole range (exp2 within its domain), in
// blocks of the smallest and the largest gain computer.
TEST(AgcGainLaw, BlockLog2AndExp2KeepTheBytesOfTheSixteenValueForms) {
  std::vector<float> logs, exps;
  for (uint64_t u = 0; u < (uint64_t(1) << 32); u += 4099) {
    const float v = std::bit_cast<float>(uint32_t(u));
    logs.push_back(v);
    if (v > -126.0f && v < 127.0f) exps.push_back(v);
  }
  ASSERT_GT(exps.size(), 100000u);
  ExpectBlockFormsEqual<128>(logs, exps);
  ExpectBlockFormsEqual<2048>(logs, exps);
}

}  // namespace
}  // namespace brelvox
