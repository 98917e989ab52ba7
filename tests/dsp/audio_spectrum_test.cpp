#include "dsp/audio_spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/highband.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

class AudioSpectrum : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BuildHighBandFilterTables(SelectedBuild())); }
  static const AudioSpectrumKernelTable& Kernels() { return BRELVOX_ISA_TABLE(kAudioSpectrumKernels, SelectedBuild()); }
};

// The analyser with its ballistics, as the chain runs it per 32-frame chunk.
struct Analyser {
  SpectrumFilterBankState bank{};
  SpectrumBallisticsState ballistics{};
  SpectrumRecord record{};
  int64_t samples = 0;

  template <class F>
  void Call(const AudioSpectrumKernelTable& k, F signal) {
    float in[32];
    for (int i = 0; i < 32; ++i) in[i] = float(signal(samples + i));
    samples += 32;
    k.blocks.For<32>().spectrumFilterBankStep(in, bank);
    float amplitudes[kSpectrumBands];
    k.spectrumBandAmplitudes(bank.energies, amplitudes);
    k.blocks.For<32>().spectrumBallistics(amplitudes, ballistics, record);
  }
};

TEST_F(AudioSpectrum, DecimatorContinuesTheStreamAcrossAnySpans) {
  const std::vector<float> x = test::RandomFloats(3000, 21);
  const float* h = *BRELVOX_ISA_TABLE(kMeterLowpass77, SelectedBuild());
  auto run = [&](const std::vector<int>& spans) {
    SpectrumDecimatorState state{};
    std::vector<float> out;
    size_t at = 0;
    for (size_t s = 0; at < x.size(); ++s) {
      const int n = int(std::min<size_t>(size_t(spans[s % spans.size()]), x.size() - at));
      float buffer[64];
      const int made = Kernels().slidingWindow76Append(buffer, x.data() + at, n, state);
      out.insert(out.end(), buffer, buffer + made);
      at += size_t(n);
    }
    return out;
  };
  const std::vector<float> even = run({32});
  const std::vector<float> odd = run({1, 7, 64, 3, 16, 2, 5});
  ASSERT_EQ(even.size(), x.size() / 2);
  ASSERT_EQ(0, std::memcmp(even.data(), odd.data(), sizeof(float) * even.size()));
  // Output m is the 77-tap sum over stream samples 2m - 76 .. 2m (zeros before the start).
  for (size_t m = 0; m < even.size(); ++m) {
    double sum = 0.0;
    for (int t = 0; t < 77; ++t) {
      const long i = long(2 * m) - 76 + t;
      if (i >= 0) sum += double(h[t]) * x[size_t(i)];
    }
    ASSERT_NEAR(even[m], sum, 1e-6) << m;
  }
}

TEST_F(AudioSpectrum, Sine640HzReadsZeroDbInBand100) {
  auto a = std::make_unique<Analyser>();
  for (int c = 0; c < 1500 * 4; ++c) a->Call(Kernels(), [](int64_t n) { return std::sin(2 * M_PI * 640.0 * n / 48000.0); });
  std::vector<double> hold, pk, vu;
  CurvePointsToDb(a->record, hold, pk, 1e-7);
  CurvePointsToDbB(a->record, vu, 1e-14);
  ASSERT_EQ(hold.size(), 200u);
  ASSERT_EQ(pk.size(), 200u);
  ASSERT_EQ(vu.size(), 200u);
  // The four decimations on the way to stage 4 each pass 1.002.
  EXPECT_NEAR(pk[100], 0.0, 0.2);
  EXPECT_NEAR(hold[100], 0.0, 0.2);
  EXPECT_NEAR(vu[100], 0.0, 0.2);
  for (int j : {97, 103, 120, 80}) EXPECT_LT(pk[j], pk[100] - 3.0) << j;
}

TEST_F(AudioSpectrum, AtMostOneStagePerCallStageZeroEvery141Samples) {
  auto a = std::make_unique<Analyser>();
  const std::vector<float> noise = test::RandomFloats(32 * 1500 * 3, 5);
  std::vector<int64_t> stageZero;
  std::vector<int> measured(kSpectrumStages, 0);
  for (int c = 0; c < 1500 * 3; ++c) {
    float before[kSpectrumBands];
    std::memcpy(before, a->bank.energies, sizeof before);
    a->Call(Kernels(), [&](int64_t n) { return noise[size_t(n)]; });
    int stages = 0;
    for (int k = 0; k < kSpectrumStages; ++k) {
      const float* now = a->bank.energies + 20 * (9 - k);
      if (std::memcmp(now, before + 20 * (9 - k), 20 * sizeof(float)) != 0) {
        ++stages;
        ++measured[k];
        if (k == 0) stageZero.push_back(a->samples);
      }
    }
    ASSERT_LE(stages, 1) << "call " << c;
  }
  // Stage 0 comes first in every call: measured in the call holding sample 141 j.
  ASSERT_FALSE(stageZero.empty());
  for (size_t j = 0; j < stageZero.size(); ++j) {
    const int64_t due = 141 * int64_t(j + 1);
    EXPECT_EQ(stageZero[j], (due + 31) / 32 * 32) << j;
  }
  // Every stage keeps its rate: in 3 s stage 4 (hop 40 ms) about 75 times,
  // stage 9 (32 ms at 93.75 Hz) about 90 times.
  EXPECT_NEAR(measured[4], 75, 3);
  EXPECT_NEAR(measured[9], 93, 4);
}

TEST_F(AudioSpectrum, SilenceReadsMinus120AndABurstFallsAway) {
  auto a = std::make_unique<Analyser>();
  for (int c = 0; c < 1500; ++c) a->Call(Kernels(), [](int64_t) { return 0.0; });
  std::vector<double> hold, pk, vu;
  CurvePointsToDb(a->record, hold, pk, 1e-7);
  CurvePointsToDbB(a->record, vu, 1e-14);
  for (int j = 0; j < 200; ++j) {
    ASSERT_NEAR(pk[j], -120.0, 1e-3) << j;
    ASSERT_NEAR(hold[j], -120.0, 1e-3) << j;
    ASSERT_NEAR(vu[j], -120.0, 0.5) << j;  // the average approaches from 0
  }

  // Ballistics alone: amplitude 1 once, then nothing.
  SpectrumBallisticsState state{};
  SpectrumRecord record{};
  std::vector<float> v(kSpectrumBands, 1.0f);
  Kernels().blocks.For<32>().spectrumBallistics(v.data(), state, record);
  std::fill(v.begin(), v.end(), 0.0f);
  for (int c = 1; c <= 6000; ++c) {
    Kernels().blocks.For<32>().spectrumBallistics(v.data(), state, record);
    if (c == 1500) {
      EXPECT_NEAR(20 * std::log10(record.peak[5]), -20.0, 0.01);  // 20 dB/s
      EXPECT_EQ(record.held[5], 1.0f);                             // held 2 s
    } else if (c == 4500) {
      EXPECT_NEAR(20 * std::log10(record.held[5]), -40.0, 0.1);  // then 40 dB/s
    } else if (c == 6000) {
      EXPECT_NEAR(20 * std::log10(record.held[5]), -80.0, 0.1);  // meets the peak after 4 s
      EXPECT_NEAR(20 * std::log10(record.peak[5]), -80.0, 0.1);
    }
  }
}

// An infinite band amplitude reads as the largest float; peak, held value
// and average fall from it again instead of staying infinite or NaN.
TEST_F(AudioSpectrum, AnInfiniteAmplitudeFallsAgain) {
  SpectrumBallisticsState state{};
  SpectrumRecord record{};
  std::vector<float> v(kSpectrumBands, 0.5f);
  v[7] = std::numeric_limits<float>::infinity();
  Kernels().blocks.For<32>().spectrumBallistics(v.data(), state, record);
  EXPECT_EQ(record.peak[7], std::numeric_limits<float>::max());
  v[7] = 0.5f;
  for (int c = 0; c < 1500 * 40; ++c) Kernels().blocks.For<32>().spectrumBallistics(v.data(), state, record);
  EXPECT_EQ(record.peak[7], 0.5f);  // 40 s: back on the programme
  EXPECT_EQ(record.held[7], 0.5f);
  EXPECT_NEAR(record.meanSquare[7], 0.25f, 1e-5);
}

// A measured stage's energies are those of its stream's latest samples: the
// window ending with the sample that completed the hop or, when the budget
// of that call was spent, the one ending with the previous call's last
// sample. The streams are rebuilt with the decimator, call by call.
TEST_F(AudioSpectrum, EnergiesAreThoseOfTheWindowEndingAtTheMeasurement) {
  constexpr int kCalls = 900;
  constexpr int kHops[kSpectrumStages] = {141, 141, 141, 141, 120, 60, 30, 15, 7, 3};
  const std::vector<float> x = test::RandomFloats(32 * kCalls, 31);
  const HighBandFilterArray& filters = *BRELVOX_ISA_TABLE(kHighBandFilters, SelectedBuild());
  auto a = std::make_unique<Analyser>();
  std::vector<std::vector<float>> streams(kSpectrumStages);
  std::vector<SpectrumDecimatorState> decimators(kSpectrumStages - 1);
  // Energies of a stage's 20 bands over its window ending before sample e
  // (zeros before the start).
  auto reference = [&](int stage, long e, int band) {
    const HighBandFilter& f = filters[band];
    double c = 0.0, s = 0.0;
    for (int n = 0; n < f.length; ++n) {
      const long i = e - f.length + n;
      const double v = i >= 0 ? streams[size_t(stage)][size_t(i)] : 0.0;
      c += double(f.cosineTaps[n]) * v;
      s += double(f.sineTaps[n]) * v;
    }
    return c * c + s * s;
  };
  std::vector<int> checked(kSpectrumStages, 0);
  for (int call = 0; call < kCalls; ++call) {
    std::vector<long> before(kSpectrumStages);
    for (int k = 0; k < kSpectrumStages; ++k) before[size_t(k)] = long(streams[size_t(k)].size());
    float in[32];
    std::copy(x.begin() + 32 * call, x.begin() + 32 * call + 32, in);
    streams[0].insert(streams[0].end(), in, in + 32);
    for (int k = 0; k + 1 < kSpectrumStages; ++k) {
      const std::vector<float>& from = streams[size_t(k)];
      const int count = int(from.size() - size_t(before[size_t(k)]));
      float out[32];
      const int made = Kernels().slidingWindow76Append(out, from.data() + before[size_t(k)], count, decimators[size_t(k)]);
      streams[size_t(k) + 1].insert(streams[size_t(k) + 1].end(), out, out + made);
    }
    float energies[kSpectrumBands];
    std::memcpy(energies, a->bank.energies, sizeof energies);
    a->Call(Kernels(), [&](int64_t n) { return x[size_t(n)]; });
    for (int k = 0; k < kSpectrumStages; ++k) {
      const float* now = a->bank.energies + 20 * (kSpectrumStages - 1 - k);
      if (std::memcmp(now, energies + 20 * (kSpectrumStages - 1 - k), 20 * sizeof(float)) == 0) continue;
      const long end = long(streams[size_t(k)].size());
      const long onTime = end / kHops[k] * kHops[k];
      bool matched = false;
      for (const long e : {onTime, before[size_t(k)]}) {
        double worst = 0.0, peak = 0.0;
        for (int band = 0; band < 20; ++band) {
          const double r = reference(k, e, band);
          worst = std::max(worst, std::fabs(double(now[band]) - r));
          peak = std::max(peak, r);
        }
        matched = matched || worst <= 1e-4 * peak;
      }
      ASSERT_TRUE(matched) << "stage " << k << " call " << call;
      ++checked[size_t(k)];
    }
  }
  for (int k = 0; k < kSpectrumStages; ++k) EXPECT_GT(checked[size_t(k)], 0) << k;
}

}  // namespace
}  // namespace brelvox
