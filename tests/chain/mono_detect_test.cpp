// Mono detection: decision timing in 20 ms verdicts, the freeze below
// -40 dBFS, the forced-mono cross-fade and the report of the change frame.
#include "chain/stages/mono_detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "chain/settings/monitoring_settings.h"
#include "params/settings.h"
#include "params/status_records.h"
#include "tests/dsp/agc_test_util.h"

namespace brelvox::chain {
namespace {

constexpr int kDecision = 1920;  // frames per verdict

MonoDetectSettings Defaults(bool forcemono) {
  brelvox::MonoDetectSettings m;
  m.forcemono = forcemono;
  MonoDetectSettings s{};
  ApplyMonoDetectSettings(m, s);
  return s;
}

// Frame f of a programme: (left, right).
using Programme = std::function<std::pair<float, float>(int64_t)>;

// Runs the detector over frames [from, to) in whole blocks and calls watch
// after every block with the block's report and its first frame.
template <int N>
struct Runner {
  MonoDetectState state{};
  MonoDetectSettings settings;
  std::vector<float> out;  // all output frames, interleaved
  std::vector<float> in;
  int64_t frame = 0;

  explicit Runner(const MonoDetectSettings& s) : settings(s) {}

  void Run(int64_t frames, const Programme& p,
           const std::function<void(const MonoDetectReport&, int64_t)>& watch = nullptr) {
    const auto& k = BRELVOX_ISA_TABLE(kMonoDetectKernels, IsaBuild::kSse2).template For<N>();
    for (int64_t done = 0; done < frames; done += 2 * N) {
      StereoBlock<N> x, y;
      for (int i = 0; i < 2 * N; ++i) {
        const auto [l, r] = p(frame + i);
        x.s[2 * i] = l;
        x.s[2 * i + 1] = r;
      }
      MonoDetectReport report{};
      k.process(y, state, x, settings, report);
      in.insert(in.end(), x.s, x.s + 4 * N);
      out.insert(out.end(), y.s, y.s + 4 * N);
      if (watch) watch(report, frame);
      frame += 2 * N;
    }
  }
};

Programme Noise(float level, float rightGain, uint32_t seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  auto dist = std::make_shared<std::uniform_real_distribution<float>>(-level, level);
  return [=](int64_t) {
    const float v = (*dist)(*rng);
    return std::pair{v, rightGain * v};
  };
}

Programme Independent(float level, uint32_t seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  auto dist = std::make_shared<std::uniform_real_distribution<float>>(-level, level);
  return [=](int64_t) {
    const float l = (*dist)(*rng);
    return std::pair{l, (*dist)(*rng)};
  };
}

// The frame at which the decision changed, from the reports; -1 if none.
template <int N>
int64_t RunUntilChange(Runner<N>& r, int64_t frames, const Programme& p) {
  int64_t at = -1;
  r.Run(frames, p, [&](const MonoDetectReport& rep, int64_t first) {
    if (at < 0 && rep.switchIndex < 2 * N) {
      EXPECT_NE(rep.monoAtStart, rep.monoAtEnd);
      at = first + rep.switchIndex;
    } else if (rep.switchIndex == 2 * N) {
      EXPECT_EQ(rep.monoAtStart, rep.monoAtEnd);
    }
  });
  return at;
}

template <int N>
void DecisionTiming() {
  SCOPED_TRACE(N);
  test::AudioThreadFpMode fp;
  Runner<N> r(Defaults(false));
  // Identical channels at -20 dBFS: mono on the 28th verdict (560 ms).
  const int64_t toMono = RunUntilChange(r, 40 * kDecision, Noise(0.1f, 1.0f, 1));
  EXPECT_EQ(toMono, 28 * kDecision - 1);
  EXPECT_EQ(r.state.counter, 27);
  // The output is the input while forcemono is off.
  EXPECT_EQ(r.out, r.in);
  MonodetectStatus status;
  MonoDetectToStatus(r.state, r.settings.count, status);
  EXPECT_TRUE(status.active);
  EXPECT_EQ(status.vucount, 100);

  // Settled mono back to stereo: 55 verdicts.
  const int64_t start = r.frame;
  const int64_t toStereo = RunUntilChange(r, 80 * kDecision, Independent(0.5f, 2));
  ASSERT_GE(toStereo, 0);
  const int64_t firstVerdict = (start / kDecision + 1) * kDecision - 1;
  EXPECT_EQ(toStereo, firstVerdict + 54 * kDecision);
  MonoDetectToStatus(r.state, r.settings.count, status);
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.vucount, -100);
}

TEST(MonoDetect, DecisionTakes28VerdictsAndBackTakes55) {
  DecisionTiming<32>();
  DecisionTiming<240>();
}

// Input far above full scale (a host sending 16-bit sample values as floats,
// or a burst of 1e6) moves the statistics at most to the frame's own values:
// afterwards they are finite and a mono programme is detected again.
TEST(MonoDetect, InputFarAboveFullScaleLeavesTheStatisticsUsable) {
  test::AudioThreadFpMode fp;
  for (const float level : {32767.0f, 1e6f, 1e30f}) {
    SCOPED_TRACE(level);
    Runner<32> r(Defaults(false));
    r.Run(50 * kDecision, Independent(level, 11));
    EXPECT_TRUE(std::isfinite(r.state.avgPan) && std::isfinite(r.state.deviation) && std::isfinite(r.state.spread))
        << r.state.avgPan << " " << r.state.deviation << " " << r.state.spread;
    const int64_t toMono = RunUntilChange(r, 120 * kDecision, Noise(0.1f, 1.0f, 12));
    EXPECT_GE(toMono, 0);
    EXPECT_EQ(r.state.mono, 1);
  }
}

TEST(MonoDetect, QuietProgrammeFreezesEverything) {
  test::AudioThreadFpMode fp;
  Runner<32> r(Defaults(true));
  // Below -40 dBFS (and below the weight threshold): nothing moves.
  r.Run(100 * kDecision, Noise(0.004f, 1.0f, 3));
  EXPECT_EQ(r.state.mono, 0);
  EXPECT_EQ(r.state.counter, 0);
  EXPECT_EQ(r.state.avgPan, 0.0f);
  EXPECT_EQ(r.state.spread, 0.0f);
  EXPECT_EQ(r.out, r.in);
  // Settled stereo, then quiet: the counter stays where it was.
  Runner<32> s(Defaults(false));
  s.Run(60 * kDecision, Independent(0.5f, 4));
  ASSERT_EQ(s.state.counter, -27);
  s.Run(60 * kDecision, Noise(0.003f, 1.0f, 5));
  EXPECT_EQ(s.state.counter, -27);
  EXPECT_EQ(s.state.mono, 0);
}

// A lower count while the counter stands beyond it: the counter comes within
// the new range, so vucount stays within -100..100 and the way back takes the
// new range, 2 x count + 1 verdicts, quiet or loud.
TEST(MonoDetect, LowerCountTakesTheCounterIntoItsRange) {
  test::AudioThreadFpMode fp;
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet);
    Runner<32> r(Defaults(false));
    ASSERT_GE(RunUntilChange(r, 40 * kDecision, Noise(0.1f, 1.0f, 21)), 0);
    ASSERT_EQ(r.state.counter, 27);
    r.settings.count = 5;
    MonodetectStatus status;
    if (quiet) {
      r.Run(4 * kDecision, Noise(0.003f, 1.0f, 22));
      MonoDetectToStatus(r.state, r.settings.count, status);
      EXPECT_EQ(status.vucount, 100);
      continue;
    }
    const int64_t start = r.frame;
    const int64_t toStereo = RunUntilChange(r, 40 * kDecision, Independent(0.5f, 23));
    ASSERT_GE(toStereo, 0);
    EXPECT_EQ(toStereo, (start / kDecision + 1) * kDecision - 1 + 10 * kDecision);
    MonoDetectToStatus(r.state, r.settings.count, status);
    EXPECT_EQ(status.vucount, -100);
  }
}

// A programme panned 1.5 degrees to the left counts as mono; with forcemono the
// output's L - R falls to zero within 19200 frames (200 ms) of the decision.
TEST(MonoDetect, ForceMonoFadesWithin200ms) {
  test::AudioThreadFpMode fp;
  Runner<64> r(Defaults(true));
  const int64_t at = RunUntilChange(r, 40 * kDecision, Noise(0.5f, 0.95f, 6));
  ASSERT_EQ(at, 28 * kDecision - 1);
  r.Run(12 * kDecision, Noise(0.5f, 0.95f, 7));
  for (int64_t f = 0; f < r.frame; ++f) {
    const float l = r.out[2 * f], rr = r.out[2 * f + 1];
    if (f < at) {
      ASSERT_EQ(l, r.in[2 * f]) << f;
      ASSERT_EQ(rr, r.in[2 * f + 1]) << f;
    } else if (f >= at + 19200) {
      ASSERT_EQ(l - rr, 0.0f) << f;
    }
  }
  // Half way through the fade the difference is about half the input's.
  const int64_t mid = at + 9600;
  EXPECT_NEAR((r.out[2 * mid] - r.out[2 * mid + 1]) / (r.in[2 * mid] - r.in[2 * mid + 1]), 0.5f, 0.01f);
  EXPECT_EQ(r.state.mix, 1.0f);
}

// A programme at one fixed pan: the pan the detector follows (its average
// plus the deviation from it) settles on atan2(R, L) - 45 degrees, folded
// into (-90, 90] degrees, for angles in every octant and both signs, in
// every build this CPU runs.
TEST(MonoDetect, PanAngleInEveryOctant) {
  test::AudioThreadFpMode fp;
  const MonoDetectSettings settings = Defaults(false);
  for (int b = 0; b < kIsaBuildCount; ++b) {
    const auto build = static_cast<IsaBuild>(b);
    if (!BuildRunsOnThisCpu(build)) continue;
    const auto& k = BRELVOX_ISA_TABLE(kMonoDetectKernels, build).template For<32>();
    for (const double degrees : {-170.0, -140.0, -100.0, -80.0, -50.0, -20.0, -5.0, 0.0, 3.0, 10.0, 25.0, 44.0,
                                 47.0, 60.0, 80.0, 100.0, 120.0, 150.0, 179.0}) {
      SCOPED_TRACE(testing::Message() << IsaBuildName(build) << ", " << degrees << " degrees");
      const double angle = degrees * M_PI / 180.0;
      StereoBlock<32> x;
      for (int i = 0; i < 64; ++i) {
        x.s[2 * i] = static_cast<float>(0.5 * std::cos(angle));
        x.s[2 * i + 1] = static_cast<float>(0.5 * std::sin(angle));
      }
      double expected = std::atan2(double(x.s[1]), double(x.s[0])) - M_PI / 4;
      if (expected <= -M_PI / 2) expected += M_PI;
      if (expected > M_PI / 2) expected -= M_PI;
      MonoDetectState state{};
      StereoBlock<32> y;
      MonoDetectReport report{};
      for (int block = 0; block < 4000; ++block) k.process(y, state, x, settings, report);
      EXPECT_NEAR(state.avgPan + state.deviation, expected, 1e-4);
    }
  }
}

}  // namespace
}  // namespace brelvox::chain
