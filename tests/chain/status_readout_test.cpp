// The status read-out through a running chain: vector sizes, floors and
// sentinels, and every meter of the built stages moving with a tone through
// its stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chain/stages/band_limiter.h"
#include "chain/stages/band_look_stage.h"
#include "chain/stages/drive_optimiser_stage.h"
#include "chain/stages/mpx_power.h"
#include "chain/stages/stereo_band_stage.h"
#include "chain/stages/stereo_enhancer.h"
#include "chain/status_readout.h"
#include "dsp/tone_fx.h"
#include "params/json_values.h"
#include "params/status_tree.h"
#include "rds/static_init.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/support/json_text.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

std::vector<float> Tone(size_t frames, double f, float left, float right) {
  std::vector<float> x(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float v = float(std::sin(2.0 * 3.141592653589793 * f * double(i) / 48000.0));
    x[2 * i] = left * v;
    x[2 * i + 1] = right * v;
  }
  return x;
}

struct StatusRun {
  StatusRun() {
    test::PrepareBuild(SelectedBuild());
    EXPECT_TRUE(StaticInitializeRdsTables());
  }
  void Start() {
    owner.Create(32);
    owner.ApplyAll();
  }
  void Run(const std::vector<float>& in) { test::ProcessAll(owner.Chain(), in, 32); }
  // Runs the input with a status read after every 100 chunks, well within
  // the analysis ring, so that no chunk of the spectra's taps is dropped
  // while the analysis worker waits for a loaded machine.
  void RunRead(const std::vector<float>& in) {
    const size_t step = 2 * 32 * 100;
    for (size_t at = 0; at < in.size(); at += step) {
      test::ProcessAll(owner.Chain(), std::vector<float>(in.begin() + at, in.begin() + std::min(in.size(), at + step)),
                       32);
      Read();
    }
  }
  void Read() {
    std::lock_guard<std::mutex> lock(owner.ParameterLock());
    owner.Chain().ReadStatus();
  }
  test::TestOwner owner;
};

TEST(StatusReadout, ConversionsFloorsAndSentinels) {
  // Amplitude and power floors, never -inf; readings without a floor -9999.
  EXPECT_EQ(AmplitudeDb(0.0f), -139.99999989849584);
  EXPECT_EQ(AmplitudeDb(-1.0f), -139.99999989849584);
  EXPECT_EQ(PowerDb(0.0f), -140.00000007621142);
  EXPECT_EQ(SentinelDb(0.0f), -9999.0);
  EXPECT_EQ(SentinelDb(-0.5f), -9999.0);
  EXPECT_NEAR(SentinelDb(0.5f), -6.0206, 1e-4);
  EXPECT_NEAR(AmplitudeDb(1.0f), 0.0, 1e-12);
}

float FromDb(double db) { return float(std::pow(10.0, db / 20.0)); }

// The stereo band stages' percentages: per band of the smaller of each
// (first, second lane) pair; the overall values combine before clamping.
TEST(StatusReadout, StereoBandPercentages) {
  // Band gains in dB, running and held; the second lane reads no reduction
  // except in band 4, where it is the deeper one, and in band 2, where both
  // lanes gain 1 dB.
  const double running[6] = {-25.0, -60.0, 1.0, 0.0, -5.0, -10.0};
  const double held[6] = {-30.0, -60.0, 1.0, -0.5, -5.0, -12.5};
  StereoBandReport r{};
  for (int b = 0; b < 6; ++b) {
    r.gain.value[2 * b] = FromDb(b == 4 ? 0.0 : running[b]);
    r.gain.value[2 * b + 1] = FromDb(b == 4 || b == 2 ? running[b] : 0.0);
    r.gain.held[2 * b] = FromDb(held[b]);
    r.gain.held[2 * b + 1] = FromDb(b == 2 ? held[b] : 0.0);
  }
  StatusTree st;
  StereoLimitStatusRead(r, st.stereofx);
  const HoldMeter6& bd = st.stereofx.lim_bdvu;
  // -25 dB reads 50 %, -60 dB 100 %, +1 dB 0 %.
  const double pk[6] = {50.0, 100.0, 0.0, 0.0, 10.0, 20.0};
  const double hold[6] = {60.0, 100.0, 0.0, 1.0, 10.0, 25.0};
  for (size_t b = 0; b < 6; ++b) {
    EXPECT_NEAR(bd.pk[b], pk[b], 1e-4) << b;
    EXPECT_NEAR(bd.hold[b], hold[b], 1e-4) << b;
  }
  EXPECT_FALSE(std::signbit(bd.pk[3])) << "no reduction reads 0, not -0";
  EXPECT_NEAR(st.stereofx.lim_vu.hold, 100.0, 1e-9);  // the deepest, 120 %, clamped
  // The mean of the unclamped values: (50 + 120 - 2 + 0 + 10 + 20) / 6.
  EXPECT_NEAR(st.stereofx.lim_vu.pk, 198.0 / 6.0, 1e-4);
  // Through the status tree writer.
  JsonValue tree = test::Json("null");
  ASSERT_TRUE(WriteJsonStatusTree(tree, st, BindNone).ok);
  const JsonValue& written = JsonMemberOrNull(JsonMemberOrNull(JsonMemberOrNull(tree, "stereofx"), "lim_bdvu"), "pk");
  ASSERT_TRUE(written.IsArray());
  EXPECT_EQ(written[0].GetDouble(), 50.0);

  // Nothing above 0 dB: the overall held value is 0, not the negative one.
  StereoBandReport boost{};
  for (float& v : boost.gain.value) v = FromDb(2.0);
  for (float& v : boost.gain.held) v = FromDb(2.0);
  StereoLimitStatusRead(boost, st.stereofx);
  EXPECT_EQ(st.stereofx.lim_vu.hold, 0.0);
  EXPECT_EQ(st.stereofx.lim_vu.pk, 0.0);

  // The cleaner: 100 - 100 x the smaller gain; overall the largest held and
  // the mean running value.
  StereoBandReport c{};
  for (int b = 0; b < 6; ++b) {
    c.gain.value[2 * b] = 1.0f;
    c.gain.value[2 * b + 1] = 1.0f - 0.1f * float(b);
    c.gain.held[2 * b] = 0.5f;
    c.gain.held[2 * b + 1] = b == 2 ? 0.25f : 1.0f;
  }
  StereoCleanStatusRead(c, st.stereofx);
  for (size_t b = 0; b < 6; ++b) {
    EXPECT_NEAR(st.stereofx.clean_bdvu.pk[b], 10.0 * double(b), 1e-4);
    EXPECT_EQ(st.stereofx.clean_bdvu.hold[b], b == 2 ? 75.0 : 50.0);
  }
  EXPECT_EQ(st.stereofx.clean_vu.hold, 75.0);
  EXPECT_NEAR(st.stereofx.clean_vu.pk, 25.0, 1e-4);
}

// The other read-outs of these stages: tone effects, enhancer, band
// look-ahead, three-band limiter, drive optimiser, MPX power.
TEST(StatusReadout, StageReadouts) {
  StatusTree st;
  TonefxParams tone;
  tone.bass_gain_max = 12.0;
  tone.bass2_gain_max = 9.0;
  tone.treble_value_max = 7.0;
  TonefxStatusRead(ToneFxMeters{{0.0f, FromDb(4.0)}}, tone, st.tonefx);
  EXPECT_EQ(st.tonefx.bass_vu, -9999.0);  // a zero reading
  EXPECT_EQ(st.tonefx.bass2_vu, double(float(20.0 * std::log10(double(FromDb(4.0))))));
  EXPECT_EQ(st.tonefx.bass_gain_max_vu, 12.0);
  EXPECT_EQ(st.tonefx.bass2_gain_max_vu, 9.0);
  EXPECT_EQ(st.tonefx.treble_value_max_vu, 7.0);

  StereoEnhancerStatusRead(StereoEnhancerReport{{0.25f, 0.5f}}, st.stereofx);
  EXPECT_EQ(st.stereofx.enh_vu.pk, 25.0);
  EXPECT_EQ(st.stereofx.enh_vu.hold, 50.0);

  BandLookReport look = BandLookReportIdle();
  look.gain.value[6] = FromDb(-6.0);   // band 3, first channel
  look.gain.held[7] = FromDb(-9.0);    // band 3, second channel
  look.gain.value[0] = 0.0f;           // band 0: the band routines' floor
  BandlookParams lookParams;
  lookParams.attack_min = 2.0;
  lookParams.release_max = 3000.0;
  BandLookStatusRead(look, lookParams, st.bandlook);
  EXPECT_NEAR(st.bandlook.gain.pk[3], -6.0, 1e-5);
  EXPECT_NEAR(st.bandlook.gain.hold[3], -9.0, 1e-5);
  EXPECT_EQ(st.bandlook.gain.pk[0], -139.99999989849582);
  EXPECT_EQ(st.bandlook.gain.pk[1], 0.0);
  EXPECT_EQ(st.bandlook.attack_min_vu, 2.0);
  EXPECT_EQ(st.bandlook.release_max_vu, 3000.0);

  chain::BandLimiterReport lim = chain::BandLimiterReportIdle();
  lim.split.peak[2] = 0.5f;  // band 1: the larger of the pair
  lim.split.peak[3] = 0.25f;
  lim.combine.held[5] = 0.1f;  // band 2, second channel
  lim.gain.band[1][0] = FromDb(-3.0);
  lim.gain.band[1][1] = FromDb(-1.0);
  lim.gain.band[1][3] = FromDb(-4.0);
  BandLimSplitStatusRead(lim, st.bandlim);
  BandLimGainStatusRead(lim, st.bandlim);
  EXPECT_NEAR(st.bandlim.splitin.pk[1], -6.0206, 1e-4);
  EXPECT_EQ(st.bandlim.splitin.pk[0], -139.99999989849582);  // silence
  EXPECT_NEAR(st.bandlim.splitout.hold[2], -20.0, 1e-5);
  EXPECT_NEAR(st.bandlim.gain.pk[1], -3.0, 1e-5);
  EXPECT_NEAR(st.bandlim.gain.hold[1], -4.0, 1e-5);
  EXPECT_EQ(st.bandlim.gain.pk[0], 0.0);

  chain::DriveOptimiserReport drive{{FromDb(-2.0), FromDb(-5.0), FromDb(-6.0), FromDb(-7.0)}};
  OptidriveStatusRead(drive, true, st.optidrive);
  EXPECT_NEAR(st.optidrive.gain.pk, -5.0, 1e-5);
  EXPECT_NEAR(st.optidrive.gain.hold, -7.0, 1e-5);
  OptidriveStatusRead(drive, false, st.optidrive);
  EXPECT_EQ(st.optidrive.gain.pk, 0.0);
  EXPECT_EQ(st.optidrive.gain.hold, 0.0);

  // MPX power: a ratio of 0.5 reads 0 dBr, 0 reads -9999.
  auto power = std::make_unique<chain::MpxPowerState>();
  chain::MpxPowerStart(*power);
  power->longPower = 0.5f;
  power->shortPower = 0.25f;
  power->fastPower = 5.0f;
  power->standby = 1;
  power->fast.gainDb = -1.5f;
  power->slow.gainDb = -2.0f;
  power->slow.followerDb = -1.0f;
  power->controlDb = -3.5f;
  chain::MpxPowerSettings settings{};
  settings.target = 3.0f;
  settings.standbyPower = 0.01f;
  MpxpwrStatusRead(*power, settings, st.mpxpwr);
  EXPECT_EQ(st.mpxpwr.vu_target, 3.0);
  EXPECT_NEAR(st.mpxpwr.stdby_lvl, -20.0, 1e-6);
  EXPECT_TRUE(st.mpxpwr.stdby);
  EXPECT_EQ(st.mpxpwr.norm, 0.0);
  EXPECT_NEAR(st.mpxpwr.normfast, -3.0103, 1e-4);
  EXPECT_EQ(st.mpxpwr.predict, -9999.0);
  EXPECT_EQ(st.mpxpwr.slow, -9999.0);
  EXPECT_NEAR(st.mpxpwr.fast, 10.0, 1e-6);
  EXPECT_EQ(st.mpxpwr.att, -3.5);
  EXPECT_EQ(st.mpxpwr.fast_gain, -1.5);
  EXPECT_EQ(st.mpxpwr.slow_gain, -2.0);
  EXPECT_EQ(st.mpxpwr.corr_slow, -1.0);
  settings.standbyPower = 0.0f;
  MpxpwrStatusRead(*power, settings, st.mpxpwr);
  EXPECT_EQ(st.mpxpwr.stdby_lvl, -9999.0);
}

// Before the first block the input loudness reads the measurement's starting
// value, as the output loudness does, not 0 LUFS.
TEST(StatusReadout, LoudnessBeforeTheFirstBlockReadsTheStartingValue) {
  StatusRun run;
  run.Start();
  run.Read();
  const StatusTree& st = run.owner.status;
  const struct {
    const char* name;
    double value;
  } readings[] = {{"in.bs_moment", st.in.bs_moment}, {"in.bs_short", st.in.bs_short},
                  {"in.bs_long", st.in.bs_long},     {"in.bs_user", st.in.bs_user},
                  {"r128.bs_long", st.r128.bs_long}, {"r128.bs_user", st.r128.bs_user}};
  for (const auto& r : readings) EXPECT_EQ(r.value, -70.0) << r.name;
}

TEST(StatusReadout, SpectraSizesAndSilentMeters) {
  StatusRun run;
  run.Start();  // the MPX power statistics are on by default
  run.Run(std::vector<float>(2 * 48000 / 2, 0.0f));
  run.Read();
  const StatusTree& st = run.owner.status;
  for (const HoldMeterVector* v : {&st.settings.dft.in, &st.settings.dft.out}) {
    EXPECT_EQ(v->hold.size(), 200u);
    EXPECT_EQ(v->pk.size(), 200u);
    EXPECT_EQ(v->vu.size(), 200u);
  }
  EXPECT_TRUE(st.mpx.active);
  EXPECT_EQ(st.mpx.fft.hold.size(), 321u);
  EXPECT_EQ(st.mpx.fft.pk.size(), 321u);
  EXPECT_EQ(st.mpx.fft.vu.size(), 321u);
  ASSERT_EQ(st.settings.mpxpower.stats.size(), 401u);
  double share = 0;  // the pilot and RDS of a silent programme spread over the steps
  for (double x : st.settings.mpxpower.stats) share += x;
  EXPECT_NEAR(share, 1.0, 1e-9);
  EXPECT_GT(st.settings.mpxpower.time, 0.0);
  // Silence reads the floor, as a number: the floor of the band routines
  // where they convert.
  EXPECT_EQ(st.in.vu.hold[0], -139.99999989849584);
  EXPECT_EQ(st.out.vu.pk[1], -139.99999989849584);
  EXPECT_EQ(st.in.vu.vu[0], -140.00000007621142);
  EXPECT_EQ(st.bandlim.splitin.hold[0], -139.99999989849582);
  EXPECT_EQ(st.bandlim.splitout.pk[2], -139.99999989849582);
  // Stages at rest on silence: no reduction.
  EXPECT_EQ(st.stereofx.lim_vu.hold, 0.0);
  EXPECT_EQ(st.stereofx.clean_vu.pk, 0.0);
  EXPECT_EQ(st.stereofx.enh_vu.pk, 0.0);
  EXPECT_EQ(st.bandlim.gain.pk[1], 0.0);
  EXPECT_EQ(st.bandlook.gain.hold[3], 0.0);
  // Statistics switched off: the MPX spectrum and statistics are emptied.
  run.owner.settings.mpxpower.stats_on = false;
  run.owner.ApplyChanged();
  EXPECT_EQ(run.owner.Values().mpxAnalysis.load(), 0);
  run.Read();
  EXPECT_FALSE(st.mpx.active);
  EXPECT_TRUE(st.mpx.fft.hold.empty());
  EXPECT_TRUE(st.mpx.fft.vu.empty());
  EXPECT_TRUE(st.settings.mpxpower.stats.empty());
  EXPECT_EQ(st.settings.mpxpower.pwr, -1000.0);
  EXPECT_EQ(st.settings.mpxpower.time, 0.0);
}

// An invalid chunk reaches the input spectrum as the silence that replaces
// it: afterwards the input spectrum reads as that of a chain that heard
// silence in its place, and no infinity stays in the analyser's peaks.
TEST(StatusReadout, InvalidInputReachesTheInputSpectrumAsSilence) {
  const struct {
    const char* name;
    void (*spoil)(float* chunk);
  } cases[] = {
      {"inf", [](float* c) { c[5] = INFINITY; }},
      {"-inf", [](float* c) { c[0] = -INFINITY; }},
      {"nan", [](float* c) { c[17] = std::nanf(""); }},
      {"overflowing sum", [](float* c) { std::fill(c, c + 64, 3.0e38f); }},
  };
  const size_t frames = test::FullOrSanitized(48000, 12000);
  const std::vector<float> programme = test::ProgrammeNoise(frames, 0.3f, 3);
  const auto nonFinite = [](const std::vector<double>& v) {
    return std::count_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusRun spoiled, clean;
    std::vector<float> bad = programme, silent = programme;
    c.spoil(bad.data() + 2 * 32 * 100);
    std::fill(silent.begin() + 2 * 32 * 100, silent.begin() + 2 * 32 * 101, 0.0f);
    spoiled.Start();
    clean.Start();
    spoiled.RunRead(bad);
    clean.RunRead(silent);
    const DftStatus& got = spoiled.owner.status.settings.dft;
    const DftStatus& want = clean.owner.status.settings.dft;
    EXPECT_EQ(got.in.hold, want.in.hold);
    EXPECT_EQ(got.in.pk, want.in.pk);
    EXPECT_EQ(got.in.vu, want.in.vu);
    for (const HoldMeterVector* v : {&got.in, &got.out})
      EXPECT_EQ(nonFinite(v->hold) + nonFinite(v->pk) + nonFinite(v->vu), 0);
  }
}

// Finite garbage in the input (a source sending another sample format: any
// bit pattern but infinities and NaNs) overflows inside the chain; a second
// of programme later no reading of the whole status tree is NaN or infinite
// but the loudness readings, which hold the overflow while it is in their
// windows (up to 15 s).
TEST(StatusReadout, EveryReadingIsFiniteAfterGarbageInput) {
  std::vector<float> in = test::ProgrammeNoise(test::FullOrSanitized(60000, 30000), 0.3f, 4);
  std::mt19937 bits(5);
  for (size_t i = 0; i < 2 * 4800; ++i) {
    const uint32_t pattern = bits() & 0xff7fffffu;  // exponent below 255
    std::memcpy(&in[2 * 2400 + i], &pattern, sizeof pattern);
  }
  StatusRun run;
  run.Start();
  run.Run(in);
  run.Read();
  JsonValue written;
  ASSERT_TRUE(WriteJsonStatusTree(written, run.owner.status, BindNone).ok);
  std::vector<std::string> bad;
  std::function<void(const JsonValue&, const std::string&)> walk = [&](const JsonValue& v, const std::string& path) {
    if (v.IsObject()) {
      for (const auto& m : v.GetObject()) walk(m.value, path + "." + m.name.GetString());
    } else if (v.IsArray()) {
      for (rapidjson::SizeType i = 0; i < v.Size(); ++i) walk(v[i], path + "[" + std::to_string(i) + "]");
    } else if (v.IsNumber() && std::fabs(v.GetDouble()) >= kJsonNaN && !path.starts_with(".in.bs_")) {
      bad.push_back(path);
    }
  };
  walk(written, "");
  EXPECT_TRUE(bad.empty()) << bad.size() << " readings, the first " << bad.front();
}

struct MeterMember {
  const char* name;
  std::function<double(const StatusTree&)> read;
};

// Each run: what to switch on, the tone, and the status members that must
// move between a second of silence and a second of the tone. The members of
// runs that are not `slow` move within 0.1 s of each, the others within 0.5 s.
struct MeterRun {
  const char* name;
  std::function<void(test::TestOwner&)> configure;
  float left, right;
  double frequency;
  bool slow;
  std::vector<MeterMember> members;
};

std::vector<MeterRun> MeterRuns() {
  const auto none = [](test::TestOwner&) {};
  const auto loud = [](test::TestOwner& o) { o.settings.gain.in = 18.0; };
  return {
      {"defaults, 1 kHz",
       none,
       0.3f,
       0.3f,
       1000,
       false,
       {{"in.vu.pk", [](const StatusTree& s) { return s.in.vu.pk[0]; }},
        {"in.vu.vu", [](const StatusTree& s) { return s.in.vu.vu[1]; }},
        {"in.vuout.hold", [](const StatusTree& s) { return s.in.vuout.hold[0]; }},
        {"in.bs_short", [](const StatusTree& s) { return s.in.bs_short; }},
        {"monodetect.vucount", [](const StatusTree& s) { return double(s.settings.monodetect.vucount); }},
        {"bandprocess.splitin", [](const StatusTree& s) { return s.bandprocess.splitin.pk[3]; }},
        {"bandprocess.splitout", [](const StatusTree& s) { return s.bandprocess.splitout.hold[3]; }},
        {"bandprocess.in", [](const StatusTree& s) { return s.bandprocess.in.pk[3]; }},
        {"bandlim.splitin", [](const StatusTree& s) { return s.bandlim.splitin.pk[1]; }},
        {"bandlim.splitout", [](const StatusTree& s) { return s.bandlim.splitout.hold[1]; }},
        {"mpx.tx", [](const StatusTree& s) { return s.mpx.tx.pk; }},
        {"mpxpwr.norm", [](const StatusTree& s) { return s.mpxpwr.norm; }},
        {"mpxpwr.normfast", [](const StatusTree& s) { return s.mpxpwr.normfast; }},
        {"mpxpwr.predict", [](const StatusTree& s) { return s.mpxpwr.predict; }},
        {"mpxpwr.slow", [](const StatusTree& s) { return s.mpxpwr.slow; }},
        {"mpxpwr.fast", [](const StatusTree& s) { return s.mpxpwr.fast; }},
        {"mpxpwr.stdby", [](const StatusTree& s) { return double(s.mpxpwr.stdby); }},
        {"out.vu", [](const StatusTree& s) { return s.out.vu.vu[0]; }}}},
      {"defaults, 1 kHz, spectra", none, 0.3f, 0.3f, 1000, true,
       {{"dft.in", [](const StatusTree& s) { return s.settings.dft.in.pk.at(40); }},
        {"dft.out", [](const StatusTree& s) { return s.settings.dft.out.hold.at(40); }}}},
      {"panned 1 kHz", none, 0.3f, 0.1f, 1000, false,
       {{"monodetect.pan", [](const StatusTree& s) { return s.settings.monodetect.pan; }}}},
      {"300 Hz", none, 0.3f, 0.3f, 300, false,
       {{"agc.in", [](const StatusTree& s) { return s.agc.in.pk[0]; }},
        {"agc.out", [](const StatusTree& s) { return s.agc.out.pk[0]; }}}},
      {"quiet 300 Hz", none, 0.05f, 0.05f, 300, true,
       {{"agc.gain", [](const StatusTree& s) { return s.agc.gain.pk[0]; }}}},
      {"quiet 1 kHz", none, 0.05f, 0.05f, 1000, true,
       {{"bandprocess.gain", [](const StatusTree& s) { return s.bandprocess.gain.pk[3]; }}}},
      {"wide-band AGC", [](test::TestOwner& o) { o.params.setup.agc_usewide = true; }, 0.3f, 0.3f, 1000, false,
       {{"agcwide.in", [](const StatusTree& s) { return s.agcwide.in.pk; }},
        {"agcwide.out", [](const StatusTree& s) { return s.agcwide.out.hold; }}}},
      {"r128 on", [](test::TestOwner& o) { o.settings.r128.on = true; }, 0.3f, 0.3f, 1000, false,
       {{"r128.bs_short", [](const StatusTree& s) { return s.r128.bs_short; }}}},
      {"loud 60 Hz, bass clipper, dynamic bass sections",
       [](test::TestOwner& o) {
         o.params.bassclip.on = true;
         o.settings.gain.in = 18.0;
         o.params.tonefx.bass_fix_mode = false;
         o.params.tonefx.bass2_on = true;
         o.params.tonefx.bass2_fix_mode = false;
       },
       0.9f, 0.9f, 60, false,
       {{"bassclip.gain", [](const StatusTree& s) { return s.bassclip.gain.pk; }},
        {"tonefx.bass_vu", [](const StatusTree& s) { return s.tonefx.bass_vu; }},
        {"tonefx.bass2_vu", [](const StatusTree& s) { return s.tonefx.bass2_vu; }}}},
      {"HF limiter",
       [](test::TestOwner& o) {
         o.params.limiter.clippermode = kClipperModeLowPower;
         o.params.hflimiter.on = true;
         o.settings.gain.in = 18.0;
       },
       0.9f, 0.9f, 9000, false, {{"hflimiter.gain", [](const StatusTree& s) { return s.hflimiter.gain.pk[1]; }}}},
      {"loud 1 kHz", loud, 0.9f, 0.9f, 1000, false,
       {{"limiter.gain", [](const StatusTree& s) { return s.limiter.gain.hold; }},
        {"bandlim.gain.pk", [](const StatusTree& s) { return s.bandlim.gain.pk[1]; }},
        {"bandlim.gain.hold", [](const StatusTree& s) { return s.bandlim.gain.hold[1]; }}}},
      {"MPX clipper",
       [](test::TestOwner& o) {
         o.params.mpx.drive = 9.0;
         o.settings.gain.in = 18.0;
       },
       0.9f, -0.9f, 3000, true, {{"mpx.clip", [](const StatusTree& s) { return s.mpx.clip.hold; }}}},
      {"MPX analysis", [](test::TestOwner& o) { o.settings.mpxpower.stats_on = true; }, 0.3f, 0.3f, 1000, false,
       {{"mpx.fft", [](const StatusTree& s) { return s.mpx.fft.hold.at(5); }},
        {"mpxpower.pwr", [](const StatusTree& s) { return s.settings.mpxpower.pwr; }}}},
      {"panned 1 kHz, wide enhancer",
       [](test::TestOwner& o) { o.params.stereofx.enh_width = 50.0; },
       0.5f, 0.25f, 1000, false,
       {{"stereofx.enh_vu.pk", [](const StatusTree& s) { return s.stereofx.enh_vu.pk; }},
        {"stereofx.enh_vu.hold", [](const StatusTree& s) { return s.stereofx.enh_vu.hold; }},
        {"stereofx.lim_bdvu.pk", [](const StatusTree& s) { return s.stereofx.lim_bdvu.pk[3]; }},
        {"stereofx.lim_bdvu.hold", [](const StatusTree& s) { return s.stereofx.lim_bdvu.hold[3]; }},
        {"stereofx.lim_vu.pk", [](const StatusTree& s) { return s.stereofx.lim_vu.pk; }},
        {"stereofx.lim_vu.hold", [](const StatusTree& s) { return s.stereofx.lim_vu.hold; }},
        {"stereofx.clean_bdvu.pk", [](const StatusTree& s) { return s.stereofx.clean_bdvu.pk[3]; }},
        {"stereofx.clean_bdvu.hold", [](const StatusTree& s) { return s.stereofx.clean_bdvu.hold[3]; }},
        {"stereofx.clean_vu.pk", [](const StatusTree& s) { return s.stereofx.clean_vu.pk; }},
        {"stereofx.clean_vu.hold", [](const StatusTree& s) { return s.stereofx.clean_vu.hold; }}}},
      {"band look-ahead (vd2)",
       [](test::TestOwner& o) {
         o.params.setup.preset_mode = kPresetModeVd2;
         o.settings.gain.in = 18.0;
       },
       0.9f, 0.9f, 1000, false,
       {{"bandlook.gain.pk", [](const StatusTree& s) { return s.bandlook.gain.pk[3]; }},
        {"bandlook.gain.hold", [](const StatusTree& s) { return s.bandlook.gain.hold[3]; }}}},
      {"drive optimiser",
       [](test::TestOwner& o) {
         o.params.optidrive.on = true;
         o.params.optidrive.threshold = -12;
       },
       0.5f, 0.5f, 1000, false,
       {{"optidrive.gain.pk", [](const StatusTree& s) { return s.optidrive.gain.pk; }},
        {"optidrive.gain.hold", [](const StatusTree& s) { return s.optidrive.gain.hold; }}}},
      {"MPX power loops",
       [](test::TestOwner& o) {
         o.settings.gain.in = 18.0;
         MpxpwrParams& m = o.params.mpxpwr;
         m.target = 0.0;
         m.fast_on = m.slow_on = true;
         m.fast_attack = m.slow_attack = 100.0;
       },
       0.9f, 0.9f, 1000, true,
       {{"mpxpwr.att", [](const StatusTree& s) { return s.mpxpwr.att; }},
        {"mpxpwr.fast_gain", [](const StatusTree& s) { return s.mpxpwr.fast_gain; }},
        {"mpxpwr.slow_gain", [](const StatusTree& s) { return s.mpxpwr.slow_gain; }},
        {"mpxpwr.corr_slow", [](const StatusTree& s) { return s.mpxpwr.corr_slow; }}}},
  };
}

TEST(StatusReadout, EveryMeterMovesWithATone) {
  for (const MeterRun& run : MeterRuns()) {
    SCOPED_TRACE(run.name);
    // Under a sanitizer the runs whose members move within 0.1 s take 0.1 s
    // of silence and of tone, the others 0.5 s.
    const size_t frames = test::FullOrSanitized(48000, run.slow ? 24000 : 4800);
    StatusRun chain;
    run.configure(chain.owner);
    chain.Start();
    chain.Run(std::vector<float>(2 * frames, 0.0f));
    chain.Read();
    std::vector<double> silent;
    for (const MeterMember& m : run.members) silent.push_back(m.read(chain.owner.status));
    chain.Run(Tone(frames, run.frequency, run.left, run.right));
    chain.Read();
    for (size_t i = 0; i < run.members.size(); ++i) {
      const double toned = run.members[i].read(chain.owner.status);
      EXPECT_TRUE(std::isfinite(toned)) << run.members[i].name;
      EXPECT_NE(toned, silent[i]) << run.members[i].name << ": silent " << silent[i];
    }
  }
}

// The change report starts a slot's stacks over when its rings' counters
// restart: on a change of source, never on a repeated read.
TEST(StatusReadout, HistorySlotsRestartOnlyOnAChangeOfSource) {
  StatusRun run;
  run.Start();
  run.Run(test::ProgrammeNoise(48000, 0.2f, 4));
  HistoryState& h = run.owner.history;
  auto pruned = [&h] { return std::pair<uint32_t, uint32_t>{h.var1.avg.pruned, h.var2.avg.pruned}; };
  run.owner.settings.general.vu_shown = 1;  // r128_history
  run.Read();
  const auto first = pruned();
  EXPECT_EQ(h.var1.source, 1);
  EXPECT_EQ(h.var2.source, 0);
  run.Read();
  const auto repeated = pruned();
  EXPECT_EQ(first.first, repeated.first + 1);  // the first read restarted, the second did not
  EXPECT_EQ(first.second, repeated.second + 1);
  run.Read();
  EXPECT_EQ(pruned(), repeated);
  run.owner.settings.general.vu_shown = 2;  // mpxpwr_history
  run.Read();
  EXPECT_EQ(h.var1.source, 2);
  EXPECT_EQ(h.var2.source, 3);
  const auto switched = pruned();
  run.Read();
  const auto again = pruned();
  EXPECT_EQ(switched.first, again.first + 1);
  EXPECT_EQ(switched.second, again.second + 1);
  run.owner.settings.general.vu_shown = 1;
  run.Read();
  EXPECT_EQ(pruned().first, repeated.first + 1);
}

TEST(StatusReadout, DisplayFlagsFollowTheView) {
  StatusRun run;
  run.Start();
  for (int shown : {0, 1, 2, 3, 4}) {
    run.owner.settings.general.vu_shown = shown;
    run.Read();
    const SettingsGeneralStatus& g = run.owner.status.settings.general;
    EXPECT_EQ(g.show_out_spectrum, shown == 0);
    EXPECT_EQ(g.show_r128_history, shown == 1);
    EXPECT_EQ(g.show_mpxpwr_history, shown == 2);
    EXPECT_EQ(g.show_mpx_power, shown == 3);
    EXPECT_EQ(g.show_mpx_spectrum, shown == 4);
    EXPECT_EQ(g.has_r128_history, shown == 1);
    EXPECT_EQ(g.has_mpxpwr_history, shown != 1);
  }
}

}  // namespace
}  // namespace brelvox
