// The reported processing delay against the lag measured through the chain,
// and the exact fraction arithmetic behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/delay_fraction.h"
#include "rds/static_init.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

namespace brelvox {
namespace {

TEST(DelayFraction, SumsAreExactAndRefuseOverflow) {
  const DelayFraction a = DelaySamplesAt(160, 96000);
  const DelayFraction b = DelaySamplesAt(670, 192000);
  const DelayFraction sum = AddDelay(a, b);
  // 320/192000 + 670/192000 = 990/192000 = 33/6400.
  EXPECT_EQ(sum.numerator, 33);
  EXPECT_EQ(sum.denominator, 6400);
  // Equal denominators add without reduction.
  const DelayFraction same = AddDelay(a, DelaySamplesAt(20, 96000));
  EXPECT_EQ(same.numerator, 180);
  EXPECT_EQ(same.denominator, 96000);
  // Zero leaves the value.
  EXPECT_EQ(AddDelay(sum, DelayFraction{}).Seconds(), sum.Seconds());
  EXPECT_EQ(AddDelay(DelayFraction{}, sum).Seconds(), sum.Seconds());
  // Plugin delays with coprime denominators: the common denominator would
  // pass 2^31; the sum keeps its value before the term and reports it.
  const DelayFraction odd = AddDelay(DelayFraction{1, 2147483629}, DelayFraction{1, 2147483587});
  EXPECT_TRUE(odd.overflow);
  EXPECT_EQ(odd.numerator, 1);
  EXPECT_EQ(odd.denominator, 2147483629);
  EXPECT_EQ(BinaryGcd(96000, 192000), 96000u);
  EXPECT_EQ(BinaryGcd(0, 7), 7u);
  EXPECT_EQ(DelayFraction({7, 9}).Packed(), (uint64_t(9) << 32) | 7u);
}

// The owner's ids: byte for byte, any other text is the main output.
TEST(DelayFraction, OutputIds) {
  EXPECT_EQ(DelayOutputOf("FM"), kDelayFm);
  EXPECT_EQ(DelayOutputOf("MPX"), kDelayMpx);
  EXPECT_EQ(DelayOutputOf("DMPX"), kDelayDmpx);
  for (const char* other : {"", "mpx", "FM ", "DMP"}) EXPECT_EQ(DelayOutputOf(other), kDelayMain);
}

// An impulse-like burst through a chain; the lag is the position of the
// largest output sample relative to the input's, in samples of the output.
struct Measured {
  double lag;      // at the output's rate
  double samples;  // the estimate at the same rate
};

struct ChainSetup {
  const char* name;
  int presetMode;
  int clipperMode;
  int stereoMode;
  int output;  // gain.output
  bool hpOn;
  bool agcOn;
  bool bassClip;
  int hpMode = kHighPowerKalmeric;  // clipper_hp.mode
  int hfKind = kHflimHilbert;       // hflimiter.kind
  int hfSect = kHfSectMode1;        // hflimiter.hfsect
  uint32_t passTaps = 0;            // taps whose plugin reads and writes the audio unchanged
};

class DelayEstimate : public ::testing::TestWithParam<ChainSetup> {};

// A chain with the IIR stages of the road off, so that the road is a pure
// delay: the lags are those of the linear-phase stages.
void Configure(test::TestOwner& owner, const ChainSetup& s) {
  owner.params.setup.preset_mode = s.presetMode;
  owner.params.limiter.clippermode = s.clipperMode;
  owner.settings.stereo_gen.mode = s.stereoMode;
  owner.settings.stereo_gen.preemph = 0;
  owner.settings.gain.output = s.output;
  owner.params.setup.hp_on = s.hpOn;
  owner.params.agc.on = s.agcOn;
  owner.params.agcwide.on = false;
  owner.params.bandprocess.on = false;  // dynamic band gains would move the impulse's peak
  owner.params.bandexp.on = false;
  owner.params.bandlim.on = false;  // its crossovers' phase moves the peak too
  owner.params.tonefx.on = false;
  owner.params.bandlook.on = false;
  owner.params.stereofx.on = false;
  owner.params.bassclip.on = s.bassClip;
  owner.params.clipper_hp.mode = s.hpMode;
  owner.params.hflimiter.kind = s.hfKind;
  owner.params.hflimiter.hfsect = s.hfSect;
  owner.settings.r128.on = false;
  owner.tapMask = owner.tapReads = owner.tapWrites = s.passTaps;
}

double PeakLag(const std::vector<float>& x, int channels, size_t start) {
  size_t best = 0;
  float peak = 0.0f;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > peak) {
      peak = std::fabs(x[i]);
      best = i;
    }
  return double(best / size_t(channels)) - double(start);
}

TEST_P(DelayEstimate, ReportedDelayIsTheMeasuredLag) {
  const ChainSetup& s = GetParam();
  constexpr int n = 32;
  test::PrepareBuild(SelectedBuild());
  ASSERT_TRUE(StaticInitializeRdsTables());
  test::TestOwner owner;
  owner.mpx.assign(4 * n, 0.0f);
  owner.dmpx.assign(4 * n, 0.0f);
  owner.fm.assign(4 * n, 0.0f);
  Configure(owner, s);
  owner.Create(n);
  owner.ApplyAll();
  owner.ApplyChanged();  // sees the bound "DMPX" output
  // Settle, then one impulse at 48 kHz frame `start`.
  const size_t chunks = 48000 / n;
  const size_t start = 24000;
  std::vector<float> in(2 * n * chunks, 0.0f);
  in[2 * start] = in[2 * start + 1] = 0.25f;
  std::vector<float> main, fm, mpx, dmpx;
  std::vector<float> out(2 * n);
  for (size_t c = 0; c < chunks; ++c) {
    owner.Chain().Process(in.data() + 2 * n * c, out.data());
    main.insert(main.end(), out.begin(), out.end());
    fm.insert(fm.end(), owner.fm.begin(), owner.fm.end());
    mpx.insert(mpx.end(), owner.mpx.begin(), owner.mpx.end());
    dmpx.insert(dmpx.end(), owner.dmpx.begin(), owner.dmpx.end());
  }
  // Rates of the outputs: main 48 kHz, "FM" and "DMPX" 96 kHz, "MPX" 192 kHz.
  struct Case {
    const char* id;
    const std::vector<float>* x;
    int channels;
    double rate;
  };
  const Case cases[] = {{"", &main, 2, 48000.0}, {"FM", &fm, 2, 96000.0}, {"MPX", &mpx, 1, 192000.0},
                        {"DMPX", &dmpx, 2, 96000.0}};
  // The estimate counts whole-sample delays; the road's IIR stages (the
  // 22 kHz low-pass above all) move the impulse's peak a few samples further,
  // the same on every output. So every output's lag exceeds its estimate by
  // one common offset (within the sampling of the outputs' rates), and that
  // offset stays within what those IIR stages add.
  std::vector<double> offsets;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << s.name << " output '" << c.id << "'");
    const double lag = PeakLag(*c.x, c.channels, size_t(double(start) * c.rate / 48000.0));
    const DelayFraction d = owner.Chain().GetEstimatedDelay(c.id);
    EXPECT_FALSE(d.overflow);
    const double estimate = d.Seconds() * c.rate;
    std::printf("%-12s %-5s estimate %8.2f measured %8.2f samples at %.0f Hz\n", s.name, c.id, estimate, lag, c.rate);
    offsets.push_back((lag - estimate) * 96000.0 / c.rate);
  }
  for (double o : offsets) {
    EXPECT_NEAR(o, offsets[1], 2.0) << "outputs disagree (samples at 96 kHz)";
    EXPECT_GE(o, -2.0);
    EXPECT_LE(o, 12.0);
  }
}

const ChainSetup kSetups[] = {
    {"kalm-hp", 0, 0, 0, 0, false, false, false},  {"vd1-hp-ssb", 1, 0, 1, 0, false, false, false},
    {"vd2-lp", 2, 1, 0, 0, false, false, false},   {"vd3-lp-ssb", 3, 1, 1, 0, false, false, false},
    {"vd5-dmpx", 4, 0, 0, 1, false, false, false}, {"kalm-bass", 0, 0, 0, 0, false, false, true},
    {"kalm-hp-vd2", 0, 0, 0, 0, false, false, false, kHighPowerVandrelle2},
    {"vd2-lp-clip-o2", 2, 1, 0, 0, false, false, false, kHighPowerKalmeric, kHflimClipper, kHfSectMode2},
    // Plugins at the output taps: the main output passes them, "FM" leaves before them.
    {"kalm-out-taps", 0, 0, 0, 0, false, false, false, kHighPowerKalmeric, kHflimHilbert, kHfSectMode1,
     kTapBeforeOutput | kTapOutput},
    {"vd5-dmpx-taps", 4, 0, 0, 1, false, false, false, kHighPowerKalmeric, kHflimHilbert, kHfSectMode1,
     kTapBeforeOutput},
};

INSTANTIATE_TEST_SUITE_P(Modes, DelayEstimate, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<ChainSetup>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// The terms of the stages the impulse test keeps off. Each case switches one
// stage on against a chain where all of them are off: the estimate grows by
// the stage's term exactly, and the output of the chain with the stage lags
// the one without it by the lag measured on programme noise (the best match
// of the two outputs, in frames at 48 kHz). The delay lines (band
// look-ahead, band limiter, drive optimiser) show their length; the IIR
// stages (tone effects, parametric equaliser) count a nominal group delay
// that the broadband match does not show, and must not lag more than it.
struct TermCase {
  const char* name;
  int presetMode;
  std::function<void(test::TestOwner&)> stageOn;
  int term;            // samples at 96 kHz
  int lagMin, lagMax;  // the measured lag, frames at 48 kHz
};

void AllTermStagesOff(test::TestOwner& owner, int presetMode) {
  owner.params.setup.preset_mode = presetMode;
  owner.params.tonefx.on = false;
  owner.params.bandlook.on = false;
  owner.params.bandlim.on = false;
  owner.params.optidrive.on = false;
  owner.params.parameq.on = false;
  owner.params.bandprocess.on = false;  // dynamic band gains would blur the match
  owner.params.bandexp.on = false;
  owner.params.agc.on = false;
  owner.settings.r128.on = false;
}

TEST(DelayEstimateTerms, EachStageAddsItsTermAndTheSignalItsLag) {
  constexpr int n = 32;
  test::PrepareBuild(SelectedBuild());
  ASSERT_TRUE(StaticInitializeRdsTables());
  const auto parameq = [](double gain) {
    return [gain](test::TestOwner& o) {
      o.params.parameq.on = true;
      o.params.parameq.eq_gain = {gain, 0.0, 0.0, 0.0};
      o.params.parameq.eq_freq = {1000.0, 60.0, 60.0, 60.0};
    };
  };
  const TermCase cases[] = {
      {"tone effects", kPresetModeKalmeric, [](test::TestOwner& o) { o.params.tonefx.on = true; }, 8, 0, 8},
      {"tone effects, second bass section", kPresetModeKalmeric,
       [](test::TestOwner& o) {
         o.params.tonefx.on = true;
         o.params.tonefx.bass2_on = true;
       },
       12, 0, 12},
      {"band look-ahead 1.5 ms", kPresetModeVd2,
       [](test::TestOwner& o) {
         o.params.bandlook.on = true;
         o.params.bandlook.latency = 1.5;
       },
       144, 72, 72},
      {"band look-ahead where the mode has none", kPresetModeKalmeric,
       [](test::TestOwner& o) { o.params.bandlook.on = true; }, 0, 0, 0},
      // Crossovers at 20 Hz keep their phase out of the noise's band: the
      // signal shows the limiter's 1072 samples, not the crossover's nominal 4.
      {"band limiter", kPresetModeKalmeric,
       [](test::TestOwner& o) {
         o.params.bandlim.on = true;
         o.params.bandlim.freq = {20.0, 20.0};
       },
       1076, 536, 536},
      {"band limiter where the mode has none", kPresetModeVd2,
       [](test::TestOwner& o) { o.params.bandlim.on = true; }, 0, 0, 0},
      {"parametric equaliser", kPresetModeKalmeric, parameq(6.0), 8, 0, 8},
      {"parametric equaliser without a gain", kPresetModeKalmeric, parameq(0.0), 0, 0, 0},
      {"drive optimiser 0.304 ms", kPresetModeKalmeric,
       [](test::TestOwner& o) {
         o.params.optidrive.on = true;
         o.params.optidrive.latency = 0.304;  // 29.184 samples: ceil gives 30
       },
       30, 15, 15},
  };
  const std::vector<float> in = test::ProgrammeNoise(24000, 0.1f, 11);
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> out[2];
    double estimate[2];
    for (int on = 0; on < 2; ++on) {
      test::TestOwner owner;
      AllTermStagesOff(owner, c.presetMode);
      if (on) c.stageOn(owner);
      owner.Create(n);
      owner.ApplyAll();
      const DelayFraction d = owner.Chain().GetEstimatedDelay("");
      EXPECT_FALSE(d.overflow);
      estimate[on] = d.Seconds() * 96000.0;
      out[on] = test::ProcessAll(owner.Chain(), in, n);
    }
    EXPECT_NEAR(estimate[1] - estimate[0], double(c.term), 1e-9);
    const int lag = test::BestLag(out[0], out[1], 600, 4000);
    std::printf("%-40s term %4d samples, measured lag %3d frames\n", c.name, c.term, lag);
    EXPECT_GE(lag, c.lagMin);
    EXPECT_LE(lag, c.lagMax);
  }
}

// Tap terms count only where a plugin writes the audio back.
TEST(DelayEstimateTaps, PluginTapsCountOnlyWhereAPluginWrites) {
  test::PrepareBuild(SelectedBuild());
  ASSERT_TRUE(StaticInitializeRdsTables());
  test::TestOwner owner;
  owner.Create(32);
  owner.ApplyAll();
  IStageChain& chain = owner.Chain();
  const double base = chain.GetEstimatedDelay("").Seconds();
  owner.tapMask = kTapBeforeInput;  // a plugin that neither reads nor writes
  EXPECT_EQ(chain.GetEstimatedDelay("").Seconds(), base);
  owner.tapWrites = kTapBeforeInput;
  owner.tapReads = kTapBeforeInput;
  owner.pluginDelay = DelaySamplesAt(48, 48000);
  EXPECT_DOUBLE_EQ(chain.GetEstimatedDelay("").Seconds(), base + 160.0 / 96000.0 + 48.0 / 48000.0);
}

}  // namespace
}  // namespace brelvox
