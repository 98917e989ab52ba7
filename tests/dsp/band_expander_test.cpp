/*
 * Runs the band expander kernel of the selected build on generated band signals and checks the
 * resulting gains and meters. Signals are flat vectors of 12 interleaved lanes per frame, lanes 2b
 * and 2b + 1 being the two channels of band b. A fixture turns parameters into an entry once, then
 * feeds blocks through the kernel, its state and meters carrying over from one run to the next.
 * Time is counted in frames at 96000 per second, so a block of 64 frames at N = 32 lasts 1/1500 s.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/band_expander.h"
#include "tests/dsp/band_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

double Db(double v) { return 20.0 * std::log10(v); }

SetupParams ExpanderSetup() {
  SetupParams setup;
  setup.preset_mode = kPresetModeVd2;  // the expander runs only above vd1
  setup.band_matricing = false;
  return setup;
}

// With the matrix off here and band_matricing off in the setup, each lane's output is its own
// input times a gain, which GainAt relies on.
BandexpParams PlainExpander() {
  BandexpParams p;
  p.matrix_on = false;
  return p;
}

// One expander with its records, run on a band signal at chunk size N.
template <int N>
struct Expander {
  explicit Expander(const BandexpParams& p, const SetupParams& setup = ExpanderSetup(), bool ready = true)
      : k(BRELVOX_ISA_TABLE(kBandExpanderKernels, SelectedBuild()).template For<N>()) {
    entry = std::make_unique<BandExpanderEntry>();
    ApplyBandExpanderSettings(*entry, p, setup, ready);
  }
  // State is not reset here, so a second call continues from the gains and hold timers the first
  // one left. The kernel overwrites meters on each block; perBlock, when given, gets a copy after
  // each one.
  std::vector<float> Run(const std::vector<float>& signal, std::vector<BandExpanderMeters>* perBlock = nullptr) {
    return test::RunBandBlocks<N>(
        signal, [&](BandBlock<N>& out, const BandBlock<N>& in) { k.bandExpanderStage(out, in, state, *entry, meters); },
        [&](size_t) {
          if (perBlock) perBlock->push_back(meters);
        });
  }
  const BandExpanderKernels<N>& k;
  std::unique_ptr<BandExpanderEntry> entry;
  BandExpanderState state = MakeBandExpanderState();
  BandExpanderMeters meters{};
};

// A constant level per lane (DC, so the half-wave level is the value).
std::vector<float> DcLevels(int frames, const float (&lanes)[12]) {
  return test::BandSignal(frames, [&](int, int l) { return lanes[l]; });
}

// The input sample must not be zero, so this suits DC levels but not silence or sines.
float GainAt(const std::vector<float>& out, const std::vector<float>& in, int frame, int lane) {
  const size_t i = size_t(frame) * 12 + lane;
  return out[i] / in[i];
}

TEST(BandExpander, DownGainSettlesAtLevelOverThresholdAtTheReleaseRate) {
  test::ScopedAudioFpMode fp;
  BandexpParams p = PlainExpander();
  p.down_thres[1] = -40;  // band 1 at -50 dB: level / threshold = -10 dB
  p.down_thres[2] = -40;  // band 2 at -80 dB: limited by down_min -30 dB
  // Thresholds and rates are indexed by band, levels and gains by lane: band 1 is lanes 2 and 3,
  // band 2 is lanes 4 and 5.
  p.down_release[1] = 50;
  Expander<32> e(p);
  float levels[12];
  for (float& v : levels) v = 0.5f;
  levels[2] = levels[3] = float(std::pow(10.0, -50 / 20.0));
  // Level over threshold would be -80 + 40 = -40 dB here, so a settled gain of -30 dB can only
  // come from the limit.
  levels[4] = levels[5] = float(std::pow(10.0, -80 / 20.0));
  const int frames = 96000;  // 1 s
  const std::vector<float> in = DcLevels(frames, levels);
  std::vector<BandExpanderMeters> meters;
  const std::vector<float> out = e.Run(in, &meters);
  EXPECT_NEAR(Db(GainAt(out, in, frames - 1, 2)), -10.0, 0.01);
  EXPECT_NEAR(Db(GainAt(out, in, frames - 1, 3)), -10.0, 0.01);
  // The step of 97 is no multiple of the 64-frame block, so the samples fall at varying positions
  // within blocks.
  EXPECT_NEAR(Db(GainAt(out, in, frames - 1, 4)), -30.0, 0.01);
  // Never below down_min on the way.
  for (int n = 0; n < frames; n += 97) EXPECT_GE(Db(GainAt(out, in, n, 4)), -30.01);
  // The fall from -2 to -8 dB runs at down_release (50 dB/s).
  int at2 = -1, at8 = -1;
  // Timing between two crossings leaves out the onset and the settling near -10 dB. At 50 dB/s the
  // 6 dB take 0.12 s, about 11520 frames.
  for (int n = 0; n < frames; ++n) {
    const double g = Db(GainAt(out, in, n, 2));
    if (at2 < 0 && g <= -2.0) at2 = n;
    if (at8 < 0 && g <= -8.0) at8 = n;
  }
  ASSERT_GT(at8, at2);
  EXPECT_NEAR(6.0 / ((at8 - at2) / 96000.0), 50.0, 0.5);
  // A band well above both thresholds is raised to up_max (+6 dB) by the up gain.
  EXPECT_NEAR(Db(GainAt(out, in, frames - 1, 10)), 6.0, 0.01);
  // The meters show the deepest down gain and the largest up gain.
  EXPECT_NEAR(Db(meters.back().down.value[4]), -30.0, 0.01);
  EXPECT_NEAR(Db(meters.back().up.value[10]), 6.0, 0.01);
  // Lane 2 is turned down by 10 dB while its up gain stays at one, so the two gains are metered
  // apart.
  EXPECT_FLOAT_EQ(meters.back().up.value[2], 1.0f);
}

// The stage itself stays on here and only its two gains are off. Equality is exact because
// multiplying by one does not round and no matrix is involved.
TEST(BandExpander, SwitchedOffGainsAreOne) {
  test::ScopedAudioFpMode fp;
  BandexpParams p = PlainExpander();
  p.down_on = false;
  p.up_on = false;
  Expander<32> e(p);
  const std::vector<float> in =
      test::BandSignal(9600, [](int n, int l) { return float((l + 1) * 0.01 * std::sin(0.01 * n * (l + 1))); });
  const std::vector<float> out = e.Run(in);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << i;
}

TEST(BandExpander, OffOrPresetModeVd1PassesBitIdenticallyWithIdleMeters) {
  test::ScopedAudioFpMode fp;
  const std::vector<float> in = test::RandomFloats(size_t(64) * 12 * 20, 7, -0.01f, 0.01f);
  struct Case {
    const char* name;
    bool on;
    int32_t presetMode;
    bool ready;
  };
  const Case cases[] = {{"off", false, kPresetModeVd3, true},
                        {"vd1", true, kPresetModeVd, true},
                        {"kalm", true, kPresetModeKalmeric, true},
                        {"chain not ready", true, kPresetModeVd3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BandexpParams p = PlainExpander();
    p.on = c.on;
    SetupParams setup = ExpanderSetup();
    setup.preset_mode = c.presetMode;
    Expander<32> e(p, setup, c.ready);
    EXPECT_EQ(e.entry->active, 0);
    const std::vector<float> out = e.Run(in);
    // Comparing bytes is stricter than comparing floats, which would accept -0 for +0.
    EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
    for (int l = 0; l < 12; ++l) {
      EXPECT_EQ(e.meters.down.value[l], 1.0f);
      EXPECT_EQ(e.meters.down.held[l], 1.0f);
      // An idle up meter reads 0, unlike the 1 that a running expander shows for an up gain of
      // unity.
      EXPECT_EQ(e.meters.up.value[l], 0.0f);
      EXPECT_EQ(e.meters.up.held[l], 0.0f);
    }
  }
}

TEST(BandExpander, StereoLinkGivesBothLanesOfABandOneGain) {
  test::ScopedAudioFpMode fp;
  float levels[12];
  for (int l = 0; l < 12; ++l) levels[l] = l % 2 ? 0.0003f : 0.02f;  // channels 36 dB apart
  const std::vector<float> in = DcLevels(48000, levels);
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "linked" : "not linked");
    BandexpParams p = PlainExpander();
    p.stereo_link = link;
    Expander<32> e(p);
    const std::vector<float> out = e.Run(in);
    // Sampling the whole run checks the link while the gains are still moving, not just once they
    // have settled.
    for (int n = 0; n < 48000; n += 101)
      for (int b = 0; b < 6; ++b) {
        const float g0 = GainAt(out, in, n, 2 * b), g1 = GainAt(out, in, n, 2 * b + 1);
        if (link) {
          // The gains come from a division that rounds differently per lane, so they are compared
          // within a few units in the last place.
          ASSERT_FLOAT_EQ(g0, g1) << "frame " << n << " band " << b;
        }
      }
    const float g0 = GainAt(out, in, 47999, 0), g1 = GainAt(out, in, 47999, 1);
    if (!link) {
      // Without the link the channels must differ clearly, which shows that the equality above
      // comes from the link and not from the levels chosen.
      EXPECT_GT(Db(g0) - Db(g1), 10.0);
    }
  }
}

TEST(BandExpander, MatrixModesRoundTripAtUnityGain) {
  test::ScopedAudioFpMode fp;
  const std::vector<float> in = test::RandomFloats(size_t(64) * 12 * 10, 11, -0.5f, 0.5f);
  struct Case {
    bool matrixOn, bandMatricing;
    int32_t mode;
  };
  for (const Case c : {Case{true, false, 1}, Case{false, true, 2}, Case{true, true, 0}}) {
    SCOPED_TRACE(c.mode);
    BandexpParams p = PlainExpander();
    p.matrix_on = c.matrixOn;
    // With both gains off, only the matrix arithmetic can alter a sample, and its rounding is why
    // the check below allows 1e-7.
    p.down_on = p.up_on = false;
    SetupParams setup = ExpanderSetup();
    setup.band_matricing = c.bandMatricing;
    Expander<32> e(p, setup);
    EXPECT_EQ(e.entry->matrixMode, c.mode);
    const std::vector<float> out = e.Run(in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-7) << i;
  }
}

TEST(BandExpander, SilenceGivesFiniteGains) {
  test::ScopedAudioFpMode fp;
  Expander<32> e(PlainExpander());
  const std::vector<float> in = test::BandSignal(96000, [](int, int) { return 0.0f; });
  e.Run(in);
  // The gains are read from the state because output over input would be 0/0 on silence.
  for (int l = 0; l < 12; ++l) {
    EXPECT_TRUE(std::isfinite(e.state.downGain[l]));
    EXPECT_NEAR(Db(e.state.downGain[l]), -30.0, 0.5);  // down_min
    EXPECT_EQ(e.state.upGain[l], 1.0f);
  }
}

TEST(BandExpander, GainMeterHoldLastsTwoSeconds) {
  test::ScopedAudioFpMode fp;
  BandexpParams p = PlainExpander();
  // At 32000 dB/s the gain falls 1/3 dB per frame, so the full 30 dB takes 90 frames, less than
  // two blocks.
  p.down_release = EachDouble<6>(32000);  // follow the target at once
  p.down_attack = EachDouble<6>(32000);
  p.down_sustain_on = false;
  Expander<32> e(p);
  float low[12], high[12];
  for (int l = 0; l < 12; ++l) low[l] = 0.0001f, high[l] = 0.5f;
  std::vector<BandExpanderMeters> meters;
  e.Run(DcLevels(6400, low), &meters);
  const float deepest = meters.back().down.held[0];
  EXPECT_NEAR(Db(deepest), -30.0, 0.01);
  // Dropping the quiet blocks makes index 0 the first loud block, while the expander keeps its
  // state.
  meters.clear();
  e.Run(DcLevels(64 * 3100, high), &meters);
  int held = 0;
  while (held < int(meters.size()) && meters[held].down.held[0] == deepest) ++held;
  // 3000 blocks are 2 s, and the held value starts to move one block later. The signal has 3100
  // blocks, so a longer hold would fail the count too.
  EXPECT_EQ(held, 3001);
  // The fast value rises 20/3 dB per block (10^(1/3)) from the deepest gain of the first block.
  EXPECT_LT(meters[4].down.value[0], 1.0f);
  // From about -30 dB, four steps add 26.7 dB and reach about -3.3 dB; the fifth would pass 0 dB
  // and is limited to exactly one.
  EXPECT_EQ(meters[5].down.value[0], 1.0f);
}

// The same signal at N = 32 and N = 256 gives the same gain curve.
TEST(BandExpander, SameGainCurveInSecondsAtEveryBlockLength) {
  test::ScopedAudioFpMode fp;
  // 51200 frames are 800 blocks at N = 32 and 100 at N = 256, and the 40 dB level step at frame
  // 25600 falls on a block boundary in both.
  const int frames = 512 * 100;
  const std::vector<float> in = test::BandSignal(frames, [](int n, int l) {
    const double level = n < frames / 2 ? 0.001 : 0.1;
    return float(level * std::sin(2 * M_PI * 200.0 * (l + 1) * n / 96000.0));
  });
  Expander<32> a(PlainExpander());
  Expander<256> b(PlainExpander());
  const std::vector<float> outA = a.Run(in);
  const std::vector<float> outB = b.Run(in);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(outA[i], outB[i], 1e-6f * (1.0f + std::fabs(outA[i]))) << i;
  // Meters advance once per block, so they get a wider tolerance than the audio. The run lasts
  // about 0.53 s, within the 2 s hold of the down gain.
  for (int l = 0; l < 12; ++l) {
    EXPECT_NEAR(a.meters.up.held[l], b.meters.up.held[l], 1e-3);
    EXPECT_NEAR(a.meters.down.held[l], b.meters.down.held[l], 1e-3);
  }
}

}  // namespace
}  // namespace brelvox
