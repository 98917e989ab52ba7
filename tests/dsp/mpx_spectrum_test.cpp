#include "dsp/mpx_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

const MpxSpectrumKernelTable& Kernels() { return BRELVOX_ISA_TABLE(kMpxSpectrumKernels, SelectedBuild()); }

struct Analyser {
  SpectrumAnalyzerState state;
  float window[kMpxFftLength];
  SpectrumDisplay display{};
  int64_t samples = 0;

  Analyser() {
    InitSpectrumAnalyzerState(state);
    FillMpxSpectrumWindow(window);
  }
  // One call of 128 samples of f(n); true when it updated the display.
  template <class F>
  bool Call(F signal) {
    float in[128];
    for (int i = 0; i < 128; ++i) in[i] = float(signal(samples + i));
    samples += 128;
    display.peak[0] = -1.0f;  // a mark that an analysis overwrites
    Kernels().blocks.For<32>().spectrumFftStage(in, state, window, display);
    return display.peak[0] != -1.0f;
  }
};

TEST(MpxSpectrum, WindowSumsToTwoWithItsEndValues) {
  float w[kMpxFftLength];
  FillMpxSpectrumWindow(w);
  double sum = 0.0;
  for (float v : w) sum += v;
  EXPECT_NEAR(sum, 2.0, 1e-5);
  EXPECT_EQ(w[0], w[1023]);
  EXPECT_NEAR(w[0] / (2.0 / (0.3232153654 * 1023.0)), 0.0000217, 1e-6);
  for (int n = 0; n < 512; ++n) ASSERT_NEAR(w[n], w[1023 - n], 1e-7) << n;
}

TEST(MpxSpectrum, RealTransformEqualsTheDft) {
  const std::vector<float> x = test::RandomFloats(kMpxFftLength, 11);
  SpectrumFftTables tables;
  BuildSpectrumFftTables(tables);
  float out[513][2];
  Kernels().realFft1024(x.data(), out, tables);
  double worst = 0.0;
  for (int k = 0; k <= 512; ++k) {
    std::complex<double> sum = 0.0;
    for (int n = 0; n < kMpxFftLength; ++n) sum += double(x[n]) * std::polar(1.0, -2.0 * M_PI * k * n / 1024.0);
    worst = std::max(worst, std::abs(sum - std::complex<double>(out[k][0], out[k][1])));
  }
  // Float rounding of a 1024-point transform of values up to 1 (|X| ~ 18).
  EXPECT_LT(worst, 2e-4);
}

TEST(MpxSpectrum, FirstAnalysisAt1152ThenEvery384) {
  auto a = std::make_unique<Analyser>();
  const auto sine = [](int64_t n) { return std::sin(2.0 * M_PI * 18750.0 * double(n) / 192000.0); };
  std::vector<int64_t> updates;
  for (int c = 0; c < 30; ++c)
    if (a->Call(sine)) updates.push_back(a->samples);
  ASSERT_GE(updates.size(), 2u);
  EXPECT_EQ(updates[0], 1152);
  for (size_t i = 1; i < updates.size(); ++i) EXPECT_EQ(updates[i] - updates[i - 1], 384);
  // Bin 100 is 18750 Hz: about 0 dB; bins beyond the main lobe far down.
  EXPECT_NEAR(20.0 * std::log10(a->display.peak[100]), 0.0, 0.05);
  EXPECT_LT(a->display.peak[90], 1e-4f);
  EXPECT_LT(a->display.peak[110], 1e-4f);
}

TEST(MpxSpectrum, EveryChunkSizeAnalysesAtTheSameBoundaries) {
  auto run = [&]<int N>() {
    auto a = std::make_unique<Analyser>();
    std::vector<float> in(4 * N, 0.25f);
    std::vector<int64_t> updates;
    for (int64_t samples = 4 * N; samples <= 8192; samples += 4 * N) {
      a->display.peak[0] = -1.0f;
      Kernels().blocks.template For<N>().spectrumFftStage(in.data(), a->state, a->window, a->display);
      if (a->display.peak[0] != -1.0f) updates.push_back(samples);
    }
    // The first boundary with a whole frame is 1152; it may fall inside a call.
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates[0], (1152 + 4 * N - 1) / (4 * N) * (4 * N)) << N;
    EXPECT_NEAR(a->display.peak[0], 0.5f, 1e-4f) << N;  // DC 0.25 reads 0.25 x 2 at bin 0
  };
  run.operator()<48>();
  run.operator()<256>();
}

// Bin 7 and the last bin, which the update takes apart from the others.
TEST(MpxSpectrum, HoldTwoSecondsThenFall) {
  SpectrumDisplayState state{};
  SpectrumDisplay display{};
  std::vector<float> m(kMpxSpectrumBins, 1.0f);
  Kernels().spectrumBinsSmooth(m.data(), state, display);
  std::fill(m.begin(), m.end(), 0.0f);
  constexpr int kBins[] = {7, kMpxSpectrumBins - 1};
  for (int u = 1; u <= 2000; ++u) {
    Kernels().spectrumBinsSmooth(m.data(), state, display);
    for (const int k : kBins) {
      if (u <= 1001) {
        ASSERT_EQ(display.held[k], 1.0f) << u << " bin " << k;
      } else if (u == 1002) {
        EXPECT_LT(display.held[k], 1.0f) << k;
      }
      if (u == 500) {
        EXPECT_NEAR(20.0 * std::log10(display.peak[k]), -20.0, 0.01) << k;  // 20 dB/s
      } else if (u == 1501) {
        EXPECT_NEAR(20.0 * std::log10(display.held[k]), -40.0, 0.1) << k;  // then 40 dB/s
      }
    }
  }
  for (const int k : kBins) {
    // 4 s after the peak the held value meets the falling peak, 80 dB down.
    EXPECT_NEAR(20.0 * std::log10(display.held[k]), -80.0, 0.1) << k;
    EXPECT_NEAR(20.0 * std::log10(display.peak[k]), -80.0, 0.1) << k;
    // The average falls from 1 with the coefficient ln 100 / 500 per update.
    EXPECT_NEAR(display.average[k], std::pow(1.0 - 0.009210341, 2000) * 0.009210341, 1e-9) << k;
  }
}

TEST(MpxSpectrum, NaNMagnitudeAndSilenceReadOut) {
  SpectrumDisplayState state{};
  SpectrumDisplay display{};
  std::vector<float> m(kMpxSpectrumBins, 0.5f);
  Kernels().spectrumBinsSmooth(m.data(), state, display);
  m[3] = NAN;
  Kernels().spectrumBinsSmooth(m.data(), state, display);
  EXPECT_EQ(display.peak[3], 0.5f * 0.99540544f);  // the maxima pass a NaN by
  EXPECT_EQ(display.held[3], 0.5f);
  EXPECT_TRUE(std::isnan(display.average[3]));
  std::vector<double> hold, pk, vu;
  SpectrumBinsPowerToDb(display.average, vu, 1e-14);
  EXPECT_TRUE(std::isnan(vu[3]));

  auto a = std::make_unique<Analyser>();
  for (int c = 0; c < 20; ++c) a->Call([](int64_t) { return 0.0; });
  SpectrumBinsToDb(a->display, hold, pk, 1e-7);
  SpectrumBinsPowerToDb(a->display.average, vu, 1e-14);
  ASSERT_EQ(hold.size(), 321u);
  ASSERT_EQ(pk.size(), 321u);
  ASSERT_EQ(vu.size(), 321u);
  for (int k = 0; k < 321; ++k) {
    ASSERT_NEAR(hold[k], -140.0, 1e-9);
    ASSERT_NEAR(pk[k], -140.0, 1e-9);
    ASSERT_NEAR(vu[k], -140.0, 1e-9);
  }
}

}  // namespace
}  // namespace brelvox
