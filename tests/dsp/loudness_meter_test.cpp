/*
 * Feeds synthetic stereo signals through the loudness meter and compares its readings with levels
 * worked out by hand or with libebur128. Meter<N> keeps settings, state and record together: Feed
 * cuts an interleaved signal into blocks and hands each to loudnessMeterStep, which carries the
 * state on and updates the record that the tests read. The state lives on between calls, so a test
 * can feed a signal in pieces and look at the record in between. The last two tests use no audio
 * and check how parameters become settings and how a record becomes a status.
 */
#include "dsp/loudness_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "params/settings.h"
#include "params/status_records.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/support/ebur128_reference.h"
#include "tests/support/pink_noise.h"

namespace brelvox {
namespace {

constexpr double kRate = 96000.0;

const LoudnessMeterKernelTable& Kernels() { return BRELVOX_ISA_TABLE(kLoudnessMeterKernels, SelectedBuild()); }

// The meter fed with a 96 kHz stereo signal; the peak block is the same
// signal at 192 kHz, given or taken as each 96 kHz frame twice.
template <int N>
struct Meter {
  LoudnessMeterSettings settings;
  LoudnessMeterState state;
  LoudnessMeterRecord record;

  // InitLoudnessMeter sets longTermBlocks to 100 itself, so the caller's window length has to be
  // written after it.
  explicit Meter(int32_t longTermBlocks = 100) {
    InitLoudnessMeter(settings, state, record);
    settings.longTermBlocks = longTermBlocks;
  }
  // Only whole blocks are fed; a shorter rest at the end is dropped. A given signal192 must hold
  // two frames for each 96 kHz frame, as both signals are read with the same block index.
  void Feed(const std::vector<float>& signal, const std::vector<float>* signal192 = nullptr) {
    for (size_t b = 0; b < signal.size() / StereoBlock<N>::kFloats; ++b) {
      const StereoBlock<N> block = test::BlockAt<StereoBlock<N>>(signal, int(b));
      StereoBlock192<N> fast;
      if (signal192) {
        fast = test::BlockAt<StereoBlock192<N>>(*signal192, int(b));
      } else {
        // A block holds 2 * N frames. Frame 1, for example, goes from s[2] and s[3] to fast.s[4]
        // up to fast.s[7] as left, right, left, right.
        for (int f = 0; f < 2 * N; ++f)
          for (int k = 0; k < 4; ++k) fast.s[4 * f + k] = block.s[2 * f + k % 2];
      }
      Kernels().blocks.template For<N>().loudnessMeterStep(block, fast, state, settings, record);
    }
  }
};

std::vector<float> Mono(std::vector<float> stereo) {
  for (size_t i = 1; i < stereo.size(); i += 2) stereo[i] = 0.0f;
  return stereo;
}

TEST(LoudnessMeter, FullScale997HzSine) {
  const std::vector<float> sine = test::StereoSine(int(kRate * 3.0), 997.0, kRate, 1.0);
  const std::vector<float> sine192 = test::StereoSine(int(2 * kRate * 3.0), 997.0, 2 * kRate, 1.0);
  // A 3 s window holds only blocks that lie wholly within the tone.
  auto both = std::make_unique<Meter<32>>(LoudnessLongTermBlocks(3.0));
  both->Feed(sine, &sine192);
  const LoudnessMeterRecord& r = both->record;
  for (float v : {r.momentary, r.shortTerm, r.gated}) EXPECT_NEAR(v, -0.02, 0.05);
  for (float v : {r.peak400ms, r.peak3s, r.peakWindow}) EXPECT_NEAR(v, 0.0, 0.01);

  auto one = std::make_unique<Meter<32>>(LoudnessLongTermBlocks(3.0));
  one->Feed(Mono(sine));
  for (float v : {one->record.momentary, one->record.shortTerm, one->record.gated}) EXPECT_NEAR(v, -3.03, 0.05);
}

TEST(LoudnessMeter, SilenceAndBlocksBelowTheAbsoluteGate) {
  auto silent = std::make_unique<Meter<32>>();
  silent->Feed(std::vector<float>(size_t(2 * kRate * 1.0), 0.0f));
  const LoudnessMeterRecord& s = silent->record;
  for (float v : {s.momentary, s.shortTerm, s.gated}) EXPECT_EQ(v, -99.9f);
  for (float v : {s.peak400ms, s.peak3s, s.peakWindow}) EXPECT_NEAR(v, -99.9, 1e-4);
  EXPECT_EQ(s.history.CurrentEntry().max, -99.900001525878906);  // the float -99.9, ten per second

  // A 1 kHz sine of amplitude 10^-3.65 in both channels: about -73 LUFS.
  auto quiet = std::make_unique<Meter<32>>();
  quiet->Feed(test::StereoSine(int(kRate * 3.0), 1000.0, kRate, std::pow(10.0, -3.65)));
  EXPECT_NEAR(quiet->record.momentary, -73.0, 0.3);
  EXPECT_NEAR(quiet->record.shortTerm, -73.0, 0.3);
  // The momentary and short-term values are not gated and still show -73. The gated one finds no
  // block at -70 LUFS or above and reads the floor.
  EXPECT_EQ(quiet->record.gated, -99.9f);
}

TEST(LoudnessMeter, OneBlockWindowFollowsTheMomentaryValue) {
  // 2 s of a -20 dBFS tone, then 1 s of silence within the window.
  std::vector<float> x = test::StereoSine(int(kRate * 3.0), 1000.0, kRate, 0.1);
  std::fill(x.begin() + size_t(2 * kRate * 2.0), x.end(), 0.0f);
  auto one = std::make_unique<Meter<32>>(1);
  auto whole = std::make_unique<Meter<32>>(27);
  std::vector<float> head(x.begin(), x.begin() + size_t(2 * kRate * 2.0));
  // These 2 s are exactly 3000 blocks of 128 floats, so Feed drops nothing and the second call
  // goes on where this one ends.
  one->Feed(head);
  EXPECT_EQ(one->record.gated, one->record.momentary);
  EXPECT_EQ(one->record.peakWindow, one->record.peak400ms);
  one->Feed(std::vector<float>(x.begin() + long(head.size()), x.end()));
  EXPECT_EQ(one->record.gated, -99.9f);
  EXPECT_NEAR(one->record.peakWindow, -99.9, 1e-4);
  // The silent blocks fall below the absolute gate. The window's 17 blocks
  // within the tone (-20 LUFS) and the three that overlap its end (3/4, 1/2
  // and 1/4 of its energy) count.
  whole->Feed(x);
  // That makes 17 + 3/4 + 1/2 + 1/4 = 18.5 of 20 blocks, or about -20.34 LUFS. Even the quarter
  // block, at about -26 LUFS, stays above the relative gate 10 LU below the mean.
  EXPECT_NEAR(whole->record.gated, -20.0 + 10.0 * std::log10(18.5 / 20.0), 0.05);
}

TEST(LoudnessMeter, PeakBetweenTheFrames) {
  std::vector<float> x(size_t(2 * kRate * 0.5), 0.0f);
  std::vector<float> x192(2 * x.size(), 0.0f);
  // Frame 20001 lies at 0.104 s, just inside the last 400 ms of the 0.5 s fed. A spike before 0.1
  // s would no longer show in peak400ms at the end.
  x192[2 * 20001 + 1] = 0.5f;  // an odd 192 kHz frame, right channel
  auto meter = std::make_unique<Meter<32>>();
  meter->Feed(x, &x192);
  EXPECT_NEAR(meter->record.peak400ms, -6.0206, 1e-3);
  EXPECT_NEAR(meter->record.peak3s, -6.0206, 1e-3);
  EXPECT_EQ(meter->record.momentary, -99.9f);
}

TEST(LoudnessMeter, LongTermAgreesWithLibebur128) {
  // The window is limited to 1197 blocks, which is 120 s, so a longer signal would no longer be
  // covered as a whole.
  constexpr double kSeconds = 20.0;
  const int frames = int(kRate * kSeconds);
  // 0.5 s of a -12 dBFS 1 kHz tone, then 0.5 s at -50 dBFS, alternately.
  std::vector<float> bursts = test::StereoSine(frames, 1000.0, kRate, 0.25);
  // i / 2 is the frame. The quiet spans, at about -50 LUFS, pass the absolute gate, so it takes
  // the relative gate to drop the blocks within them.
  for (size_t i = 0; i < bursts.size(); ++i)
    if ((i / 2 / 48000) % 2) bursts[i] *= 0.0125f;
  // Pink noise with a syllable-like envelope (4 Hz), louder and softer
  // phrases and a 0.6 s pause every 5 s.
  std::vector<float> programme = test::PinkNoiseAt(size_t(frames), -15.0, 9);
  for (int n = 0; n < frames; ++n) {
    const double t = n / kRate;
    const double syllables = 0.3 + 0.7 * std::pow(std::sin(M_PI * 4.0 * t), 2.0);
    const double phrase = std::fmod(t, 10.0) < 5.0 ? 1.0 : 0.35;
    const double pause = std::fmod(t, 5.0) > 4.4 ? 0.0 : 1.0;
    for (int ch = 0; ch < 2; ++ch) programme[2 * size_t(n) + ch] *= float(syllables * phrase * pause);
  }
  const struct {
    const char* name;
    std::vector<float> signal;
  } cases[] = {
      {"pink noise", test::PinkNoiseAt(size_t(frames), -15.0, 7)},
      {"tone bursts", bursts},
      {"programme-like noise", programme},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window holds the 400 ms blocks ending at 0.4 s, 0.5 s, ... 20 s.
    auto meter = std::make_unique<Meter<64>>(LoudnessLongTermBlocks(kSeconds));
    meter->Feed(c.signal);
    EXPECT_NEAR(meter->record.gated, test::ReferenceIntegratedLoudness(c.signal, kRate), 0.1);
  }
}

TEST(LoudnessMeter, SettingsFromTheParameters) {
  // The counts are ten per second less three, because the first whole 400 ms block ends at 0.4 s:
  // 10 s gives 97, and 0.45 s rounds from 4.5 to 5 and gives 2. Results stay within 1 to 1197, and
  // NaN gives 1.
  const struct {
    double seconds;
    int32_t blocks;
  } cases[] = {{0.0, 1},     {0.34, 1},    {0.35, 1},   {0.45, 2},    {1.0, 7},      {10.0, 97},
               {119.9, 1196}, {120.0, 1197}, {120.1, 1197}, {1e9, 1197}, {-5.0, 1}, {NAN, 1}};
  for (const auto& c : cases) EXPECT_EQ(LoudnessLongTermBlocks(c.seconds), c.blocks) << c.seconds;

  LoudnessMeterSettings settings;
  LoudnessMeterState state;
  LoudnessMeterRecord record;
  InitLoudnessMeter(settings, state, record);
  EXPECT_EQ(settings.longTermBlocks, 100);
  EXPECT_EQ(settings.userMeter, 1);
  EXPECT_EQ(settings.preFilterVariant, 0);
  EXPECT_EQ(record.momentary, -70.0f);
  EXPECT_EQ(record.peakWindow, -70.0f);
  R128Settings r128;
  // 3 s and type 0 lead to values other than the defaults checked above, so a setting that is not
  // taken over shows up.
  r128.longterm_time = 3.0;
  r128.vutype = 0;
  GeneralSettings general;
  general.history_unit = 2;  // Hour
  LoudnessMeterSettingsFrom(settings, r128, general);
  EXPECT_EQ(settings.longTermBlocks, 27);
  EXPECT_EQ(settings.userMeter, 0);
  EXPECT_EQ(settings.historyUnit, kHistoryHour);
}

TEST(LoudnessMeter, StatusPicksTheUserPairAndTheRatios) {
  LoudnessMeterRecord record;
  record.momentary = -20.0f;
  record.shortTerm = -18.0f;
  record.gated = -16.0f;
  record.peak400ms = -3.0f;
  record.peak3s = -2.0f;
  record.peakWindow = -1.0f;
  // Choice 7 is out of range and must act like 0. All six readings differ, so a mixed-up pair
  // cannot go unnoticed.
  const struct {
    int32_t choice;
    double user, userPeak;
  } cases[] = {{0, -20.0, -3.0}, {1, -18.0, -2.0}, {2, -16.0, -1.0}, {7, -20.0, -3.0}};
  for (const auto& c : cases) {
    R128Status status;
    LoudnessMeterToStatus(record, c.choice, status);
    EXPECT_EQ(status.bs_user, c.user) << c.choice;
    EXPECT_EQ(status.bs_user_pk, c.userPeak) << c.choice;
    // Both ratios are peak minus loudness and do not depend on the choice: -2 - (-18) = 16 for the
    // 3 s pair and -1 - (-16) = 15 for the window.
    EXPECT_EQ(status.bs_psr, 16.0);
    EXPECT_EQ(status.bs_plr, 15.0);
    EXPECT_EQ(status.bs_long, -16.0);
  }
}

}  // namespace
}  // namespace brelvox
