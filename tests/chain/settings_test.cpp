/*
 * Checks the arithmetic and rules that turn user parameters and settings into stage records,
 * without running audio. The first part pins a string hash to known values; the rest calls design
 * functions directly or hands a TestOwner's link to an Apply function and reads the result. An
 * Apply call rereads the owner's current values and updates a record that outlives it, so later
 * expectations in a test depend on the earlier passes. Filter designs are judged by their measured
 * frequency response.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "chain/settings/io_settings.h"
#include "chain/settings/stage_designs.h"

namespace brelvox {
namespace {

// Values of an independent implementation of the 32-bit MurmurHash2: every
// tail length (0..3 bytes after the 4-byte words) and the default seed.
TEST(MurmurHash2, MatchesTheReference) {
  struct Case {
    const char* text;
    int length;
    uint32_t seed;
    uint32_t hash;
  };
  // Lengths 0 to 4 cover an empty tail, tails of 1 to 3 bytes and one full word. 18 is four words
  // plus a tail of 2, and 5 is one word plus a tail of 1.
  const Case cases[] = {
      {"", 0, 0xc70f6907u, 0xedd39288u},     {"a", 1, 0xc70f6907u, 0x8129eeeeu},
      {"ab", 2, 0xc70f6907u, 0xa73301b9u},   {"abc", 3, 0xc70f6907u, 0xc7bbdbb5u},
      {"abcd", 4, 0xc70f6907u, 0x2ff70f61u}, {"Kalmeric - Natural", 18, 0xc70f6907u, 0xb76e6152u},
      {"", 0, 0u, 0u},                       {"hello", 5, 0u, 0xe56129cbu},
  };
  for (const Case& c : cases) EXPECT_EQ(MurmurHash2(c.text, c.length, c.seed), c.hash) << c.text;
  EXPECT_EQ(MurmurHash2("abc", 3), 0xc7bbdbb5u);  // the default seed
}

}  // namespace
}  // namespace brelvox

#include <complex>

#include "chain/settings/mode_settings.h"
#include "tests/chain/test_owner.h"

namespace brelvox {
namespace {

using test::TestOwner;

// |H(f)| of a cascade of sections at 96 kHz (first channel).
template <int S>
double Magnitude(const BiquadCascadeCoeffs<S>& c, double hz) {
  // z stands for the one-sample delay, z to the power of -1, on the unit circle, hence the
  // negative angle.
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / 96000.0);
  std::complex<double> h = 1.0;
  for (const BiquadPairCoeffs& s : c.sections) {
    const std::complex<double> num = s.c[kB0][0] + s.c[kB1][0] * z + s.c[kB2][0] * z * z;
    // The feedback slots hold the coefficients already negated, so subtracting them restores the
    // usual 1 + a1 z + a2 z^2. Adding them here would evaluate a different filter.
    const std::complex<double> den = 1.0 - s.c[kMinusA1][0] * z - s.c[kMinusA2][0] * z * z;
    h *= num / den;
  }
  return std::abs(h);
}
double Db(double x) { return 20.0 * std::log10(x); }

TEST(StageDesigns, CrossoverClampsAndSection) {
  // Frequencies are fractions of 96 kHz, held between 20 Hz and 0.45: 10 Hz is raised to 20 Hz,
  // and 48 kHz, which would give 0.5, is cut to 0.45.
  EXPECT_EQ(NormaliseCrossover(10.0), 20.0 / 96000.0);
  EXPECT_EQ(NormaliseCrossover(48000.0), 0.45);
  EXPECT_EQ(NormaliseCrossover(1000.0), 1000.0 / 96000.0);
  const double k = std::tan(M_PI / 96.0);
  const SectionCoeffs lp = ButterworthSection(SectionKind::kLowPass, 1000.0 / 96000.0, kCrossoverDampingC);
  EXPECT_DOUBLE_EQ(lp.b0, k * k / (k * k + 1.414227126 * k + 1.0));
  const SectionCoeffs ap = ButterworthSection(SectionKind::kAllPass, 1000.0 / 96000.0, kCrossoverDampingC);
  // Numerator coefficients that mirror the denominator give unit magnitude at every frequency,
  // which leaves just the phase shift of an all-pass.
  EXPECT_EQ(ap.b0, ap.a2);
  EXPECT_EQ(ap.b1, ap.a1);
  EXPECT_EQ(ap.b2, 1.0);
  // NaN works as the "not designed yet" frequency, since it compares unequal to everything and so
  // forces the first design.
  EXPECT_TRUE(NeedsRedesign(30.0, std::nanf("")));
  EXPECT_FALSE(NeedsRedesign(30.0, 30.0f));
  EXPECT_NEAR(SmoothingCoeff(1.0), 4.79693e-05, 1e-9);
  EXPECT_EQ(RatePerSample(0.0, true), 1.0);
}

TEST(InputSettings, GainGateAndLoudnessStatistics) {
  struct Case {
    double longterm;
    int32_t windows;
  };
  // The cases fit ten windows per unit less three: 4 gives 37 and 10 gives 97. 0.3 would give 0
  // and is lifted to 1, while 500 ends at the same 1197 as 120.
  for (const Case& c : {Case{4.0, 37}, Case{120.0, 1197}, Case{10.0, 97}, Case{0.3, 1}, Case{500.0, 1197}})
    EXPECT_EQ(LongTermWindowCount(c.longterm), c.windows) << c.longterm;
  TestOwner owner;
  owner.settings.gain.in = -6.0;
  owner.settings.general.history_unit = 3;
  owner.params.setup.gate = -40.0;
  InputSettings record = StartInputSettings();
  // No chain is created here, so this flag stands in for a ready one; the gate is enabled under it
  // and switched off once it is cleared, although the threshold parameter stays at -40 dB.
  owner.readyWithoutChain = true;
  ApplyInputSettings(owner.Link(), record);
  EXPECT_EQ(record.gain, float(std::pow(10.0, -6.0 / 20.0)));
  EXPECT_EQ(record.gate.enabled, 1);
  EXPECT_EQ(record.gate.threshold, 0.01f);
  EXPECT_EQ(record.historyLevel, 4);
  owner.readyWithoutChain = false;
  ApplyInputSettings(owner.Link(), record);
  EXPECT_EQ(record.gate.enabled, 0);
}

TEST(InputSettings, HighPassDesignAndRedesignRule) {
  TestOwner owner;
  owner.readyWithoutChain = true;
  InputHighPassSettings record = StartInputHighPass();
  ApplyInputHighPass(owner.Link(), record);
  ASSERT_EQ(record.enabled, 1);
  EXPECT_NEAR(Db(Magnitude(record.sections, 30.0)), -3.0, 0.1);
  EXPECT_LT(Db(Magnitude(record.sections, 10.0)), -100.0);
  EXPECT_NEAR(Db(Magnitude(record.sections, 1000.0)), 0.0, 0.001);
  // The same frequency again is not redesigned.
  record.sections.sections[0].c[kB0][0] = 42.0;
  // The planted 42 would be overwritten by a new design, so its survival proves that the
  // coefficients were left alone.
  ApplyInputHighPass(owner.Link(), record);
  EXPECT_EQ(record.sections.sections[0].c[kB0][0], 42.0);
  // Not ready: disabled, the design kept.
  owner.readyWithoutChain = false;
  owner.params.setup.hp_freq = 60.0;
  // The frequency has moved to 60 Hz, but the record still names 30 Hz, so the stored coefficients
  // and the frequency they were designed for keep matching.
  ApplyInputHighPass(owner.Link(), record);
  EXPECT_EQ(record.enabled, 0);
  EXPECT_EQ(record.designedFreq, 30.0f);
}

TEST(LowPass22k, SixteenthOrderButterworth) {
  BiquadCascadeCoeffs<8> c{};
  DesignLowPass22k(c);
  EXPECT_NEAR(Db(Magnitude(c, 22000.0)), -3.0, 0.05);
  EXPECT_NEAR(Db(Magnitude(c, 1000.0)), 0.0, 1e-5);
  // An analogue Butterworth of order 16 is already 320 * log10(30 / 22), about 43 dB, down here,
  // so the bound tells this order from a clearly lower one.
  EXPECT_LT(Db(Magnitude(c, 30000.0)), -40.0);
}

TEST(OutputSettings, TruePeakProtectionAndDeemphasis) {
  TestOwner owner;
  OutputSettings record = StartOutputSettings();
  owner.settings.r128.on = true;
  owner.settings.r128.truepeak_protect = true;
  ApplyOutputSettings(owner.Link(), record);
  EXPECT_EQ(record.gain, float(std::pow(10.0, -1.7 / 20.0)));
  // True-peak protection stays set, yet the gain returns to 1: the 1.7 dB reduction needs both
  // switches.
  owner.settings.r128.on = false;
  ApplyOutputSettings(owner.Link(), record);
  EXPECT_EQ(record.gain, 1.0f);
  // The default: 50 us.
  EXPECT_EQ(record.deemphMode, 1);
  EXPECT_EQ(record.deemph.enabled, 1);
  EXPECT_EQ(record.deemph.pole[0], 0.811936378f);
  // 50 us at 96 kHz is 4.8 samples, and exp(-1 / 4.8) is about 0.81194.
  EXPECT_NEAR(record.deemph.pole[0], std::exp(-1.0 / (50e-6 * 96000.0)), 1e-7);
  owner.settings.stereo_gen.preemph = 2;
  ApplyOutputSettings(owner.Link(), record);
  // The values hang together: the zero 0.129675 is one minus the pole 0.870325, and the gain times
  // (1 + zero) gives that same 0.129675.
  EXPECT_EQ(record.deemph.gain[1], 0.114789866f);
  EXPECT_EQ(record.deemph.zero[1], 0.129675269f);
  owner.settings.gain.deemph_auto = false;
  ApplyOutputSettings(owner.Link(), record);
  EXPECT_EQ(record.deemphMode, 0);
  EXPECT_EQ(record.deemph.enabled, 0);
  EXPECT_EQ(record.deemph.gain[0], 1.0f);
  owner.settings.gain.deemph_auto = true;
  // The pre-emphasis choice was kept while automatic de-emphasis was off, so mode 2 returns by
  // itself. Its pole is exp(-1 / 7.2), a time constant of 75 us.
  ApplyOutputSettings(owner.Link(), record);
  EXPECT_EQ(record.deemphMode, 2);
  EXPECT_EQ(record.deemph.pole[0], 0.870324731f);
}

TEST(DelaySettings, SamplesAndRings) {
  // The delay is capped at 20 s at either rate, 20 * 96000 = 1920000, and a negative one becomes
  // 0.
  EXPECT_EQ(DelaySamples(20.5, 96000), 1920000);
  EXPECT_EQ(DelaySamples(20.5, 192000), 3840000);
  EXPECT_EQ(DelaySamples(1.0, 96000), 96000);
  EXPECT_EQ(DelaySamples(-1.0, 96000), 0);
  EXPECT_EQ(DelayRingCapacity(96000, 96000), 192000);
  // The ring holds the delay rounded up to whole seconds plus one more second: 96000 samples need
  // 2 s, and a single extra sample makes it 3 s.
  EXPECT_EQ(DelayRingCapacity(96001, 96000), 288000);
}

// The mode step by preset mode: availability, cleared switches, display
// flags, stereo-link controls, routing and the view.
TEST(ModeSettings, AvailabilityAndDisplay) {
  TestOwner owner;
  SetupParams& setup = owner.params.setup;
  OutputRouting routing{};
  // Both flags are set beforehand so that the pass has to clear them; setup refers to the owner's
  // own parameters, which the pass writes back to.
  setup.display_bandexp = setup.display_bandlook = true;
  ApplyModeSettings(owner.Link(), false, routing);
  const StageAvailability& a = owner.Values().availability;
  EXPECT_EQ(a.bandLimiter.load(), 1);
  EXPECT_EQ(a.bandExpander.load(), 0);
  EXPECT_EQ(a.bandLook.load(), 0);
  EXPECT_FALSE(setup.display_bandexp);
  EXPECT_FALSE(setup.display_bandlook);
  EXPECT_FALSE(setup.display_bandsustain);
  EXPECT_FALSE(setup.display_bandthickness);
  EXPECT_TRUE(owner.status.setup.has_bandlim);
  EXPECT_TRUE(owner.status.setup.show_stereolink);
  EXPECT_EQ(routing.routingSet, 1);

  // Mode vd5 with AGC matricing: no AGC stereo-link control.
  setup.preset_mode = kPresetModeVd5;
  setup.agc_matricing = true;
  ApplyModeSettings(owner.Link(), false, routing);
  EXPECT_EQ(owner.Values().presetMode.load(), kPresetModeVd5);
  EXPECT_FALSE(owner.status.setup.show_stlink_agc);
  EXPECT_FALSE(owner.status.setup.show_stlink_agcwide);
  EXPECT_TRUE(owner.status.setup.stage_stereolinks);
  setup.agc_matricing = false;
  ApplyModeSettings(owner.Link(), false, routing);
  EXPECT_TRUE(owner.status.setup.show_stlink_agc);

  // Band look-ahead on with vd2 clears band matricing on every pass.
  setup.preset_mode = kPresetModeVd2;
  owner.params.bandlook.on = true;
  setup.band_matricing = true;
  ApplyModeSettings(owner.Link(), false, routing);
  EXPECT_FALSE(setup.band_matricing);
  EXPECT_FALSE(owner.status.setup.displayvu_bandmatricing);

  // Only stereofx.on: no band section.
  TestOwner other;
  // With the stereo limiter and cleaner also off below, nothing is left that needs the band split,
  // even though the stereo effects are on.
  other.params.bandexp.on = other.params.bandprocess.on = other.params.bandlook.on = false;
  other.params.stereofx.on = true;
  other.params.stereofx.lim_on = other.params.stereofx.clean_on = false;
  ApplyModeSettings(other.Link(), false, routing);
  EXPECT_EQ(other.Values().availability.bandSection.load(), 0);
}

TEST(ModeSettings, RoutingAndView) {
  struct Case {
    int32_t view;
    bool dft, fft, stats;
    int32_t expected;
  };
  // View 0 falls back to 1 without dft, and view 4 without fft or stats; view 2 stays put with all
  // three off.
  const Case cases[] = {
      {0, false, true, true, 1}, {0, true, true, true, 0}, {3, true, true, false, 1},
      {4, true, true, false, 1}, {4, true, false, true, 1}, {4, true, true, true, 4}, {2, false, false, false, 2},
  };
  // A fresh owner per case is needed because the pass overwrites the requested view.
  for (const Case& c : cases) {
    TestOwner owner;
    owner.settings.general.vu_shown = c.view;
    owner.settings.dft.dft_on = c.dft;
    owner.settings.dft.fft_on = c.fft;
    owner.settings.mpxpower.stats_on = c.stats;
    OutputRouting routing{};
    ApplyModeSettings(owner.Link(), false, routing);
    EXPECT_EQ(owner.settings.general.vu_shown, c.expected) << c.view;
    // The statistics switch runs the MPX analysis: spectrum and statistics.
    EXPECT_EQ(owner.Values().mpxAnalysis.load(), c.stats ? 1 : 0) << c.view;
  }
  TestOwner owner;
  owner.settings.gain.output = 1;
  owner.settings.r128.output = 1;
  OutputRouting routing{};
  ApplyModeSettings(owner.Link(), false, routing);
  EXPECT_EQ(routing.outputMode, 1);
  EXPECT_EQ(routing.loudnessAtDecoded, 1);
  EXPECT_EQ(routing.loudnessAtOutput, 1);
  EXPECT_EQ(owner.Values().availability.decodedMpxInUse.load(), 1);
  owner.settings.gain.output = 0;
  owner.settings.r128.output = 0;
  ApplyModeSettings(owner.Link(), true, routing);
  EXPECT_EQ(owner.Values().availability.decodedMpxInUse.load(), 1);  // the bound "DMPX" output
  // The same record without the bound output drops back to 0, so the use is worked out anew in
  // each pass.
  ApplyModeSettings(owner.Link(), false, routing);
  EXPECT_EQ(owner.Values().availability.decodedMpxInUse.load(), 0);
}

}  // namespace
}  // namespace brelvox
