/*
 * Checks the encoder's FIR filters at two levels: the coefficient tables are evaluated as
 * frequency responses in double precision, and the kernels of the selected build are run over
 * streams of blocks. Filter history lives in state objects that the tests own and pass to each
 * call, so consecutive blocks must go through in order with the same state, starting from a zeroed
 * one. Impulse and delay results are compared exactly, since one unit sample leaves a single
 * nonzero product per output. Tones and constants get tolerances, because sums of many float
 * products round.
 */
#include "dsp/encoder_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "core/cpu.h"

namespace brelvox {
namespace {

// The 32 fixes the block size: 128 mono samples or 64 stereo frames per call.
const EncoderFilterKernels<32>& Kernels32() {
  return BRELVOX_ISA_TABLE(kEncoderFilterKernels, SelectedBuild()).For<32>();
}

// The sign is dropped first, as the amplitude functions below return signed values. An amplitude
// of 0 gives minus infinity, so a caller that can meet one clamps it beforehand.
double Db(double v) { return 20.0 * std::log10(std::fabs(v)); }

// Amplitude response of the Hilbert table, 2 sum_k h[150 + k] sin(k w).
double HilbertAmplitude(const HilbertTaps301& t, double frequency) {
  const double w = 2.0 * M_PI * frequency / 192000.0;
  double a = 0.0;
  // Antisymmetry folds taps 150 + k and 150 - k into one sine term and the zero centre tap drops
  // out, so this is the response only while the antisymmetry check holds.
  for (int k = 1; k <= 150; ++k) a += 2.0 * t.h[150 + k] * std::sin(k * w);
  return a;
}

// A symmetric table of odd length has a real response about its centre tap 55, each pair adding a
// cosine. The rate is 96 kHz here, against 192 kHz for the Hilbert table.
double LowpassAmplitude(const OutputLowpassTaps111& t, double frequency) {
  const double w = 2.0 * M_PI * frequency / 96000.0;
  double a = t.h[55];
  for (int k = 1; k <= 55; ++k) a += 2.0 * t.h[55 + k] * std::cos(k * w);
  return a;
}

TEST(EncoderHilbertTable, KnownTapsAntisymmetryAndResponse) {
  const HilbertTaps301& t = EncoderHilbertTaps();
  EXPECT_EQ(t.h[150], 0.0f);
  for (int i = 0; i < 301; ++i) ASSERT_EQ(t.h[300 - i], -t.h[i]) << i;
  // An ideal Hilbert filter has taps 2 / (pi k) at odd k and 0 at even k: 0.6366, 0.2122 and
  // 0.1273 for k = 1, 3 and 5. The table lies slightly below these and has small even taps.
  EXPECT_EQ(t.h[151], 0.6364623308181763f);
  EXPECT_EQ(t.h[149], -0.6364623308181763f);
  EXPECT_EQ(t.h[152], 0.0007117705536074936f);
  EXPECT_EQ(t.h[153], 0.21155031025409698f);
  EXPECT_EQ(t.h[154], 0.0011276466539129615f);
  EXPECT_EQ(t.h[155], 0.12588554620742798f);
  EXPECT_EQ(t.h[0], -0.008338515646755695f);
  EXPECT_EQ(t.h[300], 0.008338515646755695f);

  EXPECT_NEAR(Db(HilbertAmplitude(t, 500.0)), -1.0, 0.1);
  EXPECT_NEAR(Db(HilbertAmplitude(t, 200.0)), -7.2, 0.3);
  EXPECT_NEAR(Db(HilbertAmplitude(t, 15000.0)), -0.014, 0.05);
}

// The whole band on a 5 Hz grid: flat through the passband, and nowhere a
// gain above it; past 90 kHz (where the interpolation images of the
// difference signal lie) at most unity.
TEST(EncoderHilbertTable, MagnitudeOverTheWholeBand) {
  const HilbertTaps301& t = EncoderHilbertTaps();
  struct Band {
    double low, high;
    double floorDb, ceilingDb;
  };
  // The -400 dB floors leave the low side open, which the first row needs: at 0 Hz every sine term
  // is 0. The third row lies inside the second and tightens it.
  const Band bands[] = {{0.0, 700.0, -400.0, 0.42},
                        {700.0, 90000.0, -0.42, 0.42},
                        {1000.0, 60000.0, -0.35, 0.35},
                        {90000.0, 96000.0, -400.0, 0.0}};
  for (const Band& b : bands) {
    double lowest = 400.0, highest = -400.0, at = 0.0;
    for (double f = b.low; f <= b.high; f += 5.0) {
      // The clamp turns a response of 0 into 20 * log10(1e-20) = -400 dB instead of minus
      // infinity.
      const double db = Db(std::max(1e-20, std::fabs(HilbertAmplitude(t, f))));
      lowest = std::min(lowest, db);
      if (db > highest) {
        highest = db;
        at = f;
      }
    }
    EXPECT_GE(lowest, b.floorDb) << b.low << " to " << b.high;
    EXPECT_LE(highest, b.ceilingDb) << b.low << " to " << b.high << ", highest at " << at << " Hz";
  }
}

TEST(EncoderOutputLowpassTable, KnownTapsSymmetryAndResponse) {
  const OutputLowpassTaps111& t = EncoderOutputLowpassTaps();
  for (int i = 0; i < 111; ++i) ASSERT_EQ(t.h[110 - i], t.h[i]) << i;
  EXPECT_EQ(t.h[55], 0.3896375596523285f);
  EXPECT_EQ(t.h[54], 0.2989734709262848f);
  EXPECT_EQ(t.h[53], 0.10119418054819107f);
  EXPECT_EQ(t.h[0], 0.000009347379091195762f);
  double sum = 0.0;
  for (float v : t.h) sum += v;
  EXPECT_NEAR(sum, 1.0, 1.2e-4);  // within 0.001 dB

  double passWorst = 0.0;
  for (double f = 0.0; f <= 16500.0; f += 10.0) passWorst = std::max(passWorst, std::fabs(Db(LowpassAmplitude(t, f))));
  EXPECT_LE(passWorst, 0.001);
  EXPECT_NEAR(Db(LowpassAmplitude(t, 18000.0)), -1.9, 0.1);
  EXPECT_NEAR(Db(LowpassAmplitude(t, 19000.0)), -9.0, 0.1);
  EXPECT_NEAR(Db(LowpassAmplitude(t, 20000.0)), -25.6, 0.3);
  double stopWorst = -400.0;
  for (double f = 22000.0; f <= 48000.0; f += 5.0) stopWorst = std::max(stopWorst, Db(LowpassAmplitude(t, f)));
  EXPECT_LE(stopWorst, -112.0);
}

// Runs a signal through a block kernel of 128 samples.
template <class Kernel>
std::vector<float> RunMono(const std::vector<float>& x, Kernel kernel) {
  // Only whole blocks are run; a remainder would stay 0 in y, so callers pass multiples of 128
  // samples.
  std::vector<float> y(x.size());
  for (size_t b = 0; b + 128 <= x.size(); b += 128) {
    MonoBlock192<32> in, out;
    std::memcpy(in.s, x.data() + b, sizeof in.s);
    kernel(out, in);
    std::memcpy(y.data() + b, out.s, sizeof out.s);
  }
  return y;
}

TEST(HilbertFir301Mono128, ImpulseGivesTapsReversedAndConstantGivesZero) {
  const HilbertTaps301& taps = EncoderHilbertTaps();
  HilbertState state{};
  auto run = [&](MonoBlock192<32>& out, const MonoBlock192<32>& in) {
    Kernels32().hilbertFir301Mono128(out, in, state, taps);
  };
  std::vector<float> x(128 * 5, 0.0f);
  x[100] = 1.0f;  // the response crosses three block boundaries
  const std::vector<float> y = RunMono(x, run);
  for (int n = 0; n < int(y.size()); ++n) {
    // The newest sample meets the last tap: n = 100 gives h[300], n = 250 the centre h[150], n =
    // 400 gives h[0], and everything after that must be exactly 0.
    const int k = n - 100;
    ASSERT_EQ(y[n], k >= 0 && k <= 300 ? taps.h[300 - k] : 0.0f) << n;
  }

  state = {};
  // Zero within the float rounding of the 301-term sums.
  const std::vector<float> dc = RunMono(std::vector<float>(128 * 4, 0.75f), run);
  // Before n = 300 the window still holds zeros from ahead of the start. From there on all 301
  // taps see 0.75 and cancel in pairs.
  for (size_t n = 300; n < dc.size(); ++n) ASSERT_NEAR(dc[n], 0.0f, 3e-5f) << n;
}

TEST(HilbertFir301Mono128, SineBecomesCosineDelayed150) {
  HilbertState state{};
  const double w = 2.0 * M_PI * 5000.0 / 192000.0;
  std::vector<float> x(128 * 12);
  for (size_t n = 0; n < x.size(); ++n) x[n] = float(std::sin(w * n));
  const std::vector<float> y = RunMono(x, [&](MonoBlock192<32>& out, const MonoBlock192<32>& in) {
    Kernels32().hilbertFir301Mono128(out, in, state, EncoderHilbertTaps());
  });
  // Within the table's flatness at 5 kHz (-0.1 dB) and float rounding.
  for (size_t n = 400; n < y.size(); ++n) ASSERT_NEAR(y[n], std::cos(w * (double(n) - 150.0)), 0.015) << n;
}

TEST(Delay150Mono128, OutputIsTheInput150SamplesEarlier) {
  DelayState150 state{};
  std::vector<float> x(128 * 4);
  // Counting from 1 keeps every input nonzero, so the zeros of the start-up cannot be mistaken for
  // delayed samples.
  for (size_t n = 0; n < x.size(); ++n) x[n] = float(n + 1);
  const std::vector<float> y = RunMono(x, [&](MonoBlock192<32>& out, const MonoBlock192<32>& in) {
    Kernels32().delay150Mono128(out, in, state);
  });
  for (size_t n = 0; n < y.size(); ++n) ASSERT_EQ(y[n], n < 150 ? 0.0f : x[n - 150]) << n;
}

TEST(Delay150Mono128, EveryChunkSizeDelaysBy150) {
  // A failed ASSERT returns from this lambda alone, so the other size is still checked.
  auto check = [&]<int N>() {
    const EncoderFilterKernels<N>& k = BRELVOX_ISA_TABLE(kEncoderFilterKernels, SelectedBuild()).template For<N>();
    DelayState150 state{};
    int64_t counter = 0;
    for (int b = 0; b < 3; ++b) {
      MonoBlock192<N> in, out;
      for (float& v : in.s) v = float(++counter);
      k.delay150Mono128(out, in, state);
      for (int i = 0; i < 4 * N; ++i) {
        // The number of the sample counted from 1 across blocks, matching counter. For N = 48, b =
        // 0, i = 150 it is 151, and the output must be 1, the first input.
        const int64_t n = int64_t(b) * 4 * N + i + 1;
        ASSERT_EQ(out.s[i], n <= 150 ? 0.0f : float(n - 150)) << N;
      }
    }
  };
  check.operator()<48>();
  check.operator()<240>();
}

// Amplitude of a sine of the given frequency in one channel of a stereo
// signal at 96 kHz, from frame first on.
double ToneAmplitude(const std::vector<float>& y, int channel, double frequency, size_t first) {
  std::complex<double> sum = 0.0;
  size_t count = 0;
  for (size_t n = first; 2 * n + 1 < y.size(); ++n, ++count)
    sum += double(y[2 * n + channel]) * std::polar(1.0, -2.0 * M_PI * frequency * double(n) / 96000.0);
  // A sine of amplitude A correlates to A * count / 2, hence the factor 2. The mirrored term
  // cancels only over whole cycles, and first must lie inside the signal or count is 0.
  return 2.0 * std::abs(sum) / double(count);
}

TEST(OutputLowpassFir111Stereo64, TonesImpulseAndDelay) {
  struct Case {
    double frequency;
    double low, high;  // attenuation in dB
  };
  // Frequencies a whole number of cycles over the measured frames.
  const Case cases[] = {{1000.0, -0.001, 0.001}, {19000.0, -9.1, -8.9}, {22000.0, -200.0, -112.0}};
  const OutputLowpassTaps111& taps = EncoderOutputLowpassTaps();
  for (const Case& c : cases) {
    OutputLowpassState state{};
    const int blocks = 150;
    std::vector<float> y;
    for (int b = 0; b < blocks; ++b) {
      StereoBlock<32> in, out;
      for (int i = 0; i < 64; ++i) {
        const int n = b * 64 + i;
        in.s[2 * i] = float(std::sin(2.0 * M_PI * c.frequency * n / 96000.0));
        in.s[2 * i + 1] = 0.5f * in.s[2 * i];
      }
      Kernels32().outputLowpassFir111Stereo64(out, in, state, taps);
      y.insert(y.end(), out.s, out.s + 128);
    }
    // Skipping 192 frames clears the 110 frames of filter history and leaves 9600 - 192 = 9408
    // frames: 98 cycles at 1 kHz, 1862 at 19 kHz and 2156 at 22 kHz.
    const double left = Db(ToneAmplitude(y, 0, c.frequency, 192));
    EXPECT_GE(left, c.low) << c.frequency;
    EXPECT_LE(left, c.high) << c.frequency;
    // Dividing by 0.5 undoes the input scale, so mixed-up channels would show as a difference from
    // the left.
    const double right = Db(ToneAmplitude(y, 1, c.frequency, 192) / 0.5);
    EXPECT_NEAR(right, left, 0.01) << c.frequency;
  }

  OutputLowpassState state{};
  StereoBlock<32> in{}, out;
  in.s[2 * 10 + 1] = 1.0f;  // right channel, frame 10
  std::vector<float> y;
  for (int b = 0; b < 3; ++b) {
    Kernels32().outputLowpassFir111Stereo64(out, in, state, taps);
    y.insert(y.end(), out.s, out.s + 128);
    in = {};
  }
  for (int n = 0; n < 192; ++n) {
    const int k = n - 10;
    // The left input is silent, so an exact 0 proves that nothing leaks across from the right.
    ASSERT_EQ(y[2 * n], 0.0f);
    ASSERT_EQ(y[2 * n + 1], k >= 0 && k <= 110 ? taps.h[110 - k] : 0.0f) << n;
  }
}

}  // namespace
}  // namespace brelvox
