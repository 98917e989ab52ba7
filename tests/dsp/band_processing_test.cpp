#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/band_meter.h"
#include "dsp/band_processing.h"
#include "tests/dsp/band_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

double Db(double v) { return 20.0 * std::log10(v); }
float Gain(double db) { return float(std::pow(10.0, db / 20.0)); }

constexpr double kThresholdDb = -20.0;

// A compressor with unity drive and output gain, threshold -20 dB, no
// fidelity, no gate, peak detector.
BandprocessParams PlainCompressor() {
  BandprocessParams p;
  p.fidelity_on = false;
  p.gate_on = false;
  p.peak_mode = true;
  p.drive = EachDouble<6>(0);
  p.postgain = EachDouble<6>(0);
  p.base_thres = EachDouble<6>(kThresholdDb);
  p.threshold = EachDouble<6>(0);
  p.ratio = EachDouble<6>(100);
  p.stereo_link = false;
  return p;
}

SetupParams PlainSetup() {
  SetupParams setup;
  setup.preset_mode = kPresetModeVd2;
  setup.band_matricing = false;
  setup.stereo_link = false;
  return setup;
}

// One band processing stage with its records, run on a band signal at
// chunk size N; the band balance table comes from the balance read-out of
// the input, as the stage chain makes it.
template <int N>
struct Compressor {
  explicit Compressor(const BandprocessParams& p, const SetupParams& setup = PlainSetup(), bool ready = true)
      : k(BRELVOX_ISA_TABLE(kBandProcessKernels, SelectedBuild()).template For<N>()),
        meterKernels(BRELVOX_ISA_TABLE(kBandMeterKernels, SelectedBuild()).template For<N>()) {
    settings = std::make_unique<BandProcessRecord>();
    state = std::make_unique<BandProcessState>(MakeBandProcessState());
    ApplyBandStageSettings(*settings, p, setup, ready);
  }
  // after(frame) runs after every block with the frame count so far.
  std::vector<float> Run(const std::vector<float>& signal, const std::function<void(int)>& after = {}) {
    return test::RunBandBlocks<N>(
        signal,
        [&](BandBlock<N>& out, const BandBlock<N>& in) {
          meterKernels.computeBandMetersDb(in, balance, settings->fidelitySmoothing, false, false, table);
          k.bandStageProcessB(out, in, *state, *settings, meters, table, mono);
        },
        [&](size_t block) {
          if (after) after(int((block + 1) * 2 * N));
        });
  }
  const BandProcessKernels<N>& k;
  const BandMeterKernels<N>& meterKernels;
  std::unique_ptr<BandProcessRecord> settings;
  std::unique_ptr<BandProcessState> state;
  BandBalanceState balance{};
  BandAnalysisTable table{};
  BandProcessMeters meters{};
  MonoDetectorState mono{false, false, 2 * N};
};

// A 1 kHz sine on every lane (a sample on every crest), its amplitude in
// dB relative to the threshold given per frame.
std::vector<float> SineAboveThreshold(int frames, const std::function<double(int)>& dbAbove) {
  return test::BandSignal(frames, [&](int n, int) {
    return float(Gain(kThresholdDb + dbAbove(n)) * std::sin(2 * M_PI * 1000.0 * n / 96000.0));
  });
}

TEST(BandProcessing, RatioSetsTheGainAboveThreshold) {
  test::ScopedAudioFpMode fp;
  struct Case {
    double ratio, above, expectDb;
  };
  for (const Case c : {Case{100, 6, -6}, Case{50, 6, -3}, Case{100, -6, 0}, Case{0, 12, 0}}) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " level " << c.above);
    BandprocessParams p = PlainCompressor();
    p.ratio = EachDouble<6>(c.ratio);
    Compressor<32> comp(p);
    comp.Run(SineAboveThreshold(48000, [&](int) { return c.above; }));
    for (int l = 0; l < 12; ++l) EXPECT_NEAR(Db(comp.state->gain[l]), c.expectDb, 0.01) << "lane " << l;
    EXPECT_NEAR(Db(comp.meters.gain.value[0]), c.expectDb, 0.02);
  }
}

TEST(BandProcessing, DeadBandHoldsSmallChanges) {
  test::ScopedAudioFpMode fp;
  BandprocessParams p = PlainCompressor();
  p.brelvox = EachDouble<6>(1.0);
  p.release = EachDouble<6>(100);
  Compressor<32> comp(p);
  // The attack stops once the target lies within 1 dB below the gain.
  comp.Run(SineAboveThreshold(48000, [](int) { return 6.0; }));
  const float reduced = comp.state->gain[0];
  EXPECT_NEAR(Db(reduced), -5.0, 0.01);
  for (double db : {5.5, 4.5}) {  // targets within 1 dB on either side
    comp.Run(SineAboveThreshold(48000, [&](int) { return db; }));
    EXPECT_EQ(comp.state->gain[0], reduced) << db;
  }
  // A target 2 dB above moves the gain until it is within 1 dB again.
  comp.Run(SineAboveThreshold(48000, [](int) { return 3.0; }));
  EXPECT_NEAR(Db(comp.state->gain[0]), -4.0, 0.01);
}

TEST(BandProcessing, SustainRecoversAtReleaseSustainThenAtRelease) {
  test::ScopedAudioFpMode fp;
  BandprocessParams p = PlainCompressor();
  p.sustain_on = true;
  p.sustain = EachDouble<6>(50);
  p.releasesustain = EachDouble<6>(40);
  p.release = EachDouble<6>(20);
  Compressor<32> comp(p);
  // Loud while the gain is still falling, then 20 dB below threshold.
  const int loud = 1280;
  std::vector<float> gains;
  auto in = SineAboveThreshold(64 * 200, [&](int n) { return n < loud ? 6.0 : -20.0; });
  comp.Run(in, [&](int) { gains.push_back(comp.state->gain[0]); });
  auto slope = [&](int from, int to) {  // dB per second between block ends
    return (Db(gains[to / 64 - 1]) - Db(gains[from / 64 - 1])) / ((to - from) / 96000.0);
  };
  ASSERT_LT(Db(gains[loud / 64 - 1]), -3.0);
  // The level drops within a half-wave; the rise holds 4800 samples from there.
  EXPECT_NEAR(slope(loud + 128, loud + 4736), 40.0, 0.1);
  EXPECT_NEAR(slope(loud + 4992, loud + 8192), 20.0, 0.1);
}

TEST(BandProcessing, GatedBandHoldsOrMovesToTheAverageGain) {
  test::ScopedAudioFpMode fp;
  for (bool toAverage : {false, true}) {
    SCOPED_TRACE(toAverage ? "to average" : "hold");
    BandprocessParams p = PlainCompressor();
    p.gate_on = true;
    p.gate = EachDouble<6>(-40);
    p.gate_to_avg = toAverage;
    p.avg_speed_gain = EachDouble<6>(10.0);
    p.release = EachDouble<6>(10);
    Compressor<32> comp(p);
    // 0.5 s at +12 dB, then 40 dB below the gate. The gate average starts
    // at 0, so the first period is gated.
    float gateGain = 0;
    bool wasGated = false;
    const int loud = 48000;
    comp.Run(SineAboveThreshold(6 * 48000, [&](int n) { return n < loud ? 12.0 : -40.0; }), [&](int frames) {
      if (frames > loud && !wasGated && comp.meters.gated[0]) {
        wasGated = true;
        gateGain = comp.state->gain[0];
      }
      if (frames > 96 && frames < loud) {
        EXPECT_EQ(comp.meters.gated[0], 0) << frames;
      }
    });
    ASSERT_TRUE(wasGated);
    for (int l = 0; l < 12; ++l) EXPECT_EQ(comp.meters.gated[l], 1);
    const float average = comp.state->averageGain[0];
    EXPECT_GT(Db(average) - Db(gateGain), 3.0);  // the average stayed above the reduced gain
    if (toAverage) EXPECT_NEAR(Db(comp.state->gain[0]), Db(average), 0.01);
    else EXPECT_EQ(comp.state->gain[0], gateGain);
  }
}

// A burst far above full scale whose half-wave sums overflow: the gate
// average takes the largest float instead of turning NaN for good, so a band
// that then falls below its gate is gated again.
TEST(BandProcessing, GateWorksAgainAfterAnOverflowingBurst) {
  test::ScopedAudioFpMode fp;
  BandprocessParams p = PlainCompressor();
  p.peak_mode = false;
  p.gate_on = true;
  p.gate = EachDouble<6>(-40);
  Compressor<32> comp(p);
  comp.Run(SineAboveThreshold(9600, [](int n) { return n < 4800 ? 12.0 : 780.0; }));  // 1e38 at the end
  comp.Run(SineAboveThreshold(3 * 96000, [](int) { return -40.0; }));
  for (int l = 0; l < 12; ++l) {
    EXPECT_EQ(comp.meters.gated[l], 1) << "lane " << l;
    EXPECT_TRUE(std::isfinite(comp.state->gateAverage[l])) << "lane " << l;
  }
}

TEST(BandProcessing, DetectorLengthIsClampedToOneToSix) {
  test::ScopedAudioFpMode fp;
  const std::vector<float> in = test::RandomFloats(size_t(64) * 12 * 200, 21, -0.3f, 0.3f);
  auto run = [&](int32_t nbperiod) {
    BandprocessParams p = PlainCompressor();
    p.peak_mode = false;
    p.nbperiod = nbperiod;
    Compressor<32> comp(p);
    return comp.Run(in);
  };
  EXPECT_EQ(run(0), run(1));
  EXPECT_EQ(run(9), run(6));
  EXPECT_NE(run(6), run(1));
}

TEST(BandProcessing, OffCopiesTheInputWithIdleMeters) {
  test::ScopedAudioFpMode fp;
  const std::vector<float> in = test::RandomFloats(size_t(64) * 12 * 20, 5, -0.5f, 0.5f);
  for (bool ready : {true, false}) {
    BandprocessParams p = PlainCompressor();
    p.on = !ready;  // off, or on with the chain not ready
    Compressor<32> comp(p, PlainSetup(), ready);
    comp.Run(SineAboveThreshold(6400, [](int) { return 12.0; }));
    EXPECT_EQ(comp.Run(in), in);
    for (int l = 0; l < 12; ++l) {
      EXPECT_EQ(comp.meters.gated[l], 1);
      EXPECT_EQ(comp.meters.level.value[l], 0.0f);
      EXPECT_EQ(comp.meters.level.held[l], 0.0f);
      EXPECT_EQ(comp.meters.gain.value[l], 1.0f);
      EXPECT_EQ(comp.meters.gain.held[l], 1.0f);
    }
  }
}

TEST(BandProcessing, VoiceModeMovesTheThresholdOverChangespeed) {
  test::ScopedAudioFpMode fp;
  BandprocessParams p = PlainCompressor();
  p.voicethres = EachDouble<6>(-6);
  SetupParams setup = PlainSetup();
  setup.smoothband_on = true;
  setup.changespeed = 1.0;
  Compressor<32> comp(p, setup);
  comp.mono = {true, true, 64};
  int reached = -1;
  comp.Run(SineAboveThreshold(96000 * 3 / 2, [](int) { return -12.0; }), [&](int frames) {
    if (reached < 0 && comp.state->voiceThreshold.current[0] == Gain(-6)) reached = frames;
  });
  // 0.006 dB per 1 ms period: 1000 periods.
  EXPECT_NEAR(reached / 96.0, 1000.0, 2.0);
  // Back to stereo: the multiplier returns to 1.
  comp.mono = {false, false, 64};
  comp.Run(SineAboveThreshold(96000 * 3 / 2, [](int) { return -12.0; }));
  EXPECT_EQ(comp.state->voiceThreshold.current[0], 1.0f);
}

// The gain curve is the same in seconds at N = 32 and N = 256: the control
// periods fall on the same frames, the voice mode changes mid-block.
TEST(BandProcessing, SameGainCurveInSecondsAtEveryBlockLength) {
  test::ScopedAudioFpMode fp;
  BandprocessParams p = PlainCompressor();
  p.fidelity_on = true;
  p.fidelity = EachDouble<6>(50);
  p.gate_on = true;
  p.voicethres = EachDouble<6>(-3);
  p.voicemix = EachDouble<6>(2);
  p.voiceattack_on = true;
  p.voiceattack = EachDouble<6>(2000);
  SetupParams setup = PlainSetup();
  setup.smoothband_on = true;
  setup.changespeed = 0.2;
  Compressor<32> a(p, setup);
  Compressor<256> b(p, setup);
  const int frames = 512 * 300;
  const std::vector<float> in = test::BandSignal(frames, [](int n, int l) {
    const double db = n < 40000 ? 8.0 : (n < 90000 ? -3.0 : 10.0);
    return float(Gain(kThresholdDb + db + l) * std::sin(2 * M_PI * (300.0 + 150.0 * l) * n / 96000.0));
  });
  // Mono from frame 60000 + 100 on, reported in the block that holds it.
  auto monoFor = [](int first, int frames) {
    const int change = 60100;
    if (first + frames <= change) return MonoDetectorState{false, false, frames};
    if (first > change) return MonoDetectorState{true, true, frames};
    return MonoDetectorState{true, false, change - first};
  };
  std::vector<float> gainsA, gainsB;
  a.mono = monoFor(0, 64);
  a.Run(in, [&](int done) {
    if (done % 512 == 0) gainsA.insert(gainsA.end(), a.state->gain, a.state->gain + 12);
    a.mono = monoFor(done, 64);
  });
  b.mono = monoFor(0, 512);
  b.Run(in, [&](int done) {
    gainsB.insert(gainsB.end(), b.state->gain, b.state->gain + 12);
    b.mono = monoFor(done, 512);
  });
  ASSERT_EQ(gainsA.size(), gainsB.size());
  double largest = 0;
  for (size_t i = 0; i < gainsA.size(); ++i) largest = std::max(largest, std::fabs(Db(gainsA[i]) - Db(gainsB[i])));
  EXPECT_LT(largest, 0.01);
  EXPECT_LT(Db(gainsA.back()), -1.0);  // the stage did compress
}

// A band's lanes follow that band's settings alone: among bands of other
// settings a band gives the same bytes as when every band is set like it
// (threshold, ratio, drive, output and voice gains, attack and release,
// dead band, gate, fidelity, in both detector modes with the voice mode
// changing mid-block).
TEST(BandProcessing, EachBandFollowsItsOwnSettings) {
  test::ScopedAudioFpMode fp;
  static constexpr int N = 32;
  BandprocessParams mixed = PlainCompressor();
  mixed.fidelity_on = true;
  mixed.gate_on = true;
  mixed.voiceattack_on = true;
  for (int b = 0; b < kBandCount; ++b) {
    mixed.base_thres[b] = -30.0 + 3.0 * b;
    mixed.ratio[b] = 35.0 + 13.0 * b;
    mixed.drive[b] = 1.5 * b;
    mixed.postgain[b] = 2.0 - b;
    mixed.attack[b] = 200.0 + 150.0 * b;
    mixed.voiceattack[b] = 900.0 - 100.0 * b;
    mixed.release[b] = 5.0 + 20.0 * b;
    mixed.brelvox[b] = 0.2 * b;
    mixed.gate[b] = -50.0 + 4.0 * b;
    mixed.fidelity[b] = 10.0 * b;
    mixed.voicethres[b] = -0.5 * b;
    mixed.voicemix[b] = 0.4 * b - 1.0;
  }
  SetupParams setup = PlainSetup();
  setup.smoothband_on = true;
  setup.changespeed = 0.2;
  const int frames = 2 * N * 400;
  const std::vector<float> in = test::BandSignal(frames, [](int n, int l) {
    const double db = n < 9000 ? 6.0 : (n < 16000 ? -40.0 : 3.0);
    return float(Gain(kThresholdDb + db - l) * std::sin(2 * M_PI * (200.0 + 370.0 * l) * n / 96000.0));
  });
  auto run = [&](const BandprocessParams& p) {
    Compressor<N> comp(p, setup);
    // Mono from frame 20000 + 10 on, reported in the block that holds it.
    auto monoFor = [](int first) {
      const int change = 20010;
      if (first + 2 * N <= change) return MonoDetectorState{false, false, 2 * N};
      if (first > change) return MonoDetectorState{true, true, 2 * N};
      return MonoDetectorState{true, false, change - first};
    };
    comp.mono = monoFor(0);
    return comp.Run(in, [&](int done) { comp.mono = monoFor(done); });
  };
  for (const bool peak : {false, true}) {
    mixed.peak_mode = peak;
    const std::vector<float> all = run(mixed);
    for (int b = 0; b < kBandCount; ++b) {
      SCOPED_TRACE(testing::Message() << (peak ? "peak" : "mean") << " band " << b);
      BandprocessParams alike = mixed;
      for (auto* v : {&alike.base_thres, &alike.ratio, &alike.drive, &alike.postgain, &alike.attack, &alike.voiceattack,
                      &alike.release, &alike.brelvox, &alike.gate, &alike.fidelity, &alike.voicethres, &alike.voicemix})
        *v = EachDouble<6>((*v)[b]);
      const std::vector<float> one = run(alike);
      int differing = 0;
      for (int n = 0; n < frames; ++n)
        for (const int l : {2 * b, 2 * b + 1})
          differing += std::memcmp(&all[size_t(n) * 12 + l], &one[size_t(n) * 12 + l], sizeof(float)) != 0;
      EXPECT_EQ(differing, 0);
    }
  }
}

}  // namespace
}  // namespace brelvox
