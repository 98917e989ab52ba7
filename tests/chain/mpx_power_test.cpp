// MPX power meter and controller fed directly: the 19 kHz reference, the
// histogram, the statistics periods and the gain schedule for the final
// limiter.
#include "chain/stages/mpx_power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/final_gain.h"
#include "params/param_tree.h"
#include "params/settings.h"
#include "params/status_records.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox::chain {
namespace {

constexpr double kPi = 3.14159265358979323846;

template <int N>
struct Meter {
  MpxPowerStageSettings settings = MpxPowerSettingsStart();
  MpxPowerState state;
  GateMask gate{};
  bool gated = false;
  MpxPowerInput<N> feed{};
  GainSchedule36 schedule = UnitySchedule();
  brelvox::MpxPowerSettings live;
  MpxpwrParams params;
  int64_t sample = 0;
  const MpxPowerKernels<N>& k = BRELVOX_ISA_TABLE(kMpxPowerKernels, SelectedBuild()).template For<N>();

  Meter() {
    MpxPowerStart(state);
    live.stats_reset = false;
    Apply();
  }
  void Apply() {
    RebuildHistogramFilter(live, settings);
    ApplyMpxPowerSettings(params, live, GeneralSettings{}, 0, settings.power);
  }
  // blocks of the signal f(sample); estimate too when the composite is f.
  template <class F>
  void Run(int blocks, F f, bool estimate = false) {
    std::vector<float> x(4 * N), zero(4 * N, 0.0f), unity(4 * N, 1.0f);
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < 4 * N; ++i) x[i] = f(sample + i);
      if (estimate)
        k.estimate(state, settings, x.data(), zero.data(), zero.data(), 0, unity.data(), false, gate, gated);
      k.measure(state, settings, x.data(), feed, gate, gated, schedule);
      sample += 4 * N;
    }
  }
};

float PowerDb(float ratio) { return 10.0f * std::log10(2.0f * ratio); }

auto Sine(double amplitude, double hz) {
  return [=](int64_t n) { return float(amplitude * std::sin(2.0 * kPi * hz * double(n) / 192000.0)); };
}

TEST(MpxPower, ReferenceSineReadsZeroDb) {
  test::AudioThreadFpMode fp;
  Meter<64> m;
  m.Run(3 * 192000 / 256, Sine(19.0 / 75.0, 19000.0));
  EXPECT_NEAR(PowerDb(m.state.shortPower), 0.0f, 0.01f);
  EXPECT_NEAR(PowerDb(m.state.longPower), 0.0f, 0.01f);
  EXPECT_EQ(m.state.ring.count, 30);
  MpxpowerStatus status;
  MpxPowerStatsToStatus(m.state, m.settings.power.statsRef, true, status);
  EXPECT_NEAR(status.pwr, 0.0, 0.05);
  // time = total / 768000 s: the four-times interpolated samples.
  EXPECT_DOUBLE_EQ(status.time, double(m.sample) / 192000.0);
  ASSERT_EQ(status.stats.size(), 401u);
  // 60 s not yet complete: no 60 s statistics entry.
  EXPECT_EQ(m.state.longHistory.Second().ring.count, 0u);
  MpxPowerStatsToStatus(m.state, m.settings.power.statsRef, false, status);
  EXPECT_TRUE(status.stats.empty());
  EXPECT_EQ(status.pwr, -1000.0);
}

// A block in which autopilot switches: the estimate weighs each sample with
// its own programme gain target, the one before the switch up to it and the
// one after from it on.
TEST(MpxPower, EstimateTakesEachSamplesProgrammeGain) {
  test::AudioThreadFpMode fp;
  Meter<32> m;
  constexpr int kSwitch = 20;
  const float before = 0.88f, after = 1.0f;
  std::vector<float> composite(128), pilot(128), rds(128, 0.0f), targets(128);
  for (int i = 0; i < 128; ++i) {
    composite[i] = 0.25f + 0.5f * float(i % 7) / 7.0f;
    pilot[i] = 0.05f * float(i % 3);
    targets[i] = i < kSwitch ? before : after;
  }
  m.k.estimate(m.state, m.settings, composite.data(), pilot.data(), rds.data(), 2, targets.data(), false, m.gate,
               false);
  // 128 samples: the first 192-sample sub-window is still open.
  double expected = 0.0;
  for (int i = 0; i < 128; ++i) {
    const float e = targets[i] * composite[i] + pilot[i];
    expected += double(e) * double(e);
  }
  EXPECT_DOUBLE_EQ(m.state.estimateSum, expected);
  double allAfter = 0.0;
  for (int i = 0; i < 128; ++i) allAfter += std::pow(double(after * composite[i] + pilot[i]), 2.0);
  EXPECT_GT(std::fabs(m.state.estimateSum - allAfter), 0.1) << "the pre-switch samples carry their own target";
}

// The stage's two halves of the estimate (its terms before the clipper, its
// sums in the control's loop) leave the state and the schedule as estimate
// then measure's control do, block after block: clamped and embedded-pilot
// samples, programme gain switches, gated frames, a restart of the start-up
// averaging, and sub-windows out of step (an estimate without a control).
template <int N>
void ExpectEstimateInTheControlLoopAsApart() {
  SCOPED_TRACE(::testing::Message() << "N " << N);
  test::AudioThreadFpMode fp;
  Meter<N> apart, joined;
  for (Meter<N>* m : {&apart, &joined}) {
    m->params.fast_on = m->params.slow_on = true;
    m->params.slow_timeconst = 0.4;
    m->Apply();
  }
  constexpr int L = 4 * N;
  constexpr int kBlocks = 2 * 192000 / L;
  const std::vector<float> x = test::RandomFloats(size_t(kBlocks) * L, 21, -1.3f, 1.3f);
  const std::vector<float> pilot = test::RandomFloats(L, 22, -0.3f, 0.3f);
  const std::vector<float> rds = test::RandomFloats(L, 23, -0.05f, 0.05f);
  std::vector<float> targets(L);
  alignas(16) float terms[L];
  for (int b = 0; b < kBlocks; ++b) {
    const float* composite = x.data() + size_t(b) * L;
    const float* mpx = x.data() + size_t((b * 7) % kBlocks) * L;
    for (int i = 0; i < L; ++i) targets[size_t(i)] = i < (b * 37) % L ? 0.8f : 0.95f;
    const int mode = b % 5;
    const bool embed = b % 2 == 0;
    const bool gated = b % 13 == 1;
    for (Meter<N>* m : {&apart, &joined}) {
      m->gate.present = b % 3 == 0;
      m->gate.words[0] = b % 11 == 3 ? 0x00ff00ff00ff00ffull : 0;
      for (int i = 0; i < 2 * N + 1; ++i) m->feed.slots[i] = b % 9 == 4 ? 0.0f : 0.3f;
      if (b == kBlocks / 2) {
        m->params.target = -2;  // restarts the start-up averaging
        m->Apply();
      }
    }
    if (b == kBlocks / 3) {  // an estimate alone puts the sub-windows out of step
      for (Meter<N>* m : {&apart, &joined})
        m->k.estimate(m->state, m->settings, composite, pilot.data(), rds.data(), mode, targets.data(), embed,
                      m->gate, gated);
    }
    apart.k.estimate(apart.state, apart.settings, composite, pilot.data(), rds.data(), mode, targets.data(), embed,
                     apart.gate, gated);
    apart.k.control(apart.state, apart.settings, mpx, apart.feed, apart.gate, gated, apart.schedule);
    joined.k.terms(terms, composite, pilot.data(), rds.data(), mode, targets.data(), embed);
    joined.k.estimateControl(joined.state, joined.settings, terms, mpx, joined.feed, joined.gate, gated,
                             joined.schedule);
    const MpxPowerState& a = apart.state;
    const MpxPowerState& j = joined.state;
    ASSERT_EQ(test::BytesOf(&apart.schedule, 1), test::BytesOf(&joined.schedule, 1)) << "block " << b;
    ASSERT_EQ(test::BytesOf(&a.slowPower, 1), test::BytesOf(&j.slowPower, 1)) << "block " << b;
    ASSERT_EQ(test::BytesOf(&a.estimateSum, 1), test::BytesOf(&j.estimateSum, 1)) << "block " << b;
    ASSERT_EQ(a.estimatePosition, j.estimatePosition) << "block " << b;
    ASSERT_EQ(a.startupSamples, j.startupSamples) << "block " << b;
    ASSERT_EQ(test::BytesOf(a.slowPowers, kMpxMaxSubWindowsPerBlock),
              test::BytesOf(j.slowPowers, kMpxMaxSubWindowsPerBlock))
        << "block " << b;
    ASSERT_EQ(test::BytesOf(&a.controlDb, 1), test::BytesOf(&j.controlDb, 1)) << "block " << b;
    ASSERT_EQ(test::BytesOf(&a.blockPower, 1), test::BytesOf(&j.blockPower, 1)) << "block " << b;
  }
  EXPECT_NE(apart.state.slowPower, 0.0f);
  EXPECT_LT(apart.state.controlDb, 0.0f) << "the loops steer";
}

TEST(MpxPower, EstimateInTheControlLoopAsApart) {
  ExpectEstimateInTheControlLoopAsApart<32>();
  ExpectEstimateInTheControlLoopAsApart<48>();
  ExpectEstimateInTheControlLoopAsApart<256>();
}

// The estimate's term of each sample by mode and pilot embedding: the
// composite limited to +-1, less 2.2 (stereo, SSB) or 3 (the other modes)
// times the pilot's overshoot when embedded, times the programme gain
// target, plus pilot and RDS.
TEST(MpxPower, EstimateTermsLimitAndTakeThePilotsOvershoot) {
  test::AudioThreadFpMode fp;
  const std::vector<float> composite = test::RandomFloats(128, 31, -1.5f, 1.5f);
  const std::vector<float> pilot = test::RandomFloats(128, 32, -0.3f, 0.3f);
  const std::vector<float> rds = test::RandomFloats(128, 33, -0.05f, 0.05f);
  const std::vector<float> targets = test::RandomFloats(128, 34, 0.8f, 1.0f);
  struct Case {
    int mode;
    bool embed;
    float factor;
  };
  for (const Case c : {Case{0, false, 0.0f}, Case{0, true, 2.2f}, Case{1, true, 2.2f}, Case{2, true, 3.0f},
                       Case{4, true, 3.0f}, Case{2, false, 0.0f}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " embedded " << c.embed);
    Meter<32> m;
    m.k.estimate(m.state, m.settings, composite.data(), pilot.data(), rds.data(), c.mode, targets.data(), c.embed,
                 m.gate, false);
    alignas(16) float terms[128];
    m.k.terms(terms, composite.data(), pilot.data(), rds.data(), c.mode, targets.data(), c.embed);
    double expected = 0.0;
    int overshoots = 0;
    for (size_t i = 0; i < 128; ++i) {
      float x = std::clamp(composite[i], -1.0f, 1.0f);
      const float over = (x + pilot[i]) - std::clamp(x + pilot[i], -1.0f, 1.0f);
      if (c.embed) x -= c.factor * over;
      overshoots += c.embed && over != 0.0f;
      const float e = targets[i] * x + pilot[i] + rds[i];
      EXPECT_EQ(terms[i], e) << "sample " << i;
      expected += double(e) * double(e);
    }
    // 128 samples: the first 192-sample sub-window is still open.
    EXPECT_DOUBLE_EQ(m.state.estimateSum, expected);
    if (c.embed) {
      EXPECT_GT(overshoots, 5);
    }
  }
}

TEST(MpxPower, HistogramBins) {
  test::AudioThreadFpMode fp;
  const struct {
    float value;
    int bin;
  } cases[] = {{1.0f, 350}, {-1.0f, 50}, {0.0f, 200}, {2.0f, 400}, {-5.0f, 0}, {0.5f, 275}, {1e30f, 400}};
  for (const auto& c : cases) {
    Meter<32> m;
    m.Run(4, [&](int64_t) { return c.value; });
    // Start the histogram over once the interpolator has settled.
    m.live.stats_reset = true;
    m.Apply();
    m.Run(10, [&](int64_t) { return c.value; });
    MpxpowerStatus status;
    MpxPowerStatsToStatus(m.state, m.settings.power.statsRef, true, status);
    EXPECT_EQ(m.state.histogram[c.bin], m.state.histogramCount) << c.value;
    EXPECT_EQ(status.stats[c.bin], 1.0) << c.value;
    EXPECT_EQ(m.state.histogramCount, 10u * 16u * 32u);
  }
}

// Statistics take one value per block and close one Second entry per second
// of audio at every chunk size.
template <int N>
void StatisticsPerSecond() {
  SCOPED_TRACE(N);
  Meter<N> m;
  m.Run(48000 / N, Sine(0.2, 1000.0));
  EXPECT_EQ(m.state.fastHistory.Second().ring.count, 1u);
  m.Run(48000 / N - 1, Sine(0.2, 1000.0));
  EXPECT_EQ(m.state.fastHistory.Second().ring.count, 1u);
  m.Run(1, Sine(0.2, 1000.0));
  EXPECT_EQ(m.state.fastHistory.Second().ring.count, 2u);
}

TEST(MpxPower, StatisticsPeriodIsOneSecondAtEveryChunkSize) {
  StatisticsPerSecond<32>();
  StatisticsPerSecond<240>();
  StatisticsPerSecond<256>();
}

// The fast loop in a closed loop (the control gain scales the multiplex as the
// final limiter would): the fast power settles at the target plus the fast
// offset; the schedule holds the gain for the final limiter's slot rule.
TEST(MpxPower, FastLoopSteersToTargetAndFillsTheSchedule) {
  test::AudioThreadFpMode fp;
  Meter<256> m;
  m.params.fast_on = true;
  m.params.fast_timeconst = 0.5;
  m.params.fast_attack = 0.5;
  m.params.fast_release = 0.5;
  m.params.target = 0.0;
  m.params.fast_offset = 1.0;
  m.params.standby = -60.0;
  m.Apply();
  for (float& s : m.feed.slots) s = 1.0f;  // programme power well above standby
  const double amplitude = 19.0 / 75.0 * std::pow(10.0, 6.0 / 20.0);  // 6 dB above the reference
  float gain = 1.0f;
  for (int b = 0; b < 20 * 750; ++b) {
    m.Run(1, [&](int64_t n) { return gain * Sine(amplitude, 19000.0)(n); });
    gain = m.state.controlGain;
  }
  EXPECT_NEAR(PowerDb(m.state.fastPower), 1.0f, 0.1f);
  EXPECT_NEAR(m.state.controlDb, -5.0f, 0.1f);
  EXPECT_EQ(m.state.standby, 0);
  EXPECT_EQ(m.state.slow.gainDb, 0.0f);
  EXPECT_EQ(m.schedule.position, int64_t(20 * 750) * 512);
  // Every segment of the schedule holds a gain of this loop; the slot rule of
  // the final section applies them 512 frames behind the position.
  for (float g : m.schedule.gains) EXPECT_NEAR(g, m.state.controlGain, 1e-3f);
  ScheduledGainRing ring{};
  for (int i = 0; i < 36; ++i) ring.slot[i] = m.schedule.gains[i];
  ring.counter = m.schedule.position;
  std::vector<float> block(4 * 256, 1.0f);
  BRELVOX_ISA_TABLE(kFinalGainKernels, IsaBuild::kSse2).For<256>().applySlotGain64(ring, block.data());
  for (float v : block) EXPECT_NEAR(v, m.state.controlGain, 1e-3f);

  // Programme power below the standby level: the loop releases at the
  // standby rate; a gated block holds the fast power.
  for (float& s : m.feed.slots) s = 0.0f;
  m.params.standby = 0.0;
  m.Apply();
  m.Run(1, [&](int64_t n) { return gain * Sine(amplitude, 19000.0)(n); });
  EXPECT_EQ(m.state.standby, 1);
  m.gated = true;
  const float held = m.state.fastPower;
  m.Run(10, [](int64_t) { return 0.9f; });
  EXPECT_EQ(m.state.fastPower, held);
}

// Weeks into a run without a restart (a millisecond sub-window each), the
// count of sub-windows since the restart stays at its largest value, so the
// follower keeps its settled attack, as one run a few hours in does.
TEST(MpxPower, SubWindowCountHoldsAtItsLargestValue) {
  test::AudioThreadFpMode fp;
  Meter<256> weeks, hours;
  for (Meter<256>* m : {&weeks, &hours}) {
    m->params.fast_on = true;
    m->params.fast_timeconst = 0.01;
    m->params.fast_attack = 0.5;
    m->params.target = 0.0;
    m->params.standby = -60.0;
    m->Apply();
    for (float& s : m->feed.slots) s = 1.0f;
    m->Run(1, Sine(0.5, 19000.0));  // the start: the restart check has run
  }
  weeks.state.startupWindows = std::numeric_limits<int32_t>::max() - 2;
  hours.state.startupWindows = 10000000;
  weeks.Run(200, Sine(0.5, 19000.0));
  hours.Run(200, Sine(0.5, 19000.0));
  EXPECT_EQ(weeks.state.startupWindows, std::numeric_limits<int32_t>::max());
  EXPECT_LT(hours.state.fast.followerDb, 0.0f);
  EXPECT_EQ(weeks.state.fast.followerDb, hours.state.fast.followerDb);
  EXPECT_EQ(weeks.state.fast.gainDb, hours.state.fast.gainDb);
}

// The over-reference level: the first pair of outer bins, from the outside
// in, at which the share of samples reaches the reference. A share equal to
// the reference reaches it, also where the single-precision reference lies
// above the share's double value (0.1, 0.001, 1e-7).
TEST(MpxPower, OverReferenceLevel) {
  const struct {
    int bin;
    uint64_t samples;  // in that bin, the rest in bin 200
    uint64_t total;
    float reference;
    double level;
  } cases[] = {
      {398, 1, 1000, 0.001f, 99.0},     {2, 1, 1000, 0.001f, 99.0},      {400, 1, 1000, 0.001f, 100.0},
      {390, 100, 1000, 0.1f, 95.0},     {0, 1, 10000000, 1e-7f, 100.0},  {399, 1, 100, 0.01f, 99.5},
      {200, 1000, 1000, 0.001f, 0.0},   {397, 1, 1001, 0.001f, 0.0},
  };
  for (const auto& c : cases) {
    MpxHistogramState state{};
    state.histogram[c.bin] = c.samples;
    state.histogram[200] += c.total - c.samples;
    state.histogramCount = c.total;
    state.histogramEnergy = 1.0;
    MpxpowerStatus status;
    MpxPowerStatsToStatus(state, c.reference, true, status);
    EXPECT_EQ(status.over_ref, c.level) << c.bin << " " << c.samples << "/" << c.total << " " << c.reference;
  }
}

TEST(MpxPower, SilenceReadsTheFloor) {
  Meter<128> m;
  m.Run(400, [](int64_t) { return 0.0f; });
  EXPECT_EQ(m.state.longPower, 0.0f);
  MpxpowerStatus status;
  MpxPowerStatsToStatus(m.state, m.settings.power.statsRef, true, status);
  EXPECT_EQ(status.stats[200], 1.0);
  EXPECT_EQ(m.state.fastHistory.Second().ring.Newest().mean, -9999.0);
}

}  // namespace
}  // namespace brelvox::chain
