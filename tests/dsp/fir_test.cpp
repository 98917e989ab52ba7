/*
 * Checks three FIR kernels that compute out[n] as the sum of h[k] x[n + k], with no reversal of
 * the taps. The Kernel rows give them one call shape, so a single test drives them all with
 * impulses and random input. The variant with a count is also checked for how far it writes and
 * for the exact order of its additions. The last suite requires the same output bytes from the
 * builds it is run with as from the baseline.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dsp/fir.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

// The build defaults to the selected one; the cross-build test passes each build explicitly.
const FirKernels& Kernels(IsaBuild build = SelectedBuild()) { return BRELVOX_ISA_TABLE(kFirKernels, build); }

// The three kernels as one shape: channels, taps, outputs per call, and a
// call with out/x/h.
struct Kernel {
  // Frames are interleaved by channel and one set of taps serves all channels. The lambdas below
  // capture nothing, which lets them convert to this plain function pointer.
  const char* name;
  int channels, taps, frames;
  void (*run)(const FirKernels&, float* out, const float* x, const float* h);
};
const Kernel kKernels[] = {
    {"FirConvolve128", 1, kFir128Taps, 128, [](const FirKernels& k, float* o, const float* x, const float* h) { k.firConvolve128(o, x, h); }},
    {"FirConvolveBank", 2, kFirBankTaps, 128, [](const FirKernels& k, float* o, const float* x, const float* h) { k.firConvolveBank(o, x, h); }},
    {"FirConvolveCount 40", 1, kFirCountTaps, 40, [](const FirKernels& k, float* o, const float* x, const float* h) { k.firConvolveCount(o, x, 40, h); }},
};

TEST(FirKernels, CorrelationFormAgainstAReference) {
  for (const Kernel& kernel : kKernels) {
    SCOPED_TRACE(kernel.name);
    // The last output reads taps - 1 frames beyond its own position: 40 outputs with 77 taps need
    // 116 input frames.
    const int inputFrames = kernel.frames + kernel.taps - 1;
    const std::vector<float> h = test::RandomFloats(kernel.taps, 3, -1.0f, 1.0f);
    // An impulse at x[n + k] gives h[k] at out[n], in the impulse's channel only.
    for (int channel = 0; channel < kernel.channels; ++channel)
      for (int position : {0, 1, kernel.taps - 1, kernel.taps + 5, inputFrames - 1}) {
        // Outputs start at -1 so that one the kernel fails to write is not mistaken for a correct
        // zero.
        std::vector<float> x(inputFrames * kernel.channels, 0.0f), out(kernel.frames * kernel.channels, -1.0f);
        x[position * kernel.channels + channel] = 1.0f;
        kernel.run(Kernels(), out.data(), x.data(), h.data());
        for (int n = 0; n < kernel.frames; ++n)
          for (int c = 0; c < kernel.channels; ++c) {
            // An impulse at position 1 gives h[1] at output 0, h[0] at output 1 and zero after
            // that. One in the last input frame reaches only the last output, through the last
            // tap. A single nonzero product has no rounding, so equality is exact.
            const int k = position - n;
            const float expected = c == channel && k >= 0 && k < kernel.taps ? h[k] : 0.0f;
            ASSERT_EQ(out[n * kernel.channels + c], expected) << "impulse at " << position << ", output " << n;
          }
      }
    // Random input against a double-precision sum.
    const std::vector<float> x = test::RandomFloats(inputFrames * kernel.channels, 4, -1.0f, 1.0f);
    std::vector<float> out(kernel.frames * kernel.channels);
    kernel.run(Kernels(), out.data(), x.data(), h.data());
    for (int n = 0; n < kernel.frames; ++n)
      for (int c = 0; c < kernel.channels; ++c) {
        double sum = 0.0;
        for (int k = 0; k < kernel.taps; ++k) sum += double(h[k]) * x[(n + k) * kernel.channels + c];
        // The kernels add in float and in their own order, so this comparison with the double sum
        // needs a tolerance.
        ASSERT_NEAR(out[n * kernel.channels + c], sum, 2e-5);
      }
  }
}

TEST(FirKernels, CountWritesWholeGroupsOfEight) {
  const std::vector<float> h = test::RandomFloats(kFirCountTaps, 5);
  const std::vector<float> x = test::RandomFloats(200, 6);
  struct Case {
    // The count is rounded up to a multiple of eight, so the output buffer needs that much room: a
    // count of 9 writes 16 floats. Zero and negative counts write nothing.
    int count, written;
  } cases[] = {{1, 8}, {8, 8}, {9, 16}, {0, 0}, {-3, 0}};
  for (const Case& c : cases) {
    std::vector<float> out(40, 99.0f);
    Kernels().firConvolveCount(out.data(), x.data(), c.count, h.data());
    // 99 marks an untouched float, so this checks both that the groups are filled and that nothing
    // is written behind them.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(out[i] != 99.0f, i < c.written) << "count " << c.count << " index " << i;
  }
}

TEST(FirKernels, CountSumsEveryOutputInItsStatedOrder) {
  // Per output: one partial sum per tap residue k mod 4 from 0, taps
  // ascending, tap 76 last into residue 0, then ((s0 + s1) + s2) + s3. Counts
  // that use every pass width.
  const std::vector<float> h = test::RandomFloats(kFirCountTaps, 7);
  const std::vector<float> x = test::RandomFloats(128 + kFirCountHistory, 8);
  for (int count : {8, 16, 24, 32, 56, 64, 120, 128}) {
    SCOPED_TRACE(count);
    std::vector<float> out(128);
    Kernels().firConvolveCount(out.data(), x.data(), count, h.data());
    for (int n = 0; n < count; ++n) {
      // Taps 0, 4, 8 and so on up to 76 go to s[0], taps 1, 5, 9 to s[1]. Grouping changes float
      // rounding, so a kernel with another number of partial sums or another final order would
      // miss the exact match.
      float s[4] = {};
      for (int k = 0; k < kFirCountTaps - 1; ++k) s[k % 4] += h[k] * x[n + k];
      s[0] += h[kFirCountTaps - 1] * x[n + kFirCountTaps - 1];
      ASSERT_EQ(out[n], ((s[0] + s[1]) + s[2]) + s[3]) << "output " << n;
    }
  }
}

class FirCrossBuild : public test::CrossBuildTest {};

TEST_P(FirCrossBuild, SameBytesAsBaseline) {
  const std::vector<float> x = test::RandomFloats(2 * 388 + 1, 21, -1.0f, 1.0f);
  const std::vector<float> h = test::RandomFloats(kFirBankTaps + 1, 22, -0.5f, 0.5f);
  ExpectSameAsBaseline([&](IsaBuild build) {
    // One region per kernel: 128 stereo frames, then 128 mono outputs twice. The count of 121 is
    // rounded up to 128 and so fills the last region completely.
    std::vector<float> out(256 + 128 + 128);
    // Unaligned input and taps.
    Kernels(build).firConvolveBank(out.data(), x.data() + 1, h.data() + 1);
    Kernels(build).firConvolve128(out.data() + 256, x.data() + 3, h.data() + 1);
    Kernels(build).firConvolveCount(out.data() + 384, x.data() + 5, 121, h.data() + 1);
    return test::BytesOf(out);
  });
}

BRELVOX_CROSS_BUILD_SUITE(FirCrossBuild);

}  // namespace
}  // namespace brelvox
