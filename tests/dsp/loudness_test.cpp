/*
 * Checks the loudness measurement from filtered blocks up to gated readings. Meter<N> stands for
 * the chain: Step interpolates a 96 kHz block to 192 kHz and passes both to loudnessMeasureStep,
 * which gathers energy and peaks until a sub-block is complete and then renews the readings. Feed
 * repeats this over a signal and can report each completed sub-block. Most tests judge the
 * readings after a feed, while the gating tests set the state by hand or call the gating kernels
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/fir_design.h"
#include "dsp/loudness.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/support/ebur128_reference.h"

namespace brelvox {
namespace {

constexpr double kRate = 96000.0;
// 100 ms at 96 kHz, the length of one sub-block.
constexpr int kUpdateFrames = 9600;

const LoudnessKernelTable& Kernels() { return BRELVOX_ISA_TABLE(kLoudnessKernels, SelectedBuild()); }

// The chain's measurement for chunks of N frames: the 96 kHz block and its
// 192 kHz interpolation, block by block.
template <int N>
struct Meter {
  LoudnessFrontEnd frontEnd;
  LoudnessRunningState state{};
  PeakOversamplerState oversampler{};
  LoudnessReadings readings;

  explicit Meter(int gateWindowBlocks = 100) {
    InitFirStage48(frontEnd);
    frontEnd.gateWindowBlocks = gateWindowBlocks;
    readings.momentary = readings.shortTerm = readings.gated = -70.0f;
    readings.peak400ms = readings.peak3s = readings.peakWindow = -70.0f;
    readings.history.Reset();
  }
  // The oversampler runs even when block192 is given, so its history has no gap for the blocks
  // that follow. A given block192 replaces only the result that is measured.
  void Step(const StereoBlock<N>& block, const StereoBlock192<N>* block192 = nullptr) {
    const LoudnessKernels<N>& k = Kernels().blocks.template For<N>();
    StereoBlock192<N> interpolated;
    k.filterBlock64(interpolated, block, oversampler, frontEnd.packedFir);
    k.loudnessMeasureStep(block, block192 ? *block192 : interpolated, state, frontEnd, readings);
  }
  // Feeds whole blocks; after every completed sub-block calls onUpdate.
  void Feed(const std::vector<float>& signal, const std::function<void()>& onUpdate = {}) {
    for (size_t b = 0; b < signal.size() / StereoBlock<N>::kFloats; ++b) {
      // The ring index moves on with each completed sub-block, so a change of it marks an update.
      const int before = state.ringIndex;
      Step(test::BlockAt<StereoBlock<N>>(signal, int(b)));
      if (onUpdate && state.ringIndex != before) onUpdate();
    }
  }
};

// Inverse of the loudness formula -0.691 + 10 log10(mean square): -20 LUFS gives about 0.01172.
double MeanSquareOf(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

TEST(Loudness, FullScaleSineReadsZeroMomentary) {
  auto meter = std::make_unique<Meter<32>>();
  int updates = 0;
  meter->Feed(test::StereoSine(int(kRate * 1.6), 997.0, kRate, 1.0), [&] {
    // The first three updates come before 400 ms have been fed, when the momentary window is not
    // yet filled with the tone.
    if (++updates >= 4) {
      EXPECT_NEAR(meter->readings.momentary, 0.0, 0.05) << "update " << updates;
    }
  });
  EXPECT_EQ(updates, 16);
  EXPECT_NEAR(meter->readings.peak400ms, 0.0, 0.01);
}

// The 192 kHz peak of a tone is its true peak whatever its frequency (a 19 kHz
// tone read 4.4 dB low, below its own sample peak).
TEST(Loudness, AToneReadsItsTruePeakAtEveryFrequency) {
  // At 21 kHz there are only about 4.6 frames to a cycle and they can miss its crest, so the
  // expected -6.02 dB depends on the interpolation in Step.
  for (const double hz : {997.0, 10000.0, 15000.0, 19000.0, 21000.0}) {
    SCOPED_TRACE(hz);
    auto meter = std::make_unique<Meter<32>>();
    meter->Feed(test::StereoSine(int(kRate * 0.5), hz, kRate, 0.5));
    EXPECT_NEAR(meter->readings.peak400ms, 20.0 * std::log10(0.5), 0.05);
  }
}

TEST(Loudness, SilenceReadsTheFloorEverywhere) {
  auto meter = std::make_unique<Meter<64>>();
  meter->Feed(std::vector<float>(size_t(2 * kRate * 0.5), 0.0f));
  const LoudnessReadings& r = meter->readings;
  // The readings start at -70, so finding the floor here also shows that updates have run.
  for (float reading : {r.momentary, r.shortTerm, r.gated}) EXPECT_EQ(reading, -99.9f);
  for (float reading : {r.peak400ms, r.peak3s, r.peakWindow}) EXPECT_NEAR(reading, -99.9f, 1e-3);
}

// A few samples whose squares are beyond the float range still give finite
// readings, not infinity for as long as the window holds them.
TEST(Loudness, SquaresBeyondTheFloatRangeStayFinite) {
  // 2e19 squared is 4e38, just beyond the largest float of about 3.4e38; 1e30 squared is far
  // beyond it, yet both fit in a double.
  for (const float level : {2e19f, 1e30f}) {
    SCOPED_TRACE(level);
    auto meter = std::make_unique<Meter<32>>();
    std::vector<float> x = test::StereoSine(int(kRate), 997.0, kRate, 0.1);
    // These are ten frames at about 0.21 s. After 1 s the last 400 ms no longer hold them but the
    // longer windows do, which is why the short-term and gated readings are the ones checked.
    std::fill(x.begin() + 40000, x.begin() + 40020, level);
    meter->Feed(x);
    EXPECT_TRUE(std::isfinite(meter->readings.shortTerm));
    EXPECT_TRUE(std::isfinite(meter->readings.gated));
  }
}

TEST(Loudness, GatedReadingAgreesWithLibebur128) {
  constexpr double kSeconds = 12.0;
  const int frames = int(kRate * kSeconds);
  auto noise = [&](float amplitude, uint32_t seed) {
    std::vector<float> s = test::RandomFloats(2 * size_t(frames), seed, -amplitude, amplitude);
    return s;
  };
  auto sine = [&](double frequency, double amplitude) { return test::StereoSine(frames, frequency, kRate, amplitude); };
  // i / 2 is the frame, so with spans of 96000 frames the first second comes from a, the next from
  // b, and so on. Both signals must have the same length.
  auto alternate = [&](const std::vector<float>& a, const std::vector<float>& b, int spanFrames) {
    std::vector<float> s(a.size());
    for (size_t i = 0; i < s.size(); ++i) s[i] = ((i / 2) / size_t(spanFrames)) % 2 ? b[i] : a[i];
    return s;
  };
  std::vector<float> tones = sine(100, 0.2);
  const std::vector<float> treble = sine(5000, 0.1), air = sine(12000, 0.05);
  for (size_t i = 0; i < tones.size(); ++i) tones[i] += treble[i] + air[i];

  const struct {
    const char* name;
    std::vector<float> signal;
  } cases[] = {
      {"997 Hz at -20 dBFS", sine(997, 0.1)},
      {"white noise at -30 dBFS", noise(0.0316f, 3)},
      {"tones at 100 Hz, 5 kHz and 12 kHz", tones},
      {"40 Hz", sine(40, 0.3)},
      {"-20 and -40 LUFS halves", alternate(sine(1000, 0.1), sine(1000, 0.01), frames / 2)},
      {"tone bursts with silence", alternate(sine(2000, 0.2), std::vector<float>(2 * size_t(frames), 0.0f), 96000)},
      {"quiet and loud noise every 1.5 s", alternate(noise(0.3f, 4), noise(0.003f, 5), 144000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window holds the same 400 ms blocks that the reference gates:
    // those ending at 0.4 s, 0.5 s, ... 12 s.
    auto meter = std::make_unique<Meter<32>>(int(kSeconds * 10) - 3);
    // The window is 117 blocks: 120 sub-blocks less the first three, which end before 0.4 s.
    meter->Feed(c.signal);
    EXPECT_NEAR(meter->readings.gated, test::ReferenceIntegratedLoudness(c.signal, kRate), 0.1);
  }
}

TEST(Loudness, GatingOverTheWindow) {
  // Every ring entry set by hand; the update appends one more entry of the
  // level at the newest position, so the window holds exactly the pattern.
  const struct {
    const char* name;
    double even, odd;  // levels of the even and odd ring positions (LUFS)
    int window;
    float gated;
  } cases[] = {
      {"all at -65: no relative pass", -65, -65, 100, -65.0f},
      {"half at -20, half at -40: the relative gate drops -40", -20, -40, 100, -20.0f},
      {"below the absolute gate", -75, -75, 100, -99.9f},
      {"empty window", -20, -20, 0, -99.9f},
      {"a window beyond the ring is the ring", -30, -30, 5000, -30.0f},
  };
  // In the second case the mean of all entries is near -23 LUFS, which puts the relative gate near
  // -33. The -40 entries drop out and the rest average to -20.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meter = std::make_unique<Meter<32>>(c.window);
    LoudnessRunningState& s = meter->state;
    // The ring keeps each entry twice, kLoudnessRingEntries apart, so both copies need the
    // pattern.
    for (int i = 0; i < 2 * kLoudnessRingEntries; ++i) s.momentaryRing[i] = MeanSquareOf(i % 2 ? c.odd : c.even);
    // The new entry lands at 0 and 1200 (even) with the even level.
    const double energy = MeanSquareOf(c.even) * kUpdateFrames;
    // Energies are sums over a sub-block, hence the factor of 9600 frames. These three and the new
    // sub-block make up the 400 ms; element 0 can stay zero, as the new energy is the fourth.
    for (int i = 1; i < 4; ++i) s.lastEnergies[i] = energy;
    s.subBlockEnergy = energy;
    Kernels().loudnessGateUpdate(s, meter->frontEnd, meter->readings);
    EXPECT_NEAR(meter->readings.momentary, c.even, 1e-4);
    EXPECT_NEAR(meter->readings.gated, c.gated, 1e-4);
    EXPECT_EQ(s.ringIndex, 1);
  }
}

TEST(Loudness, GatedMeanCountsValuesAtOrAboveTheThreshold) {
  // The threshold itself counts: of 1, 2, 3 at threshold 2 the values 2 and 3 pass and give 2.5.
  // With no values, or none that pass, the mean must be 0 rather than a division by zero.
  const struct {
    std::vector<double> values;
    double threshold, mean;
  } cases[] = {{{}, 0.0, 0.0}, {{1, 2, 3}, 2, 2.5}, {{1, 2, 3}, 3, 3}, {{1, 2, 3}, 4, 0}, {{0, 0}, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(Kernels().gatedMeanDouble(c.values.data(), int(c.values.size()), c.threshold), c.mean);
}

TEST(Loudness, APeakHoldsForFourAndThirtyUpdates) {
  auto meter = std::make_unique<Meter<32>>();
  const StereoBlock<32> silence{};
  StereoBlock192<32> spike{};
  // The negative sign checks that the peak uses the magnitude: 1.0 is exactly 0 dB.
  spike.s[77] = -1.0f;
  // N = 32 means 64 frames per block, so 150 blocks fill a sub-block and the last of them brings
  // the new reading.
  constexpr int kBlocksPerUpdate = kUpdateFrames / 64;
  std::vector<float> peak400ms, peak3s;
  for (int update = 1; update <= 40; ++update)
    for (int b = 0; b < kBlocksPerUpdate; ++b) {
      meter->Step(silence, update == 3 && b == 17 ? &spike : nullptr);
      if (b == kBlocksPerUpdate - 1) {
        peak400ms.push_back(meter->readings.peak400ms);
        peak3s.push_back(meter->readings.peak3s);
      }
    }
  for (int update = 1; update <= 40; ++update) {
    SCOPED_TRACE(update);
    // The spike falls in update 3. A window of four sub-blocks therefore shows it in updates 3 to
    // 6, and one of thirty in updates 3 to 32.
    EXPECT_EQ(peak400ms[update - 1] == 0.0f, update >= 3 && update <= 6);
    EXPECT_EQ(peak3s[update - 1] == 0.0f, update >= 3 && update <= 32);
  }
}

TEST(Loudness, EveryChunkSizeClosesSubBlocksEvery9600Frames) {
  // 1.2 s of noise: twelve updates whatever the block length (9600 is not a
  // multiple of every block).
  const std::vector<float> signal = test::RandomFloats(2 * size_t(kRate * 1.2), 8, -0.5f, 0.5f);
  auto reference = std::make_unique<Meter<32>>();
  reference->Feed(signal);
  ASSERT_EQ(reference->state.ringIndex, 12);
  EXPECT_EQ(reference->readings.history.Second().ring.count, 1u);
  ForEachChunkSize([&]<int N>() {
    SCOPED_TRACE(N);
    auto meter = std::make_unique<Meter<N>>();
    meter->Feed(signal);
    const LoudnessReadings& r = meter->readings;
    const LoudnessReadings& e = reference->readings;
    EXPECT_EQ(meter->state.ringIndex, 12);
    // The 115200 frames must be a whole number of blocks as well as of sub-blocks, or a rest would
    // remain: at N = 256 they are 225 blocks of 512 frames.
    EXPECT_EQ(meter->state.subBlockFrames, 0);
    EXPECT_NEAR(r.momentary, e.momentary, 1e-4);
    EXPECT_NEAR(r.shortTerm, e.shortTerm, 1e-4);
    EXPECT_NEAR(r.gated, e.gated, 1e-4);
    // A maximum does not depend on how the samples are grouped, while energy sums may round
    // differently, so only the peak is compared exactly.
    EXPECT_EQ(r.peak400ms, e.peak400ms);
  });
}

}  // namespace
}  // namespace brelvox
