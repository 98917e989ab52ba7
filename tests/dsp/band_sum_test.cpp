/*
 * Checks the kernels that sum six stereo band pairs into one pair and those that follow the
 * half-wave peaks of a signal, in stereo and in twelve band lanes. The first tests use the
 * selected build's table and expect exact floats; several output buffers end in guard values of -7
 * that show a write past the end. The peak kernels keep sign, peak and held in the caller's
 * arrays, so consecutive blocks of one signal need the same arrays, in order. The last test
 * gathers output and state as bytes for a given build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/band_sum.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const BandSumKernels& Kernels() { return BRELVOX_ISA_TABLE(kBandSumKernels, SelectedBuild()); }

TEST(SumSixStereoPairs, SumsFromTheLastBandToTheFirst) {
  for (int index = 0; index < kChunkSizeCount; ++index) {
    const int frames = 2 * kChunkSizes[index];
    std::vector<float> bands(kBandRecordFloats * frames, 0.0f);
    // Frame 0: the order shows in the rounding. Left from band 6 down:
    // 1 + 2^-24 + 2^-24 stays 1; right, 2^-24 + 2^-24 + 1 gives 1 + 2^-23.
    bands[10] = 1.0f, bands[8] = 0x1p-24f, bands[6] = 0x1p-24f;
    bands[1] = 1.0f, bands[3] = 0x1p-24f, bands[5] = 0x1p-24f;
    // Other frames: only band 3 carries a signal, which comes out unchanged.
    std::vector<float> band3 = test::RandomFloats(2 * frames, 11 + index);
    // Frame 0 is left out because it holds the rounding case, so band3[0] and band3[1] go unused
    // and the comparison below starts at float 2. Adding the zeros of the other bands leaves a
    // float's value as it is, which allows an exact match on random input.
    for (int i = 1; i < frames; ++i) bands[kBandRecordFloats * i + 4] = band3[2 * i], bands[kBandRecordFloats * i + 5] = band3[2 * i + 1];
    std::vector<float> out(2 * frames + 2, -7.0f);
    Kernels().sumSixStereoPairs[index](bands.data(), out.data());
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f + 0x1p-23f);
    for (int i = 2; i < 2 * frames; ++i) ASSERT_EQ(out[i], band3[i]) << "N " << kChunkSizes[index] << " at " << i;
    EXPECT_EQ(out[2 * frames], -7.0f) << "writes 2N frames only";
  }
}

// Traced on the left: at -0.125 the sign flips, so the finished peak 0.5 moves to held, peak
// restarts at 0.125, and the output is the larger, 0.5. NaN turns the sign to + without opening a
// half wave, so 0.75 is still the running peak when 0.3 arrives. At -0.1 it moves to held and the
// output stays 0.75; at 0.2 held becomes 0.1 and the output drops to 0.2. Had NaN opened a half
// wave, -0.1 would give 0.3.
TEST(HalfWavePeakHold, FollowsTheHalfWavesWithTheNaNRuleOfMaxima) {
  // Left: a signal from a fresh state. Right: a running peak that is NaN.
  const struct {
    float left, leftOut, right, rightOut;
  } steps[] = {
      {0.5f, 0.5f, 0.1f, 0.2f},       {0.25f, 0.5f, 0.0f, 0.2f},  {-0.125f, 0.5f, 0.0f, 0.2f},
      {-0.75f, 0.75f, 0.0f, 0.2f},    {0.0f, 0.75f, 0.0f, 0.2f},  {kNaN, 0.75f, 0.0f, 0.2f},  // NaN sets the sign to +
      {0.3f, 0.75f, 0.0f, 0.2f},      {-0.1f, 0.75f, 0.0f, 0.2f}, {0.2f, 0.2f, 0.0f, 0.2f},
  };
  constexpr int kIndex = ChunkSizeIndex(32);
  std::vector<float> in(2 * 64, 0.0f), out(2 * 64);
  for (size_t i = 0; i < std::size(steps); ++i) in[2 * i] = steps[i].left, in[2 * i + 1] = steps[i].right;
  // The right lane starts with a NaN peak and 0.2 held. Input 0.1 does not replace the NaN, which
  // is still there after the block, while the output passes over it and gives the held 0.2.
  float sign[2] = {0.0f, 0.0f}, peak[2] = {0.0f, kNaN}, held[2] = {0.0f, 0.2f};
  Kernels().halfWavePeakHold2N[kIndex](in.data(), sign, peak, held, out.data());
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(out[2 * i], steps[i].leftOut) << "frame " << i;
    EXPECT_EQ(out[2 * i + 1], steps[i].rightOut) << "frame " << i;
  }
  // A run of zeros keeps the state, so the output holds.
  for (int i = int(std::size(steps)); i < 64; ++i) {
    ASSERT_EQ(out[2 * i], 0.2f) << i;
    ASSERT_EQ(out[2 * i + 1], 0.2f) << i;
  }
  EXPECT_EQ(sign[0], 1.0f);
  EXPECT_EQ(peak[0], 0.2f);
  EXPECT_EQ(held[0], 0.1f);
  EXPECT_EQ(sign[1], 1.0f);
  EXPECT_TRUE(std::isnan(peak[1]));
  EXPECT_EQ(held[1], 0.2f);
}

TEST(HalfWavePeakHold, SineGivesItsAmplitudeWithoutRipple) {
  // 1 kHz at 96 kHz over several 64-frame blocks: after the first cycle the
  // envelope stays at the largest sample.
  constexpr int kBlocks = 6, kFrames = 64;
  std::vector<float> in(2 * kFrames * kBlocks);
  float largest = 0.0f;
  for (int k = 0; k < kFrames * kBlocks; ++k) {
    // Reducing k modulo 96 gives each cycle bit-identical samples; a growing phase would round
    // differently from cycle to cycle and spoil the exact comparison with the largest sample.
    const float x = 0.8f * std::sin(float(2.0 * M_PI * (k % 96 + 0.3) / 96.0));
    in[2 * k] = x, in[2 * k + 1] = -x;
    largest = std::max(largest, std::fabs(x));
  }
  // The state lives outside the block loop because a 96-frame cycle does not fit a 64-frame block:
  // half waves run on from one call into the next.
  float sign[2] = {}, peak[2] = {}, held[2] = {};
  std::vector<float> out(in.size());
  for (int b = 0; b < kBlocks; ++b)
    Kernels().halfWavePeakHold2N[ChunkSizeIndex(32)](in.data() + 2 * kFrames * b, sign, peak, held,
                                                     out.data() + 2 * kFrames * b);
  // Float 2 * 96 is the left sample of frame 96, the start of the second cycle. From there held
  // bridges the rise of each new half wave, so even the samples near zero read the full amplitude,
  // in both polarities.
  for (size_t i = 2 * 96; i < out.size(); ++i) ASSERT_EQ(out[i], largest) << i;
}

TEST(HalfWavePeakHold, BandLanesAreIndependentInRecordOrder) {
  // Lane l sees the stereo case's left signal scaled by 2^l.
  const float signal[] = {0.5f, 0.25f, -0.125f, -0.75f, 0.0f, kNaN, 0.3f, -0.1f, 0.2f};
  // Scaling by a power of two is exact here, so lane 11 must give 0.75 * 2048 = 1536 with no
  // tolerance, and a value taken from a neighbouring lane would be off by a factor of two.
  const float expected[] = {0.5f, 0.5f, 0.5f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.2f};
  constexpr int kFrames = 2 * 48;
  std::vector<float> in(kBandRecordFloats * kFrames, 0.0f), out(in.size() + 1, -7.0f);
  for (size_t i = 0; i < std::size(signal); ++i)
    for (int l = 0; l < kBandRecordFloats; ++l) in[kBandRecordFloats * i + l] = std::ldexp(signal[i], l);
  float sign[kBandRecordFloats] = {}, peak[kBandRecordFloats] = {}, held[kBandRecordFloats] = {};
  Kernels().halfWavePeakHoldBands[ChunkSizeIndex(48)](in.data(), sign, peak, held, out.data());
  // After the nine signal frames the input is zero, which keeps the state, so the last expected
  // value applies to the remaining frames.
  for (size_t i = 0; i < kFrames; ++i)
    for (int l = 0; l < kBandRecordFloats; ++l)
      ASSERT_EQ(out[kBandRecordFloats * i + l], std::ldexp(expected[std::min(i, std::size(expected) - 1)], l))
          << "frame " << i << " lane " << l;
  EXPECT_EQ(out.back(), -7.0f);
}

TEST(HalfWavePeakHold, EveryInstanceCoversItsBlock) {
  for (int index = 0; index < kChunkSizeCount; ++index) {
    const int n = kChunkSizes[index];
    const struct {
      HalfWavePeakKernel kernel;
      int frames, lanes;
    } instances[] = {{Kernels().halfWavePeakHold2N[index], 2 * n, 2},
                     {Kernels().halfWavePeakHold4N[index], 4 * n, 2},
                     {Kernels().halfWavePeakHoldBands[index], 2 * n, kBandRecordFloats}};
    for (const auto& instance : instances) {
      const int floats = instance.frames * instance.lanes;
      std::vector<float> in(floats, 0.5f), out(floats + 1, -7.0f);
      // Only the last frame is louder. A kernel that stops early misses 0.75 in the output and in
      // the final peak, and one that runs a frame ahead shows it in the frame before.
      std::fill(in.end() - instance.lanes, in.end(), 0.75f);
      std::vector<float> sign(instance.lanes), peak(instance.lanes), held(instance.lanes);
      instance.kernel(in.data(), sign.data(), peak.data(), held.data(), out.data());
      EXPECT_EQ(out[floats - 1], 0.75f) << n << " " << instance.frames;
      EXPECT_EQ(out[floats - instance.lanes - 1], 0.5f) << n << " " << instance.frames;
      EXPECT_EQ(out[floats], -7.0f) << n << " " << instance.frames;
      EXPECT_EQ(peak, std::vector<float>(instance.lanes, 0.75f));
    }
  }
}

class BandSumCrossBuild : public test::CrossBuildTest {};

TEST_P(BandSumCrossBuild, SameBytesAsBaseline) {
  // Room for 2N frames of band records up to N = 256. The stereo instances need less: 4N frames of
  // two floats are 2048 of the 6144.
  constexpr int kMaxFloats = kBandRecordFloats * 2 * 256;
  std::vector<float> in = test::RandomFloats(kMaxFloats, 21, -2.0f, 2.0f);
  const float specials[] = {kNaN, -kNaN, INFINITY, -INFINITY, -0.0f, 0.0f, 0.0f, 1e-40f, 3.0e38f, 3.0e38f};
  // The step 97 is 8 * 12 + 1, so in band records special i lands in frame 8i and lane i, and no
  // two share a lane.
  for (size_t i = 0; i < std::size(specials); ++i) in[97 * i] = specials[i];
  const std::vector<float> state = test::RandomFloats(3 * kBandRecordFloats, 22, -1.0f, 1.0f);
  ExpectSameAsBaseline([&](IsaBuild build) {
    const BandSumKernels& kernels = BRELVOX_ISA_TABLE(kBandSumKernels, build);
    test::Bytes all;
    std::vector<float> out(kMaxFloats);
    // Bytes tell -0.0 from 0.0 and one NaN pattern from another, which a float comparison cannot.
    // The count limits them to what the kernel has just written, since out is reused and still
    // holds older results behind that.
    auto keep = [&](const std::vector<float>& values, size_t count) {
      test::Bytes bytes = test::BytesOf(values.data(), count);
      all.insert(all.end(), bytes.begin(), bytes.end());
    };
    for (int index = 0; index < kChunkSizeCount; ++index) {
      const int n = kChunkSizes[index];
      kernels.sumSixStereoPairs[index](in.data(), out.data());
      keep(out, 4 * n);
      const struct {
        HalfWavePeakKernel kernel;
        int frames, lanes;
      } instances[] = {{kernels.halfWavePeakHold2N[index], 2 * n, 2},
                       {kernels.halfWavePeakHold4N[index], 4 * n, 2},
                       {kernels.halfWavePeakHoldBands[index], 2 * n, kBandRecordFloats}};
      for (const auto& instance : instances) {
        // Each instance gets its own copy of the state, cut into twelve signs, twelve peaks and
        // twelve held values, so no result depends on the kernel run before it. The stereo
        // instances use the first two of each.
        std::vector<float> s(state.begin(), state.begin() + kBandRecordFloats);
        std::vector<float> p(state.begin() + kBandRecordFloats, state.begin() + 2 * kBandRecordFloats);
        std::vector<float> h(state.begin() + 2 * kBandRecordFloats, state.end());
        for (float& sign : s) sign = sign < 0 ? -1.0f : 1.0f;
        instance.kernel(in.data(), s.data(), p.data(), h.data(), out.data());
        keep(out, size_t(instance.frames) * instance.lanes);
        keep(s, instance.lanes);
        keep(p, instance.lanes);
        keep(h, instance.lanes);
      }
    }
    return all;
  });
}

BRELVOX_CROSS_BUILD_SUITE(BandSumCrossBuild);

}  // namespace
}  // namespace brelvox
