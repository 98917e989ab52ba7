// Loudness control in a closed loop: the stage measures the programme after
// the final limiter's schedule gain (applied by the final section's slot-gain
// kernel, 512 frames behind) and steps its gain once per 1 ms control period.
#include "chain/stages/loudness_control.h"
#include "dsp/final_gain.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "params/param_tree.h"
#include "params/settings.h"
#include "params/status_records.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/support/ebur128_reference.h"
#include "tests/support/pink_noise.h"

namespace brelvox::chain {
namespace {

constexpr double kRate = 96000.0;

using test::PinkNoise;

// The gain that puts the pink noise at the loudness wanted (LUFS).
float PinkGainFor(double lufs) {
  PinkNoise noise(99);
  std::vector<float> x(size_t(kRate) * 10 * 2);
  noise.Fill(x.data(), int(x.size() / 2), 1.0f);
  const double measured = test::ReferenceIntegratedLoudness(x, kRate);
  return static_cast<float>(std::pow(10.0, (lufs - measured) / 20.0));
}

// The final section's slot-gain kernel on the chain's schedule record.
ScheduledGainRing Ring(const GainSchedule36& s) {
  ScheduledGainRing ring{};
  for (int i = 0; i < 36; ++i) ring.slot[i] = s.gains[i];
  ring.counter = s.position;
  ring.enabled = true;
  return ring;
}

// One chain-like loop: schedule gain, then the stage on the result.
template <int N>
struct Loop {
  LoudnessControlSettings settings = LoudnessControlSettingsStart();
  LoudnessControlState state;
  LoudnessGainReport record;
  LoudnessControlMeters meters;
  GateMask gate{};
  bool gated = false;
  PinkNoise noise{7};
  ebur128_state* meter = ebur128_init(2, unsigned(kRate), EBUR128_MODE_S);
  std::vector<float> gains;  // gainDb after every block
  const LoudnessControlKernels<N>& k = BRELVOX_ISA_TABLE(kLoudnessControlKernels, SelectedBuild()).template For<N>();
  const FinalGainKernels<N>& apply = BRELVOX_ISA_TABLE(kFinalGainKernels, SelectedBuild()).template For<N>();

  Loop(const R128Settings& r128, const R128Params& preset) {
    LoudnessControlStart(state, record, meters);
    LoudnessSettings l{};
    ApplyLoudnessSettings(preset, r128, GainSettings{}, 1, GeneralSettings{}, l);
    LoudnessControlFrom(l, settings);
  }
  ~Loop() { ebur128_destroy(&meter); }

  void Run(double seconds, float inputGain, bool ready = true) {
    const int blocks = int(seconds * kRate / (2 * N));
    for (int b = 0; b < blocks; ++b) {
      StereoBlock<N> x;
      noise.Fill(x.s, 2 * N, inputGain);
      apply.applySlotGain64(Ring(record.schedule), x.s);
      k.process(x, state, x, settings, record, meters, gate, gated, ready);
      ebur128_add_frames_float(meter, x.s, 2 * N);
      gains.push_back(record.gainDb);
    }
  }
  double ShortTerm() {
    double v = 0;
    ebur128_loudness_shortterm(meter, &v);
    return v;
  }
  // The gain change over the last `seconds`.
  float Change(double seconds) const {
    const size_t n = size_t(seconds * kRate / (2 * N));
    return gains.back() - gains[gains.size() - 1 - n];
  }
};

R128Settings SettingsOn(double target) {
  R128Settings r;
  r.on = true;
  r.target = target;
  return r;
}

template <int N>
void ReachesTarget() {
  SCOPED_TRACE(N);
  test::AudioThreadFpMode fp;
  const float g = PinkGainFor(-10.0);
  Loop<N> loop(SettingsOn(-23.0), R128Params{});
  loop.Run(8.0, g);
  // Well above the target: 0.7 dB/s down, one 0.0007 dB step per millisecond.
  EXPECT_NEAR(loop.Change(4.0), -2.8f, 0.01f);
  const int updatesPerBlock = 2 * N / 96 + 1;
  for (size_t b = 1; b < loop.gains.size(); ++b)
    ASSERT_LE(std::fabs(loop.gains[b] - loop.gains[b - 1]), updatesPerBlock * 0.0007f + 1e-6f) << b;
  loop.Run(37.0, g);
  EXPECT_NEAR(loop.ShortTerm(), -23.0, 1.0);
  EXPECT_NEAR(loop.meters.meter.shortTerm, -23.0f, 1.0f);
  EXPECT_NEAR(loop.record.gainDb, -13.0f, 1.5f);
  EXPECT_EQ(loop.record.gainLinear, std::pow(10.0f, loop.record.gainDb / 20.0f));

  // 12 dB quieter: back up at 0.4 dB/s.
  loop.Run(9.0, g * 0.25f);
  EXPECT_NEAR(loop.Change(4.0), 1.6f, 0.01f);
  for (float v : loop.gains) {
    ASSERT_LE(v, 0.0f);
    ASSERT_GE(v, -60.0f);
  }
  R128Status status;
  LoudnessControlToStatus(loop.meters, loop.record, 1, status);
  EXPECT_EQ(status.gain, loop.record.gainDb);
  EXPECT_EQ(status.bs_user, status.bs_short);
}

TEST(LoudnessControl, ReachesTargetAtItsRates) {
  ReachesTarget<32>();
  ReachesTarget<240>();
}

TEST(LoudnessControl, GatedInputNeverRaisesTheGain) {
  test::AudioThreadFpMode fp;
  const float g = PinkGainFor(-10.0);
  Loop<64> loop(SettingsOn(-23.0), R128Params{});
  loop.Run(6.0, g);
  const float lowered = loop.record.gainDb;
  ASSERT_LT(lowered, -1.0f);
  loop.gated = true;
  size_t from = loop.gains.size();
  loop.Run(6.0, g * 0.01f);  // far below the target, but gated
  for (size_t b = from; b < loop.gains.size(); ++b) ASSERT_LE(loop.gains[b], loop.gains[b - 1]) << b;
  EXPECT_LT(loop.record.gainDb, lowered);  // the short-term value still held the loud part for a while
  const float quiet = loop.record.gainDb;
  loop.Run(6.0, g);  // downward steps still run while gated
  EXPECT_LT(loop.record.gainDb, quiet - 1.0f);
  // Per-frame gate bits: a clear mask lets the gain rise again.
  loop.gate.present = 1;
  from = loop.gains.size();
  loop.Run(10.0, g * 0.01f);
  const float lowest = *std::min_element(loop.gains.begin() + from, loop.gains.end());
  EXPECT_GT(loop.record.gainDb, lowest + 1.0f);
}

TEST(LoudnessControl, LimitsAndOffState) {
  test::AudioThreadFpMode fp;
  const float g = PinkGainFor(-10.0);
  // The preset's fastest attack (10 dB/s) toward an unreachable target.
  R128Params preset;
  preset.on = true;
  preset.target = -70.0;
  preset.attack = 10.0;
  Loop<256> loop(R128Settings{}, preset);
  loop.Run(8.0, g);
  EXPECT_EQ(loop.record.gainDb, -60.0f);
  for (float s : loop.record.schedule.gains) EXPECT_EQ(s, 0.001f);
  EXPECT_EQ(loop.record.gainLinear, 0.001f);

  // Not ready: the gain holds.
  loop.Run(1.0, g * 1e-3f, false);
  EXPECT_EQ(loop.record.gainDb, -60.0f);

  // Control off: 0 dB and every segment exactly 1.
  Loop<48> off(R128Settings{}, R128Params{});
  off.Run(2.0, g);
  EXPECT_EQ(off.record.gainDb, 0.0f);
  for (float s : off.record.schedule.gains) EXPECT_EQ(s, 1.0f);
  EXPECT_EQ(off.record.schedule.position, int64_t(off.gains.size()) * 96);
  EXPECT_EQ(off.record.segmented, 1);
  // The gain statistics take one value per block, one entry per second.
  EXPECT_EQ(off.meters.gainHistory.Second().ring.count, 2u);
}

// A non-finite pre-filter output (here from a NaN that the disabled
// de-emphasis passes) clears the filter and counts as silence: the readings
// stay finite and the measurement goes on.
TEST(LoudnessControl, NonFinitePreFilterOutputRestarts) {
  test::AudioThreadFpMode fp;
  const float g = PinkGainFor(-20.0);
  Loop<32> loop(SettingsOn(-23.0), R128Params{});
  loop.Run(4.0, g);
  StereoBlock<32> bad{};
  bad.s[4 * 32 - 1] = NAN;
  loop.k.process(bad, loop.state, bad, loop.settings, loop.record, loop.meters, loop.gate, false, true);
  for (const auto& h : loop.state.preFilter)
    for (const auto& v : h.s) EXPECT_TRUE(v[0] == 0.0 && v[1] == 0.0);
  loop.Run(0.5, g);
  EXPECT_TRUE(std::isfinite(loop.meters.meter.shortTerm));
  EXPECT_TRUE(std::isfinite(loop.meters.meter.momentary));
  loop.Run(4.0, g);
  EXPECT_NEAR(loop.meters.meter.shortTerm, -20.0f + loop.record.gainDb, 1.5f);
}

}  // namespace
}  // namespace brelvox::chain
