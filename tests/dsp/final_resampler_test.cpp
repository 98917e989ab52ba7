/*
 * Checks the 39-tap filter that resamples between 96 and 192 kHz, first as a bare table with its
 * frequency response, then through the upsample and decimate kernels. Kernels picks the routines
 * of the selected build, and Resampler joins the coefficients with one state per direction so that
 * whole streams run block by block. Signals are interleaved stereo: at chunk size N an upsampler
 * call turns 2N frames into 4N, and a decimator call does the reverse. Results are compared bit
 * for bit with a sum written out in the test, or by level in dB.
 */
#include "dsp/final_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "tests/dsp/dsp_test_util.h"
#include "tests/dsp/lookahead_test_util.h"

namespace brelvox {
namespace {

template <int N>
const FinalResamplerKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kFinalResamplerKernels, SelectedBuild()).template For<N>();
}

// Takes hz at the 192 kHz rate, so 96000 is the top of the useful range. A perfect null gives
// minus infinity, which still passes an upper limit.
double ResponseDb(double hz) {
  std::complex<double> h = 0;
  const auto& c = ResamplerTaps39();
  for (int i = 0; i < kResampler39Taps; ++i) h += double(c[i]) * std::polar(1.0, -2 * M_PI * hz / 192000 * i);
  return 20 * std::log10(std::abs(h));
}

TEST(ResamplerTaps39, TableAndItsResponse) {
  const auto& c = ResamplerTaps39();
  double sum = 0, even = 0;
  for (int i = 0; i < kResampler39Taps; ++i) {
    EXPECT_EQ(c[i], c[38 - i]);
    sum += c[i];
    // Upsampling by two uses the even taps for one output and the odd taps for the next, so each
    // set must hold about half the sum or a constant would alternate between two levels.
    if (i % 2 == 0) even += c[i];
  }
  // 0.99996 is -0.00035 dB, which fits inside the 0.0004 dB allowed across the passband below.
  EXPECT_NEAR(sum, 0.99996, 1e-5);
  EXPECT_NEAR(even, 0.5, 0.01);
  EXPECT_EQ(c[19], 0.3485000729560852f);
  for (double hz = 0; hz <= 20000; hz += 250) EXPECT_NEAR(ResponseDb(hz), 0.0, 0.0004) << hz;
  EXPECT_NEAR(ResponseDb(24000), -0.12, 0.01);
  EXPECT_NEAR(ResponseDb(32000), -4.1, 0.05);
  EXPECT_NEAR(ResponseDb(40000), -22.6, 0.1);
  // The printed taps reach -99.90 dB near 48.7 kHz, elsewhere beyond -100 dB.
  for (double hz = 48000; hz <= 96000; hz += 100) EXPECT_LT(ResponseDb(hz), hz < 49500 ? -99.85 : -100.0) << hz;
  PackedResamplerTaps packed;
  PackFirCoefficients128(packed, c);
  // Taps are doubled to make up for the zeros that upsampling puts between frames. Slot 2k + 1
  // holds tap 2k - 1, so slot 1 is zero, slot 19 holds tap 17 and slot 39 holds tap 37.
  EXPECT_EQ(packed.c[0], 2 * c[0]);
  EXPECT_EQ(packed.c[1], 0.0f);
  EXPECT_EQ(packed.c[2 * 9 + 1], 2 * c[17]);
  EXPECT_EQ(packed.c[39], 2 * c[37]);
}

template <int N>
struct Resampler {
  PackedResamplerTaps packed;
  ResamplerTaps39Record taps;
  Upsampler39State up{};
  Decimator39State down{};
  Resampler() {
    PackFirCoefficients128(packed, ResamplerTaps39());
    CopyResamplerTaps39(taps);
  }
  std::vector<float> Up(const std::vector<float>& in) {
    std::vector<float> out(2 * in.size());
    // The input must be a whole number of blocks, since a partial last one would still be run in
    // full, past the ends of both vectors.
    for (size_t b = 0; b * 4 * N < in.size(); ++b)
      Kernels<N>().upsample2x39(out.data() + b * 8 * N, in.data() + b * 4 * N, up, packed);
    return out;
  }
  std::vector<float> Down(const std::vector<float>& in) {
    std::vector<float> out(in.size() / 2);
    for (size_t b = 0; b * 8 * N < in.size(); ++b)
      Kernels<N>().decimate2x39(out.data() + b * 4 * N, in.data() + b * 8 * N, down, taps);
    return out;
  }
};

// Amplitude of a sine of the given frequency in channel 0 from frame `from`
// (least-squares fit).
double Amplitude(const std::vector<float>& x, double hz, double rate, size_t from) {
  // Using both sine and cosine makes the result independent of the filter delay. The scale 2 /
  // count is exact over whole periods: 20480 frames less 200 leave 20280, or 845 repeats of the
  // 24-frame pattern of 20 kHz at 96 kHz.
  double s = 0, c = 0;
  size_t count = 0;
  for (size_t n = from; 2 * n < x.size(); ++n, ++count) {
    s += x[2 * n] * std::sin(2 * M_PI * hz * n / rate);
    c += x[2 * n] * std::cos(2 * M_PI * hz * n / rate);
  }
  return 2 * std::hypot(s, c) / double(count);
}

// Output m of block b is c[0] (B[2m] + B[2m + 38]) + c[1] (B[2m + 1] +
// B[2m + 37]) + ... + c[18] (B[2m + 18] + B[2m + 20]) + c[19] B[2m + 19] in
// that order, B the 38 frames before the block followed by it (zeros before
// the stream), bit for bit, across blocks, at every chunk size.
TEST(FinalResampler, DecimatorOutputsEqualTheirPairedSumsAcrossBlocks) {
  ForEachChunkSize([]<int N>() {
    ResamplerTaps39Record taps{};
    const std::vector<float> half = test::RandomFloats(20, 33, -0.5f, 1.0f);
    // The paired sum equals the full filter only for symmetric taps, so each random value goes to
    // both ends; i = 19 writes the centre twice.
    for (int i = 0; i < 20; ++i) taps.c[i] = taps.c[38 - i] = half[size_t(i)];
    constexpr int kBlocks = 5;
    const std::vector<float> stream = test::RandomFloats(size_t(8 * N * kBlocks), 34);
    Decimator39State state{};
    for (int b = 0; b < kBlocks; ++b) {
      std::vector<float> out(size_t(4 * N));
      Kernels<N>().decimate2x39(out.data(), stream.data() + 8 * N * b, state, taps);
      auto at = [&](int frame, int ch) { return frame >= 0 ? stream[size_t(2 * frame + ch)] : 0.0f; };
      for (int m = 0; m < 2 * N; ++m)
        for (int ch = 0; ch < 2; ++ch) {
          // Oldest of the 39 frames used. For N = 32, block 1, m = 0 it is 128 - 38 = 90, so the
          // newest, frame 128, is the first of this block.
          const int first = 4 * N * b + 2 * m - 38;
          float sum = 0.0f;
          // Float addition depends on order, so these sums must stay in float and in this sequence
          // for the exact comparison to hold.
          for (int i = 0; i < 19; ++i) sum += taps.c[i] * (at(first + i, ch) + at(first + 38 - i, ch));
          sum += taps.c[19] * at(first + 19, ch);
          ASSERT_EQ(out[size_t(2 * m + ch)], sum) << "chunk " << N << " block " << b << " output " << m;
        }
    }
  });
}

TEST(FinalResampler, ConstantsPassAndUpThenDownDelaysNineteenFrames) {
  test::ScopedFlushDenormals ftz;
  Resampler<32> r;
  const std::vector<float> dc(2 * 64 * 8, 0.5f);
  const std::vector<float> up = r.Up(dc);
  for (size_t i = 2 * 40; i < up.size(); ++i) ASSERT_NEAR(up[i], 0.5f, 5e-5) << i;
  const std::vector<float> back = r.Down(up);
  for (size_t i = 2 * 40; i < back.size(); ++i) ASSERT_NEAR(back[i], 0.5f, 5e-5) << i;
  // An impulse comes back as the symmetric response of both filters, centred
  // on frame 19 at 96 kHz.
  Resampler<48> s;
  std::vector<float> impulse(2 * 96 * 2, 0.0f);
  impulse[0] = 1.0f;
  impulse[1] = -1.0f;
  const std::vector<float> y = s.Down(s.Up(impulse));
  int peak = 0;
  for (int n = 0; n < 96 * 2; ++n)
    if (std::fabs(y[2 * n]) > std::fabs(y[2 * peak])) peak = n;
  // Each filter delays by 19 frames at 192 kHz; the 38 together are 19 frames at 96 kHz. The joint
  // response has 77 taps, of which decimation keeps 39, so output is exactly zero from frame 39
  // on.
  EXPECT_EQ(peak, 19);
  for (int k = 1; k <= 19; ++k) EXPECT_NEAR(y[2 * (19 - k)], y[2 * (19 + k)], 1e-7) << k;
  for (int n = 0; n < 96 * 2; ++n) EXPECT_EQ(y[2 * n + 1], -y[2 * n]);
  for (int n = 39; n < 96 * 2; ++n) EXPECT_EQ(y[2 * n], 0.0f);
}

// 20 kHz passes both directions within 0.001 dB; 50 kHz at 192 kHz leaves
// the decimator at least 100 dB down.
TEST(FinalResampler, PassbandAndStopband) {
  test::ScopedFlushDenormals ftz;
  Resampler<256> r;
  const int frames = 512 * 40;
  const std::vector<float> tone = test::StereoSine(frames, 20000, 96000, 0.5);
  const std::vector<float> back = r.Down(r.Up(tone));
  EXPECT_NEAR(20 * std::log10(Amplitude(back, 20000, 96000, 200) / 0.5), 0.0, 0.001);
  Resampler<32> d;
  const std::vector<float> high = test::StereoSine(2 * frames, 50000, 192000, 1.0);
  // 50 kHz lies above the 48 kHz limit of the output and folds to 96 - 50 = 46 kHz, so any leakage
  // is measured there.
  EXPECT_LT(20 * std::log10(Amplitude(d.Down(high), 46000, 96000, 200)), -100.0);
}

}  // namespace
}  // namespace brelvox
