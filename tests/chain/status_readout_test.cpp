// The status read-out through a running chain: vector sizes, floors and
// sentinels, and every meter of the built stages moving with a tone through
// its stage.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "chain/status_readout.h"
#include "rds/static_init.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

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

TEST(StatusReadout, SpectraSizesAndSilentMeters) {
  StatusRun run;
  run.Start();
  run.owner.Values().mpxAnalysis.store(1);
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
  // Silence reads the floor, as a number.
  EXPECT_EQ(st.in.vu.hold[0], -139.99999989849584);
  EXPECT_EQ(st.out.vu.pk[1], -139.99999989849584);
  EXPECT_EQ(st.in.vu.vu[0], -140.00000007621142);
  // Analysis off: the MPX spectrum is emptied.
  run.owner.Values().mpxAnalysis.store(0);
  run.Read();
  EXPECT_FALSE(st.mpx.active);
  EXPECT_TRUE(st.mpx.fft.hold.empty());
  EXPECT_TRUE(st.mpx.fft.vu.empty());
  EXPECT_TRUE(st.settings.mpxpower.stats.empty());
  EXPECT_EQ(st.settings.mpxpower.pwr, -1000.0);
}

// Each row: what to switch on, the tone, and a status member that must move
// between a silent block and the tone.
struct MeterRow {
  const char* name;
  std::function<void(test::TestOwner&)> configure;
  float left, right;
  double frequency;
  std::function<double(const StatusTree&)> member;
};

TEST(StatusReadout, EveryMeterMovesWithATone) {
  const auto none = [](test::TestOwner&) {};
  const MeterRow rows[] = {
      {"in.vu.pk", none, 0.3f, 0.3f, 1000, [](const StatusTree& s) { return s.in.vu.pk[0]; }},
      {"in.vu.vu", none, 0.3f, 0.3f, 1000, [](const StatusTree& s) { return s.in.vu.vu[1]; }},
      {"in.vuout.hold", none, 0.3f, 0.3f, 1000, [](const StatusTree& s) { return s.in.vuout.hold[0]; }},
      {"in.bs_short", none, 0.3f, 0.3f, 1000, [](const StatusTree& s) { return s.in.bs_short; }},
      {"monodetect.pan", none, 0.3f, 0.1f, 1000, [](const StatusTree& s) { return s.settings.monodetect.pan; }},
      {"monodetect.vucount", none, 0.3f, 0.3f, 1000,
       [](const StatusTree& s) { return double(s.settings.monodetect.vucount); }},
      {"agc.in", none, 0.3f, 0.3f, 300, [](const StatusTree& s) { return s.agc.in.pk[0]; }},
      {"agc.gain", none, 0.05f, 0.05f, 300, [](const StatusTree& s) { return s.agc.gain.pk[0]; }},
      {"agc.out", none, 0.3f, 0.3f, 300, [](const StatusTree& s) { return s.agc.out.pk[0]; }},
      {"agcwide.in", [](test::TestOwner& o) { o.params.setup.agc_usewide = true; }, 0.3f, 0.3f, 1000,
       [](const StatusTree& s) { return s.agcwide.in.pk; }},
      {"agcwide.out", [](test::TestOwner& o) { o.params.setup.agc_usewide = true; }, 0.3f, 0.3f, 1000,
       [](const StatusTree& s) { return s.agcwide.out.hold; }},
      {"bandprocess.splitin", none, 0.3f, 0.3f, 1000,
       [](const StatusTree& s) { return s.bandprocess.splitin.pk[3]; }},
      {"bandprocess.splitout", none, 0.3f, 0.3f, 1000,
       [](const StatusTree& s) { return s.bandprocess.splitout.hold[3]; }},
      {"bandprocess.in", none, 0.3f, 0.3f, 1000, [](const StatusTree& s) { return s.bandprocess.in.pk[3]; }},
      {"bandprocess.gain", none, 0.05f, 0.05f, 1000, [](const StatusTree& s) { return s.bandprocess.gain.pk[3]; }},
      {"r128.bs_short", [](test::TestOwner& o) { o.settings.r128.on = true; }, 0.3f, 0.3f, 1000,
       [](const StatusTree& s) { return s.r128.bs_short; }},
      {"bassclip.gain",
       [](test::TestOwner& o) {
         o.params.bassclip.on = true;
         o.settings.gain.in = 18.0;
       },
       0.9f, 0.9f, 60, [](const StatusTree& s) { return s.bassclip.gain.pk; }},
      {"hflimiter.gain",
       [](test::TestOwner& o) {
         o.params.limiter.clippermode = kClipperModeLowPower;
         o.params.hflimiter.on = true;
         o.settings.gain.in = 18.0;
       },
       0.9f, 0.9f, 9000, [](const StatusTree& s) { return s.hflimiter.gain.pk[1]; }},
      {"limiter.gain", [](test::TestOwner& o) { o.settings.gain.in = 18.0; }, 0.9f, 0.9f, 1000,
       [](const StatusTree& s) { return s.limiter.gain.hold; }},
      {"mpx.tx", none, 0.3f, 0.3f, 1000, [](const StatusTree& s) { return s.mpx.tx.pk; }},
      {"mpx.clip",
       [](test::TestOwner& o) {
         o.params.mpx.drive = 9.0;
         o.settings.gain.in = 18.0;
       },
       0.9f, -0.9f, 3000, [](const StatusTree& s) { return s.mpx.clip.hold; }},
      {"mpx.fft", [](test::TestOwner& o) { o.Values().mpxAnalysis.store(1); }, 0.3f, 0.3f, 1000,
       [](const StatusTree& s) { return s.mpx.fft.hold.at(5); }},
      {"mpxpower.time", [](test::TestOwner& o) { o.Values().mpxAnalysis.store(1); }, 0.3f, 0.3f, 1000,
       [](const StatusTree& s) { return s.settings.mpxpower.pwr; }},
      {"out.vu", none, 0.3f, 0.3f, 1000, [](const StatusTree& s) { return s.out.vu.vu[0]; }},
      {"dft.in", none, 0.3f, 0.3f, 1000, [](const StatusTree& s) { return s.settings.dft.in.pk.at(40); }},
      {"dft.out", none, 0.3f, 0.3f, 1000, [](const StatusTree& s) { return s.settings.dft.out.hold.at(40); }},
  };
  for (const MeterRow& row : rows) {
    SCOPED_TRACE(row.name);
    StatusRun run;
    row.configure(run.owner);
    run.Start();
    run.Run(std::vector<float>(2 * 48000, 0.0f));
    run.Read();
    const double silent = row.member(run.owner.status);
    run.Run(Tone(48000, row.frequency, row.left, row.right));
    run.Read();
    const double toned = row.member(run.owner.status);
    EXPECT_TRUE(std::isfinite(toned));
    EXPECT_NE(toned, silent) << "silent " << silent;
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
