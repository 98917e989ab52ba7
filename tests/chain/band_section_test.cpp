// The six-band section's split and combiner with their settings members: the
// bands sum flat, listen picks one band, the crossovers clamp, the band
// section flag switches the split, and a split that is off passes band 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "chain/settings/band_section_settings.h"
#include "chain/settings/io_settings.h"
#include "chain/settings/mode_settings.h"
#include "chain/stages/band_section.h"
#include "core/cpu.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

namespace brelvox::chain {
namespace {

class BandSection : public ::testing::Test {
 protected:
  BandSection() {
    owner.readyWithoutChain = true;
    owner.params.bandexp.on = false;
    owner.params.bandlook.on = false;
    owner.params.stereofx.on = false;
  }
  // The mode step (availability, band section flag), then the split's member.
  BandSplitStageSettings Split() {
    OutputRouting routing{};
    ApplyModeSettings(owner.Link(), false, routing);
    BandSplitStageSettings s = MakeSixBandStageCoeffs();
    ApplyBandSplitSettings(owner.Link(), s);
    return s;
  }
  template <int N>
  static const BandSectionKernels<N>& Kernels() {
    return BRELVOX_ISA_TABLE(kBandSectionKernels, SelectedBuild()).template For<N>();
  }
  // Split and combiner over the whole interleaved signal; bands receives the
  // band blocks when given.
  template <int N>
  static std::vector<float> SplitCombine(const BandSplitStageSettings& s, const std::vector<float>& in,
                                         std::vector<float>* bands = nullptr) {
    BandSplitStageState state = BandSplitStageStart();
    FidelityRecord record{};
    GateMask gate{};
    std::vector<float> out(in.size());
    StereoBlock<N> x, y;
    BandBlock<N> b;
    for (size_t f = 0; f + 4 * N <= in.size(); f += 4 * N) {
      std::copy(in.begin() + f, in.begin() + f + 4 * N, x.s);
      Kernels<N>().split(b, state, x, s, record, gate, false);
      if (bands) bands->insert(bands->end(), b.s, b.s + BandBlock<N>::kValues);
      Kernels<N>().combine(y, state, b, s, record);
      std::copy(y.s, y.s + 4 * N, out.begin() + f);
    }
    return out;
  }

  test::TestOwner owner;
};

std::vector<float> Sine(double hz, size_t frames, float left = 0.5f, float right = 0.3f) {
  std::vector<float> x(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / 96000.0));
    x[2 * i] = left * v;
    x[2 * i + 1] = right * v;
  }
  return x;
}

// RMS level in dB of one channel from frame first on.
double LevelDb(const std::vector<float>& x, int channel, size_t first, int lanes = 2) {
  double e = 0.0;
  size_t n = 0;
  for (size_t i = first; lanes * i + channel < x.size(); ++i, ++n) e += double(x[lanes * i + channel]) * x[lanes * i + channel];
  return 10.0 * std::log10(e / double(n) + 1e-30);
}

// Amplitude in dB of the hz component of one channel from frame first on, by
// a least-squares fit of a sine and a cosine (exact for any window length).
double ToneDb(const std::vector<float>& x, double hz, int channel, size_t first) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (size_t i = first; 2 * i + channel < x.size(); ++i) {
    const double w = 2.0 * M_PI * hz * double(i) / 96000.0, s = std::sin(w), c = std::cos(w), v = x[2 * i + channel];
    ss += s * s, cc += c * c, sc += s * c, xs += v * s, xc += v * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  return 10.0 * std::log10(a * a + b * b);
}

// A stepped sweep from 20 Hz to 40 kHz, the crossovers among the steps:
// every step leaves at the input's level in both channels, with and without
// the matrix, at the smallest and the largest chunk.
TEST_F(BandSection, BandsSumFlat) {
  std::vector<double> steps = {80, 200, 1000, 3000, 7000};
  for (int k = 0; k <= 40; ++k) steps.push_back(20.0 * std::pow(2000.0, k / 40.0));
  for (bool matrix : {false, true}) {
    owner.params.setup.band_matricing = matrix;
    const BandSplitStageSettings s = Split();
    ASSERT_TRUE(s.split.enabled);
    for (double hz : steps) {
      SCOPED_TRACE(::testing::Message() << hz << " Hz, matrix " << matrix);
      // Long enough for the lowest step to settle, whole blocks of both sizes.
      const size_t frames = (96000 / 2 + 8 * size_t(96000 / hz)) / 512 * 512;
      const std::vector<float> in = Sine(hz, frames);
      const size_t from = frames - 4 * size_t(96000 / hz) - 2048;
      for (const std::vector<float>& out : {SplitCombine<32>(s, in), SplitCombine<256>(s, in)})
        for (int c = 0; c < 2; ++c) EXPECT_NEAR(ToneDb(out, hz, c, from), ToneDb(in, hz, c, from), 0.1);
    }
  }
}

// listen 3 is band 3 (lanes 4 and 5) alone, bit for bit, and turned back
// from mid and side with the matrix; a tone inside band 3 keeps its level,
// one in band 6 is gone.
TEST_F(BandSection, ListenThreeIsBandThreeAlone) {
  owner.params.bandprocess.listen = 3;
  for (bool matrix : {false, true}) {
    owner.params.setup.band_matricing = matrix;
    const BandSplitStageSettings s = Split();
    std::vector<float> in = Sine(450.0, 48000);
    const std::vector<float> high = Sine(15000.0, 48000, 0.2f, -0.4f);
    for (size_t i = 0; i < in.size(); ++i) in[i] += high[i];
    std::vector<float> bands;
    const std::vector<float> out = SplitCombine<64>(s, in, &bands);
    for (size_t f = 0; f < out.size() / 2; ++f) {
      const float a = bands[kBandRecordFloats * f + 4], b = bands[kBandRecordFloats * f + 5];
      ASSERT_EQ(out[2 * f], matrix ? a + b : a) << f;
      ASSERT_EQ(out[2 * f + 1], matrix ? a - b : b) << f;
    }
    // Both neighbouring crossovers take about 0.2 dB each at 450 Hz.
    const std::vector<float> mid = Sine(450.0, 48000);
    EXPECT_NEAR(LevelDb(out, 0, 24000), LevelDb(mid, 0, 24000), 1.0);
    EXPECT_NEAR(LevelDb(out, 1, 24000), LevelDb(mid, 1, 24000), 1.0);
    const std::vector<float> alone = SplitCombine<64>(s, high);
    EXPECT_LT(LevelDb(alone, 0, 24000), LevelDb(high, 0, 24000) - 40.0);
  }
}

// Crossovers clamp to 20 Hz .. 43.2 kHz: 10 Hz is designed at 20 Hz exactly.
TEST_F(BandSection, CrossoverClampsToTwentyHertz) {
  owner.params.bandprocess.freq[0] = 20.0;
  const BandSplitStageSettings at20 = Split();
  owner.params.bandprocess.freq[0] = 10.0;
  owner.params.bandprocess.freq[4] = 60000.0;
  const BandSplitStageSettings at10 = Split();
  EXPECT_EQ(at10.split.x1.normalised, static_cast<float>(20.0 / 96000.0));
  EXPECT_EQ(0, std::memcmp(&at10.split.x1, &at20.split.x1, sizeof at10.split.x1));
  EXPECT_EQ(at10.split.x5.normalised, 0.45f);
}

// The split runs while a band stage needs it: bandexp, bandprocess, bandlook,
// or the stereo band limiter or cleaner; and only while the chain is ready.
TEST_F(BandSection, SplitFollowsTheBandSectionFlag) {
  struct Case {
    bool exp, process, look, stereofx, lim, clean, ready, enabled;
  };
  const Case cases[] = {
      {false, false, false, false, false, false, true, false}, {true, false, false, false, false, false, true, true},
      {false, true, false, false, false, false, true, true},   {false, false, true, false, false, false, true, true},
      {false, false, false, true, true, false, true, true},    {false, false, false, true, false, true, true, true},
      {false, false, false, true, false, false, true, false},  {false, false, false, false, true, true, true, false},
      {false, true, false, false, false, false, false, false},
  };
  owner.params.setup.preset_mode = kPresetModeVd5;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.exp << c.process << c.look << c.stereofx << c.lim << c.clean << c.ready);
    owner.params.bandexp.on = c.exp;
    owner.params.bandprocess.on = c.process;
    owner.params.bandlook.on = c.look;
    owner.params.stereofx.on = c.stereofx;
    owner.params.stereofx.lim_on = c.lim;
    owner.params.stereofx.clean_on = c.clean;
    owner.readyWithoutChain = c.ready;
    EXPECT_EQ(Split().split.enabled, c.enabled);
  }
}

// Off, band 0 carries the block and the combiner returns it unchanged;
// switched on again the sections start from silence.
TEST_F(BandSection, SplitOffPassesBandZero) {
  owner.params.bandprocess.on = false;
  owner.params.setup.band_matricing = true;  // off means left and right all the same
  const BandSplitStageSettings off = Split();
  ASSERT_FALSE(off.split.enabled);
  const std::vector<float> in = Sine(3000.0, 42 * 96);
  std::vector<float> bands;
  EXPECT_EQ(SplitCombine<48>(off, in, &bands), in);
  for (size_t f = 0; f < in.size() / 2; ++f)
    for (int l = 2; l < kBandRecordFloats; ++l) ASSERT_EQ(bands[kBandRecordFloats * f + l], 0.0f);

  owner.params.bandprocess.on = true;
  const BandSplitStageSettings on = Split();
  BandSplitStageState state = BandSplitStageStart();
  FidelityRecord record{};
  StereoBlock<48> x;
  BandBlock<48> b, fresh;
  std::copy(in.begin(), in.begin() + 4 * 48, x.s);
  Kernels<48>().split(b, state, x, on, record, GateMask{}, false);
  Kernels<48>().split(b, state, x, off, record, GateMask{}, false);
  Kernels<48>().split(b, state, x, on, record, GateMask{}, false);
  BandSplitStageState start = BandSplitStageStart();
  Kernels<48>().split(fresh, start, x, on, record, GateMask{}, false);
  EXPECT_EQ(0, std::memcmp(b.s, fresh.s, sizeof b.s));
}

// The balance read-out (frame 95 of a 96-frame block) is skipped while the
// gate holds that frame: the mask's bit when the mask is present, else the
// block's gate flag.
TEST_F(BandSection, BalanceReadOutFollowsTheGate) {
  struct Case {
    bool present;
    int gatedFrom, gatedTo;  // mask bits set in [from, to)
    bool gated, readOut;
  };
  const Case cases[] = {
      {false, 0, 0, false, true}, {false, 0, 0, true, false}, {true, 0, 96, false, false},
      {true, 0, 95, true, true},  {true, 95, 96, false, false},
  };
  const BandSplitStageSettings s = Split();
  const std::vector<float> in = Sine(1500.0, 96);
  StereoBlock<48> x;
  std::copy(in.begin(), in.end(), x.s);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.present << " " << c.gatedFrom << ".." << c.gatedTo << " " << c.gated);
    GateMask gate{};
    gate.present = c.present;
    gate.Fill(c.gatedFrom, c.gatedTo, true);
    BandSplitStageState state = BandSplitStageStart();
    FidelityRecord record{};
    BandBlock<48> b;
    Kernels<48>().split(b, state, x, s, record, gate, c.gated);
    EXPECT_EQ(record.balance.final[0] != 0.0f, c.readOut);
  }
}

// Band processing off: the block passes, the gain readings rest at 1 and its
// 1 ms grid keeps moving.
TEST_F(BandSection, BandProcessingOffPassesAndKeepsItsGrid) {
  owner.params.bandprocess.on = false;
  BandProcessStageSettings s{};
  ApplyBandProcessSettings(owner.Link(), s);
  ASSERT_FALSE(s.enabled);
  BandProcessStageState state = BandProcessStageStart();
  BandProcessReport report{};
  FidelityRecord fidelity{};
  const MonoDetectReport mono{0, 0, 2 * 240};
  BandBlock<240> in, out;
  for (int i = 0; i < BandBlock<240>::kValues; ++i) in.s[i] = 0.001f * float(i % 97) - 0.05f;
  for (int block = 1; block <= 3; ++block) {
    Kernels<240>().process(out, state, in, s, report, fidelity, mono);
    EXPECT_EQ(0, std::memcmp(out.s, in.s, sizeof in.s));
    EXPECT_EQ(state.phase, block * 480 % 96);
  }
  for (int l = 0; l < kBandRecordFloats; ++l) {
    EXPECT_EQ(report.gain.value[l], 1.0f);
    EXPECT_EQ(state.gain[l], 1.0f);
  }
}

// The expander runs from vd2 on; its matrix mode turns the bands' form into
// the one matrix_on asks for.
TEST_F(BandSection, ExpanderModeAndMatrix) {
  struct Case {
    int32_t mode;
    bool matrixOn, matricing, active;
    int32_t matrixMode;
  };
  const Case cases[] = {
      {kPresetModeKalmeric, true, true, false, 0}, {kPresetModeVd, true, true, false, 0},
      {kPresetModeVd2, true, true, true, 0},       {kPresetModeVd3, true, false, true, 1},
      {kPresetModeVd5, false, true, true, 2},      {kPresetModeVd5, false, false, true, 0},
  };
  owner.params.bandexp.on = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << c.matrixOn << c.matricing);
    owner.params.setup.preset_mode = c.mode;
    owner.params.bandexp.matrix_on = c.matrixOn;
    owner.params.setup.band_matricing = c.matricing;
    Split();  // the mode step publishes the preset mode
    BandExpanderStageSettings s{};
    ApplyBandExpSettings(owner.Link(), s);
    EXPECT_EQ(s.active != 0, c.active);
    EXPECT_EQ(s.matrixMode, c.matrixMode);
  }
}

// Mid and side bands expanded as left and right (mode 2): a programme equal
// in both channels arrives as (M, 0), is expanded as equal left and right and
// leaves as (M', 0).
TEST_F(BandSection, ExpanderAsLeftRightKeepsSideSilent) {
  owner.params.bandexp.on = true;
  owner.params.bandexp.matrix_on = false;
  owner.params.setup.band_matricing = true;
  owner.params.setup.preset_mode = kPresetModeVd5;
  const BandSplitStageSettings split = Split();
  BandExpanderStageSettings s{};
  ApplyBandExpSettings(owner.Link(), s);
  ASSERT_EQ(s.matrixMode, 2);
  const std::vector<float> in = test::ProgrammeNoise(96 * 100, 0.1f, 5);
  std::vector<float> mono(in.size());
  for (size_t f = 0; f < in.size() / 2; ++f) mono[2 * f] = mono[2 * f + 1] = in[2 * f];
  std::vector<float> bands;
  SplitCombine<48>(split, mono, &bands);
  BandExpanderStageState state = MakeBandExpanderState();
  BandExpanderReport report{};
  bool changed = false;
  for (size_t at = 0; at < bands.size(); at += BandBlock<48>::kValues) {
    BandBlock<48> b, out;
    std::copy(bands.begin() + at, bands.begin() + at + BandBlock<48>::kValues, b.s);
    Kernels<48>().expander(out, state, b, s, report);
    for (int i = 0; i < BandBlock<48>::kValues; i += 2) {
      ASSERT_EQ(b.s[i + 1], 0.0f);
      ASSERT_EQ(out.s[i + 1], 0.0f) << at + i;
      changed = changed || out.s[i] != b.s[i];
    }
  }
  EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace brelvox::chain
