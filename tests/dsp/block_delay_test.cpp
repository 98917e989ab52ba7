#include "dsp/block_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/cpu.h"

namespace brelvox {
namespace {

const BlockDelayKernels<32>& Kernels32() { return BRELVOX_ISA_TABLE(kBlockDelayKernels, SelectedBuild()).For<32>(); }

TEST(DelayRing798, RampReadsBackDelayedAndTheIndexWraps) {
  auto ring = std::make_unique<DelayRing798>();
  *ring = {};
  float block[128], out[128];
  for (int b = 0; b < 20; ++b) {
    for (int i = 0; i < 128; ++i) block[i] = float(b * 128 + i + 1);
    Kernels32().delayRing798Write(*ring, block);
    if (b == 6) {
      EXPECT_EQ(ring->writeIndex, 98);  // 896 modulo 798
    }
    for (int d : {0, 134, 268, 670}) {
      Kernels32().delayRing798Read(out, *ring, d);
      for (int i = 0; i < 128; ++i) {
        const int n = b * 128 + i + 1 - d;  // the ramp value d samples earlier
        ASSERT_EQ(out[i], n > 0 ? float(n) : 0.0f) << b << " " << d << " " << i;
      }
    }
  }
}

TEST(HilbertFir185Stereo128, CosineBecomesSineDelayed92Frames) {
  HilbertFirTaps185 taps;
  taps.SetHilbertCoefficients185(kHilbertSincPower, 2.0);  // the chain's design
  HilbertFir185State state{};
  std::vector<float> y;
  for (int b = 0; b < 6; ++b) {
    float in[256], out[256];
    for (int i = 0; i < 128; ++i) {
      const int n = b * 128 + i;
      in[2 * i] = float(std::cos(2.0 * M_PI * n / 16.0));
      in[2 * i + 1] = -0.5f * in[2 * i];
    }
    Kernels32().hilbertFir185Stereo128(out, in, state, taps);
    y.insert(y.end(), out, out + 256);
  }
  for (int n = 184; n < 768; ++n) {
    const double expected = std::sin(2.0 * M_PI * (n - 92) / 16.0);
    ASSERT_NEAR(y[2 * n], expected, 0.01) << n;
    ASSERT_NEAR(y[2 * n + 1], -0.5 * expected, 0.005) << n;
  }
}

TEST(DelayLine108Stereo128, DelaysEveryChunkSizeBy108Frames) {
  auto check = [&]<int N>() {
    const BlockDelayKernels<N>& k = BRELVOX_ISA_TABLE(kBlockDelayKernels, SelectedBuild()).template For<N>();
    DelayLine108Stereo state{};
    std::vector<float> in(8 * N), out(8 * N);
    for (int b = 0; b < 3; ++b) {
      for (int i = 0; i < 8 * N; ++i) in[i] = float(b * 8 * N + i + 1);
      k.delayLine108Stereo128(out.data(), in.data(), state);
      for (int i = 0; i < 8 * N; ++i) {
        const int n = b * 8 * N + i + 1 - 2 * 108;
        ASSERT_EQ(out[i], n > 0 ? float(n) : 0.0f) << N << " " << i;
      }
    }
  };
  check.operator()<32>();
  check.operator()<48>();
}

}  // namespace
}  // namespace brelvox
