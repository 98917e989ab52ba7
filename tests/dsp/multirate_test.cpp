#include "dsp/multirate.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

constexpr int N = 32;
constexpr int kFrames = 2 * N;

// The taps record of the 16x decimator made from a plain table.
Decimate16Taps Taps16(const std::vector<float>& table) {
  Decimate16Taps taps{};
  for (int t = 0; t < kDecimate16Taps; ++t) taps.c[t] = table[size_t(t)];
  PrepareDecimate16Taps(taps);
  return taps;
}

const MultirateKernels<N>& Kernels() { return BRELVOX_ISA_TABLE(kMultirateKernels, SelectedBuild()).For<N>(); }

struct DecimatorCase {
  int factor;
  int taps;
  int position;  // frame of the impulse in the stream
  int outputs;   // outputs it reaches
};

// An impulse reaches 33 consecutive outputs (taps c[t], c[t + D], ...) when
// its position is a multiple of D and 32 otherwise.
TEST(MultirateDecimators, ImpulseReachesOutputsInStepsOfTheFactor) {
  const auto& k = Kernels();
  const DecimatorCase cases[] = {{16, 513, 64, 33}, {16, 513, 69, 32}, {4, 129, 8, 33}, {4, 129, 11, 32}};
  for (const DecimatorCase& c : cases) {
    const std::vector<float> table = test::RandomFloats(c.taps, 11, 0.5f, 1.0f);
    const Decimate16Taps taps16 = c.factor == 16 ? Taps16(table) : Decimate16Taps{};
    Decimate16State s16{};
    Decimate4RateState s4{};
    const int calls = (c.position + 600) / kFrames + 1;
    std::vector<float> out;
    for (int b = 0; b < calls; ++b) {
      std::vector<float> in(2 * kFrames, 0.0f);
      if (c.position / kFrames == b) {
        in[2 * (c.position % kFrames)] = 2.0f;
        in[2 * (c.position % kFrames) + 1] = -1.0f;
      }
      std::vector<float> y(2 * kFrames / c.factor);
      if (c.factor == 16) k.decimateFir16(y.data(), in.data(), s16, taps16);
      else k.decimateFir4(y.data(), in.data(), s4, table.data());
      out.insert(out.end(), y.begin(), y.end());
    }
    const int history = c.taps - 1;
    int reached = 0;
    for (size_t j = 0; j < out.size() / 2; ++j) {
      const int t = c.position + history - c.factor * int(j);
      const float w = t >= 0 && t < c.taps ? table[t] : 0.0f;
      ASSERT_EQ(out[2 * j], 2.0f * w) << c.factor << " " << c.position << " " << j;
      ASSERT_EQ(out[2 * j + 1], -w) << c.factor << " " << c.position << " " << j;
      reached += w != 0.0f;
    }
    EXPECT_EQ(reached, c.outputs) << c.factor << " " << c.position;
  }
}

// Every output is the ascending float sum c[0] H[D k] + c[1] H[D k + 1] + ...
// over the stream H (zeros before it), bit for bit, across blocks, at the
// smallest and the largest chunk; with an infinite sample, the outputs
// whose taps do not reach it stay finite.
template <int Chunk>
void ExpectDecimatorSums(int factor, bool infinite) {
  constexpr int kBlockFrames = 2 * Chunk;
  const auto& k = BRELVOX_ISA_TABLE(kMultirateKernels, SelectedBuild()).For<Chunk>();
  const int taps = factor == 16 ? kDecimate16Taps : kDecimate4Taps;
  const int history = taps - 1;
  const std::vector<float> table = test::RandomFloats(size_t(taps), 21, -0.5f, 1.0f);
  const Decimate16Taps taps16 = factor == 16 ? Taps16(table) : Decimate16Taps{};
  constexpr int kBlocks = 12;
  std::vector<float> stream = test::RandomFloats(size_t(2 * kBlockFrames * kBlocks), 22);
  if (infinite) stream[size_t(2 * (kBlockFrames * kBlocks / 2 + 5))] = std::numeric_limits<float>::infinity();
  Decimate16State s16{};
  Decimate4RateState s4{};
  const int outs = kBlockFrames / factor;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<float> y(size_t(2 * outs));
    const float* in = stream.data() + 2 * kBlockFrames * b;
    if (factor == 16) k.decimateFir16(y.data(), in, s16, taps16);
    else k.decimateFir4(y.data(), in, s4, table.data());
    for (int j = 0; j < outs; ++j)
      for (int ch = 0; ch < 2; ++ch) {
        float sum = 0.0f;
        for (int t = 0; t < taps; ++t) {
          const int frame = kBlockFrames * b + factor * j + t - history;
          sum += table[size_t(t)] * (frame >= 0 ? stream[size_t(2 * frame + ch)] : 0.0f);
        }
        ASSERT_EQ(y[size_t(2 * j + ch)], sum) << "factor " << factor << " chunk " << Chunk << " infinite " << infinite << " block " << b
                                              << " output " << j << " channel " << ch;
      }
  }
}

TEST(MultirateDecimators, OutputsEqualTheirAscendingSumsAcrossBlocks) {
  for (int factor : {16, 4})
    for (bool infinite : {false, true}) {
      ExpectDecimatorSums<32>(factor, infinite);
      ExpectDecimatorSums<48>(factor, infinite);
      ExpectDecimatorSums<64>(factor, infinite);
      ExpectDecimatorSums<240>(factor, infinite);
      ExpectDecimatorSums<256>(factor, infinite);
    }
}

struct InterpolatorCase {
  int factor;
  int zeroFromCall;  // after the input stops
};

TEST(MultirateInterpolators, ImpulseResponseAndRunOut) {
  const auto& k = Kernels();
  for (const InterpolatorCase& c : {InterpolatorCase{16, 9}, InterpolatorCase{4, 3}}) {
    const int u = c.factor, in = kFrames / u;
    const std::vector<float> table = test::RandomFloats(33 * u, 12, 0.5f, 1.0f);
    auto call = [&](InterpolateState& s, const std::vector<float>& x) {
      std::vector<float> y(2 * kFrames);
      if (u == 16) k.interpolateFir16(y.data(), x.data(), s, table.data());
      else k.interpolateFir4(y.data(), x.data(), s, table.data());
      return y;
    };
    // An impulse at input frame 0 comes out as c[u q + p] at output u (32 - q) + p.
    InterpolateState state{};
    std::vector<float> out;
    for (int b = 0; b < 40 / in + 2; ++b) {
      std::vector<float> x(2 * in, 0.0f);
      if (b == 0) x[1] = 1.0f;
      const std::vector<float> y = call(state, x);
      out.insert(out.end(), y.begin(), y.end());
    }
    for (int q = 0; q <= 32; ++q)
      for (int p = 0; p < u; ++p) {
        ASSERT_EQ(out[2 * (u * (32 - q) + p) + 1], table[u * q + p]) << u << " " << q << " " << p;
        ASSERT_EQ(out[2 * (u * (32 - q) + p)], 0.0f);
      }

    // Random input, then zeros: output until the state has emptied, exact zeros after.
    InterpolateState s{};
    const std::vector<float> noise = test::RandomFloats(2 * in, 13);
    for (int b = 0; b < 3; ++b) call(s, noise);
    const std::vector<float> zeros(2 * in, 0.0f);
    for (int z = 1; z <= c.zeroFromCall + 1; ++z) {
      const std::vector<float> y = call(s, zeros);
      bool silent = true;
      for (float v : y) silent = silent && v == 0.0f;
      EXPECT_EQ(silent, z >= c.zeroFromCall) << u << " call " << z;
    }
  }
}

}  // namespace
}  // namespace brelvox
