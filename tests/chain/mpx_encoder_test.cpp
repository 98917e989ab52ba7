// The chain's MPX output decoded on the test side: single-frequency DFTs for
// the carriers and lines, a coherent 57 kHz biphase demodulator for RDS fed
// to the test RDS receiver, the clipper's bound, autopilot, and the decoded
// composite (DMPX) against the programme.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "chain/stages/stereo_encoder.h"
#include "metadata/metadata_module.h"
#include "rds/rds_block.h"
#include "rds/static_init.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/rds/rds_test_decoder.h"
#include "tests/support/cross_build.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRate = 192000.0;

// A chain with its MPX output bound; the MPX of every chunk is collected.
struct MpxRun {
  explicit MpxRun(int n = 32, IsaBuild build = SelectedBuild()) : n(n) {
    test::PrepareBuild(build);
    EXPECT_TRUE(StaticInitializeRdsTables());
    owner.mpx.assign(size_t(4 * n), 0.0f);
    // A linear road: the band section's dynamic gains stay out of the line measurements.
    owner.params.bandprocess.on = false;
    owner.params.bandexp.on = false;
    owner.params.bandlim.on = false;
    owner.params.tonefx.on = false;
    owner.params.bandlook.on = false;
    owner.params.stereofx.on = false;
    this->build = build;
  }
  void Start() {
    owner.Create(n, build);
    owner.ApplyAll();
  }
  // Runs frames of interleaved input; returns the 192 kHz MPX and the 96 kHz
  // "DMPX" output when bound.
  std::vector<float> Run(const std::vector<float>& in) {
    std::vector<float> mpx;
    std::vector<float> out(size_t(2 * n));
    for (size_t f = 0; f + 2 * size_t(n) <= in.size(); f += 2 * size_t(n)) {
      owner.Chain().Process(in.data() + f, out.data());
      mpx.insert(mpx.end(), owner.mpx.begin(), owner.mpx.end());
      if (!owner.dmpx.empty()) dmpx.insert(dmpx.end(), owner.dmpx.begin(), owner.dmpx.end());
    }
    return mpx;
  }
  int n;
  IsaBuild build;
  test::TestOwner owner;
  std::vector<float> dmpx;
};

// Complex amplitude of the frequency f over x[first, first + count): a sine of
// amplitude a reads |X| = a.
std::complex<double> Line(const std::vector<float>& x, double f, size_t first, size_t count, double rate = kRate,
                          size_t stride = 1, size_t offset = 0) {
  std::complex<double> sum = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double t = double(i) * 2.0 * kPi * f / rate;
    sum += double(x[(first + i) * stride + offset]) * std::complex<double>(std::cos(t), -std::sin(t));
  }
  return sum * (2.0 / double(count));
}

std::vector<float> Tone(size_t frames, double f, float left, float right, double rate = 48000.0) {
  std::vector<float> x(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float v = float(std::sin(2.0 * kPi * f * double(i) / rate));
    x[2 * i] = left * v;
    x[2 * i + 1] = right * v;
  }
  return x;
}

double Db(double v) { return 20.0 * std::log10(v); }

// The pilot's phase at sample first (pilot = a sin(phase)).
double PilotPhase(const std::vector<float>& mpx, size_t first) {
  const std::complex<double> p = Line(mpx, 19000.0, first, 192000);
  return std::arg(p) + kPi / 2.0;
}

TEST(MpxEncoder, PilotLevelAndPhaseLock) {
  MpxRun run;
  run.owner.settings.stereo_gen.pilot = 6.75;
  run.Start();
  // A 1 kHz tone in the difference channel only (L = -R).
  const std::vector<float> mpx = run.Run(Tone(2 * 48000, 1000.0, 0.3f, -0.3f));
  const size_t first = 192000;
  const std::complex<double> pilot = Line(mpx, 19000.0, first, 192000);
  EXPECT_NEAR(Db(std::abs(pilot)), -20.9, 0.1);
  EXPECT_NEAR(std::abs(pilot), 6.75 / 75.0, 1e-4);
  // S sin 2phi puts lines at 37 and 39 kHz whose phases add up to 4 phi (+ pi).
  const double phi = PilotPhase(mpx, first);
  const std::complex<double> l37 = Line(mpx, 37000.0, first, 192000);
  const std::complex<double> l39 = Line(mpx, 39000.0, first, 192000);
  ASSERT_GT(std::abs(l37), 0.01);
  ASSERT_GT(std::abs(l39), 0.01);
  // S cos(wt + a) sin(2 phi) = (sin(2 phi + wt + a) + sin(2 phi - wt - a)) / 2:
  // the two lines' phases (as cosines) sum to 2 (2 phi - pi / 2).
  const double sum = std::arg(l37) + std::arg(l39);
  EXPECT_NEAR(std::remainder(sum - 2.0 * (2.0 * phi - kPi / 2.0), 2.0 * kPi), 0.0, 0.02);
}

struct ModeCase {
  int mode;
  float left, right;
  bool lines3739;  // 37 and 39 kHz present
  bool only37;     // 39 kHz suppressed
};

TEST(MpxEncoder, StereoModesPutTheChannelsWhereTheyBelong) {
  // A left-only 1 kHz tone; pilot off so that 19 kHz shows only programme.
  const ModeCase cases[] = {{0, 0.3f, 0.0f, true, false},
                            {1, 0.3f, 0.0f, true, true},
                            {2, 0.3f, 0.0f, false, false},
                            {3, 0.3f, 0.0f, false, false},
                            {4, 0.0f, 0.3f, false, false}};
  double monoLevel = 0.0;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    MpxRun run;
    run.owner.settings.stereo_gen.mode = c.mode;
    run.owner.settings.stereo_gen.pilot = 0.0;
    run.Start();
    const std::vector<float> mpx = run.Run(Tone(2 * 48000, 1000.0, c.left, c.right));
    const size_t first = 192000;
    const double m1 = std::abs(Line(mpx, 1000.0, first, 192000));
    const double l37 = std::abs(Line(mpx, 37000.0, first, 192000));
    const double l39 = std::abs(Line(mpx, 39000.0, first, 192000));
    const double l38 = std::abs(Line(mpx, 38000.0, first, 192000));
    const double l19 = std::abs(Line(mpx, 19000.0, first, 192000));
    ASSERT_GT(m1, 0.01);
    EXPECT_LT(Db(l19 / m1), -80.0);
    EXPECT_LT(Db(l38 / m1), -80.0);
    if (c.lines3739) {
      EXPECT_GT(Db(l37 / m1), -10.0);
      if (c.only37) {
        EXPECT_LT(Db(l39 / l37), -40.0);
      } else {
        EXPECT_NEAR(Db(l39 / l37), 0.0, 0.1);
      }
    } else {
      EXPECT_LT(Db(l37 / m1), -80.0);
      EXPECT_LT(Db(l39 / m1), -80.0);
    }
    // "Mono" carries (L + R) / 2; "L on R" and "R on L" the named channel whole.
    if (c.mode == 2) monoLevel = m1;
    if (c.mode >= 3) {
      EXPECT_NEAR(m1 / monoLevel, 2.0, 0.01);
    }
  }
}

// Coherent demodulation of the 57 kHz carrier (sin 3 phi from the measured
// pilot) and biphase symbol decisions at the bit rate; returns the symbol
// correlations of every bit from sample first on, for the bit clock offset.
std::vector<double> RdsSymbols(const std::vector<float>& mpx, double phi, size_t first, double offset,
                               double quadrature = 0.0) {
  const double bit = 3072.0 / 19.0;
  std::vector<double> symbols;
  const double w = 2.0 * kPi * 19000.0 / kRate;
  for (double c = double(first) + offset; c + bit < double(mpx.size()); c += bit) {
    double acc = 0.0;
    const int half = int(bit / 2.0);
    for (int k = -half; k < half; ++k) {
      const size_t i = size_t(std::lround(c)) + size_t(k);
      const double carrier = std::sin(3.0 * (phi + w * (double(i) - double(first))) + quadrature);
      // The biphase symbol: one period of the bit rate, rising after its centre.
      acc += std::sin(kPi * double(k) / double(half)) * double(mpx[i]) * carrier;
    }
    symbols.push_back(acc);
  }
  return symbols;
}

// Differential decoding, block synchronisation on the A offset and the
// groups' blocks in sequence; counts the blocks that fail their syndrome.
struct RdsStream {
  std::vector<std::array<uint32_t, 4>> groups;
  int badBlocks = 0;
};

RdsStream DecodeBlocks(const std::vector<double>& symbols) {
  std::vector<uint8_t> bits;
  for (size_t k = 1; k < symbols.size(); ++k) bits.push_back((symbols[k] > 0) != (symbols[k - 1] > 0) ? 1 : 0);
  RdsStream stream;
  auto blockAt = [&bits](size_t i) {
    uint32_t v = 0;
    for (int b = 0; b < 26; ++b) v = (v << 1) | bits[i + size_t(b)];
    return v;
  };
  size_t start = 0;
  for (; start + 104 <= bits.size(); ++start)
    if (test::RdsBlockOffset(blockAt(start)) == test::RdsOffset::kA &&
        test::RdsBlockOffset(blockAt(start + 26)) == test::RdsOffset::kB)
      break;
  for (size_t i = start; i + 104 <= bits.size(); i += 104) {
    std::array<uint32_t, 4> g{blockAt(i), blockAt(i + 26), blockAt(i + 52), blockAt(i + 78)};
    const bool versionB = ((g[1] >> 10) >> 11) & 1u;
    const test::RdsOffset want[4] = {test::RdsOffset::kA, test::RdsOffset::kB,
                                     versionB ? test::RdsOffset::kCPrime : test::RdsOffset::kC, test::RdsOffset::kD};
    for (int b = 0; b < 4; ++b)
      if (test::RdsBlockOffset(g[size_t(b)]) != want[b]) ++stream.badBlocks;
    stream.groups.push_back(g);
  }
  return stream;
}

// RDS on with a PI, PTY, PS and RadioText.
void ConfigureRds(RdsSettings& rds) {
  rds.on = true;
  rds.pi = "C2A5";
  rds.ps = "BRELVOX";
  rds.pty = 10;
  rds.rt_on = true;
  rds.rt = "Testing the composite";
}

// The RDS of an MPX signal from sample first on: the bit clock's offset (the
// one with the strongest symbol decisions over the first second), the blocks,
// and the receiver fed with every group that keeps its syndromes.
struct RdsReception {
  RdsStream stream;
  test::RdsTestDecoder receiver;
  std::vector<int> types;  // of the groups received
  double quadratureShare = 0.0;  // energy of the cos 3 phi branch against sin 3 phi
};

RdsReception ReceiveRds(const std::vector<float>& mpx, size_t first) {
  const double phi = PilotPhase(mpx, first);
  double bestOffset = 0.0, bestEnergy = 0.0;
  const std::vector<float> head(mpx.begin(), mpx.begin() + std::ptrdiff_t(first + 192000));
  for (double offset = 0.0; offset < 3072.0 / 19.0; offset += 2.0) {
    double energy = 0.0;
    for (double v : RdsSymbols(head, phi, first, offset)) energy += std::fabs(v);
    if (energy > bestEnergy) {
      bestEnergy = energy;
      bestOffset = offset;
    }
  }
  RdsReception r;
  const std::vector<double> symbols = RdsSymbols(mpx, phi, first, bestOffset);
  double inPhase = 0.0, quadrature = 0.0;
  for (double v : symbols) inPhase += v * v;
  for (double v : RdsSymbols(mpx, phi, first, bestOffset, kPi / 2.0)) quadrature += v * v;
  r.quadratureShare = quadrature / inPhase;
  r.stream = DecodeBlocks(symbols);
  for (const auto& g : r.stream.groups) {
    uint32_t blocks[4] = {g[0], g[1], g[2], g[3]};
    if (r.receiver.Feed(blocks)) r.types.push_back(r.receiver.typeCode);
  }
  return r;
}

TEST(MpxEncoder, RdsDecodesFromTheComposite) {
  MpxRun run;
  ProcessorSettings& s = run.owner.settings;
  ConfigureRds(s.rds);
  s.stereo_gen.rds_level = 3.0;
  run.Start();
  const size_t seconds = 6;
  const std::vector<float> mpx = run.Run(test::ProgrammeNoise(seconds * 48000, 0.1f, 5));
  const RdsReception r = ReceiveRds(mpx, 192000 / 2);
  // The quadrature branch (cos 3 phi) carries almost nothing: the carrier is sin 3 phi.
  EXPECT_LT(r.quadratureShare, 0.02);
  // Exactly 19 bits per 3072 samples: at that clock every block of five
  // seconds keeps its syndrome (a drift of one sample in 3072 would slip).
  ASSERT_GT(r.stream.groups.size(), size_t(5 * 1187.5 / 104 - 2));
  EXPECT_EQ(r.stream.badBlocks, 0);
  const test::RdsTestDecoder& receiver = r.receiver;
  const std::vector<int>& types = r.types;
  EXPECT_EQ(receiver.pi, 0xC2A5);
  EXPECT_EQ(receiver.pty, 10);
  EXPECT_EQ(receiver.ps, "BRELVOX ");
  EXPECT_EQ(receiver.RadioText(), "Testing the composite");
  // The groups arrive in the order the group encoder sends them.
  test::TestOwner reference;
  reference.settings.rds = s.rds;
  reference.Create(32);
  reference.ApplyAll();
  MetadataModule& module = *reference.Chain().Metadata();
  module.TakeOverSettings();  // no audio runs on this chain
  std::vector<int> expected;
  for (int i = 0; i < 400 && expected.size() < types.size() + 40; ++i) {
    const RdsGroup g = module.NextGroup();
    expected.push_back(int(g.b >> 11));
  }
  ASSERT_GE(types.size(), size_t(20));
  const auto at = std::search(expected.begin(), expected.end(), types.begin(), types.begin() + 20);
  EXPECT_NE(at, expected.end()) << "the received sequence is not a stretch of the encoder's sequence";
}

// Power of x in [low, high] Hz from sample first on: Blackman-Harris
// windowed transforms of 4096 samples (sidelobes below -92 dB), summed over
// the bins of the band and averaged over the segments.
double BandPower(const std::vector<float>& x, size_t first, double low, double high) {
  constexpr size_t kSize = 4096;
  std::vector<double> window(kSize);
  for (size_t n = 0; n < kSize; ++n) {
    const double u = 2.0 * kPi * double(n) / double(kSize);
    window[n] = 0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2.0 * u) - 0.01168 * std::cos(3.0 * u);
  }
  double windowPower = 0.0;
  for (double w : window) windowPower += w * w;
  std::vector<std::complex<double>> turn(kSize);
  for (size_t m = 0; m < kSize; ++m) turn[m] = std::polar(1.0, -2.0 * kPi * double(m) / double(kSize));
  const size_t lowBin = size_t(std::ceil(low * kSize / kRate)), highBin = size_t(std::floor(high * kSize / kRate));
  double sum = 0.0;
  size_t segments = 0;
  std::vector<double> segment(kSize);
  for (size_t start = first; start + kSize <= x.size(); start += kSize, ++segments) {
    for (size_t n = 0; n < kSize; ++n) segment[n] = window[n] * double(x[start + n]);
    for (size_t k = lowBin; k <= highBin; ++k) {
      std::complex<double> bin = 0.0;
      for (size_t n = 0; n < kSize; ++n) bin += segment[n] * turn[(k * n) % kSize];
      // One-sided: a sine of amplitude a gives a^2 / 2 over its bins.
      sum += 2.0 * std::norm(bin) / (double(kSize) * windowPower);
    }
  }
  return sum / double(segments);
}

// Stereo SSB with programme at -20 dBFS: nothing of the difference signal
// reaches the RDS band (images near 96 kHz are not lifted by the quadrature
// branch), and a receiver reads every RDS group.
TEST(MpxEncoder, SsbKeepsTheRdsBandClear) {
  {
    MpxRun run;
    run.owner.settings.stereo_gen.mode = 1;
    run.owner.settings.rds.on = false;
    run.Start();
    const std::vector<float> mpx = run.Run(test::ProgrammeNoise(size_t(1.5 * 48000), 0.1f, 23));
    const size_t first = 192000 / 2;
    const double sideband = BandPower(mpx, first, 23000.0, 38000.0);
    const double rdsBand = BandPower(mpx, first, 54000.0, 60000.0);
    std::printf("SSB: sideband %.1f dBFS, 54 to 60 kHz %.1f dBFS\n", 10.0 * std::log10(sideband),
                10.0 * std::log10(rdsBand));
    ASSERT_GT(10.0 * std::log10(sideband), -45.0);
    EXPECT_LT(10.0 * std::log10(rdsBand / sideband), -60.0);
  }
  MpxRun run;
  run.owner.settings.stereo_gen.mode = 1;
  ConfigureRds(run.owner.settings.rds);
  run.Start();
  const size_t seconds = 6;
  const RdsReception r = ReceiveRds(run.Run(test::ProgrammeNoise(seconds * 48000, 0.1f, 29)), 192000 / 2);
  EXPECT_EQ(r.stream.badBlocks, 0);
  EXPECT_GT(r.stream.groups.size(), size_t(5 * 1187.5 / 104 - 2));
  EXPECT_EQ(r.types.size(), r.stream.groups.size());
  EXPECT_EQ(r.receiver.ps, "BRELVOX ");
}

TEST(MpxEncoder, RdsSubcarrierLevelAndSilenceWhenOff) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "RDS on" : "RDS off");
    MpxRun run;
    run.owner.settings.rds.on = on;
    run.owner.settings.rds.pi = "C2A5";
    run.owner.settings.stereo_gen.rds_level = 4.5;
    run.owner.settings.stereo_gen.pilot = 0.0;
    run.Start();
    const std::vector<float> mpx = run.Run(std::vector<float>(2 * 48000 * 2, 0.0f));
    const size_t first = 192000;
    double peak = 0.0, total = 0.0, band = 0.0;
    for (size_t i = first; i < mpx.size(); ++i) peak = std::max(peak, double(std::fabs(mpx[i])));
    // Energy near 57 kHz against the whole: lines every 100 Hz over 0..96 kHz.
    for (double f = 100.0; f < 96000.0; f += 100.0) {
      const double e = std::norm(Line(mpx, f, first, 1920 * 50));
      total += e;
      if (std::fabs(f - 57000.0) <= 2400.0) band += e;
    }
    if (on) {
      EXPECT_NEAR(peak, 4.5 / 75.0, 0.1 * 4.5 / 75.0);
      EXPECT_LE(peak, 4.5 / 75.0 + 1e-6);
      EXPECT_GT(band / total, 0.99);
    } else {
      EXPECT_EQ(peak, 0.0);
    }
  }
}

TEST(MpxEncoder, CompositeAfterTheClipperStaysInRange) {
  for (bool embed : {false, true}) {
    SCOPED_TRACE(embed ? "embedpilot" : "pilot outside");
    MpxRun run;
    run.owner.params.mpx.embedpilot = embed;
    run.owner.params.mpx.drive = 9.0;  // drive the composite far over full scale
    run.owner.settings.gain.in = 12.0;
    run.owner.settings.stereo_gen.pilot = 9.0;
    run.Start();
    const std::vector<float> mpx = run.Run(test::ProgrammeNoise(2 * 48000, 0.5f, 9));
    double peak = 0.0;
    for (float v : mpx) peak = std::max(peak, double(std::fabs(v)));
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(peak, 0.9);  // the clipper, not a low level, keeps it in range
  }
}

// Loud programme with RDS on (added after the clipper): the total stays inside
// full scale whether the pilot counts in the clipper's judgement or is left
// room by the programme gain. A minute in the optimised build: the peaks that
// add up with the pilot's and the RDS carrier's come a few times a second.
TEST(MpxEncoder, LoudProgrammeWithRdsNeverExceedsFullScale) {
  const size_t seconds = test::FullOrSanitized(60, 3);
  for (bool embed : {true, false}) {
    SCOPED_TRACE(embed ? "embedpilot" : "pilot outside");
    MpxRun run;
    run.owner.params.mpx.embedpilot = embed;
    run.owner.params.mpx.drive = 9.0;
    run.owner.settings.gain.in = 12.0;
    ConfigureRds(run.owner.settings.rds);
    run.Start();
    double peak = 0.0;
    size_t over = 0;
    for (size_t second = 0; second < seconds; ++second) {
      for (float v : run.Run(test::ProgrammeNoise(48000, 0.5f, uint32_t(41 + second)))) {
        peak = std::max(peak, double(std::fabs(v)));
        over += std::fabs(v) > 1.0f ? 1 : 0;
      }
    }
    std::printf("%s, RDS on, %zu s: MPX peak %.6f, %zu samples over full scale\n", embed ? "embedpilot" : "pilot outside",
                seconds, peak, over);
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(peak, 0.99);  // held at full scale by the clipper, not by a low level
  }
}

// Changes on air under loud programme that take room from it: RDS switched
// on (a jump to 10 kHz of RDS peaked at 83.6 kHz), the embedded pilot
// switched off (80.6 kHz), pilot and RDS raised in one change with the pilot
// outside (81.2 kHz). The new levels rise no faster than the programme gain
// makes room for them, so the total stays inside full scale, and the RDS
// reaches the level it has when set from the start.
TEST(MpxEncoder, ChangesOnAirThatTakeRoomNeverExceedFullScale) {
  auto loud = [](MpxRun& run, bool embed) {
    run.owner.params.mpx.embedpilot = embed;
    run.owner.params.mpx.drive = 9.0;
    run.owner.settings.gain.in = 12.0;
  };
  auto rds = [](MpxRun& run, double level) {
    ConfigureRds(run.owner.settings.rds);
    run.owner.settings.stereo_gen.rds_level = level;
  };
  const struct {
    const char* name;
    std::function<void(MpxRun&)> before, change;
    bool rdsSettles;  // the RDS level ends as set from the start
  } cases[] = {
      {"RDS on, pilot outside", [&](MpxRun& r) { loud(r, false); }, [&](MpxRun& r) { rds(r, 10.0); }, true},
      {"RDS on, pilot embedded", [&](MpxRun& r) { loud(r, true); }, [&](MpxRun& r) { rds(r, 10.0); }, true},
      {"embedded pilot switched off", [&](MpxRun& r) { loud(r, true); },
       [](MpxRun& r) { r.owner.params.mpx.embedpilot = false; }, false},
      {"embedded pilot switched off, RDS on",
       [&](MpxRun& r) {
         loud(r, true);
         rds(r, 4.0);
       },
       [](MpxRun& r) { r.owner.params.mpx.embedpilot = false; }, false},
      {"pilot and RDS raised together, pilot outside",
       [&](MpxRun& r) {
         loud(r, false);
         rds(r, 4.0);
       },
       [&](MpxRun& r) {
         r.owner.settings.stereo_gen.pilot = 20.0;
         rds(r, 20.0);
       },
       false},
      // Room given back: the programme gain rises where the pilot or the RDS
      // falls in the output, not a clipper's delay before (75.4 kHz).
      {"pilot lowered, pilot outside",
       [&](MpxRun& r) {
         loud(r, false);
         r.owner.settings.stereo_gen.pilot = 20.0;
       },
       [](MpxRun& r) { r.owner.settings.stereo_gen.pilot = 0.0; }, false},
      {"RDS lowered, pilot outside",
       [&](MpxRun& r) {
         loud(r, false);
         rds(r, 20.0);
       },
       [&](MpxRun& r) { rds(r, 2.0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MpxRun run;
    c.before(run);
    run.Start();
    std::vector<float> mpx = run.Run(test::ProgrammeNoise(48000, 0.5f, 3));
    c.change(run);
    run.owner.ApplyChanged();
    const std::vector<float> after = run.Run(test::ProgrammeNoise(24000, 0.5f, 4));
    mpx.insert(mpx.end(), after.begin(), after.end());
    double peak = 0.0;
    for (float v : mpx) peak = std::max(peak, double(std::fabs(v)));
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(peak, 0.99);
    if (!c.rdsSettles) continue;
    MpxRun reference;
    c.before(reference);
    c.change(reference);
    reference.Start();
    const std::vector<float> settled = reference.Run(test::ProgrammeNoise(24000, 0.5f, 4));
    const size_t last = after.size() - 19200;
    EXPECT_NEAR(10.0 * std::log10(BandPower(after, last, 54600.0, 59400.0) / BandPower(settled, last, 54600.0, 59400.0)),
                0.0, 0.5);
  }
}

TEST(MpxEncoder, AutopilotTakesThePilotAwayOnMono) {
  MpxRun run;
  run.owner.settings.stereo_gen.autopilot = true;
  run.owner.settings.stereo_gen.pilot = 6.75;
  run.Start();
  // A left-only tone first, then a mono tone that the detector calls mono.
  std::vector<float> in = Tone(48000, 1000.0, 0.2f, 0.0f);
  const std::vector<float> mono = Tone(3 * 48000, 1000.0, 0.2f, 0.2f);
  in.insert(in.end(), mono.begin(), mono.end());
  const std::vector<float> mpx = run.Run(in);
  const double phi = PilotPhase(mpx, 96000);
  // The pilot's amplitude per 192 samples (19 pilot periods, one 1 kHz period).
  const double w = 2.0 * kPi * 19000.0 / kRate;
  std::vector<double> level;
  for (size_t s = 96000; s + 192 <= mpx.size(); s += 192) {
    double acc = 0.0;
    for (size_t i = s; i < s + 192; ++i) acc += double(mpx[i]) * std::sin(phi + w * (double(i) - 96000.0));
    level.push_back(acc * 2.0 / 192.0);
  }
  EXPECT_NEAR(level.front(), 0.09, 1e-3);
  EXPECT_NEAR(level.back(), 0.0, 1e-5);
  // The fall is a straight line at 1/144000 per sample: 192/144000 per window.
  size_t begin = 0;
  while (begin < level.size() && level[begin] > 0.085) ++begin;
  ASSERT_LT(begin + 5, level.size());
  for (size_t k = begin; k < begin + 5; ++k) EXPECT_NEAR(level[k] - level[k + 1], 192.0 / 144000.0, 2e-5);
}

TEST(MpxEncoder, DecodedCompositeRoundTripsStereo) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    MpxRun run;
    run.owner.dmpx.assign(size_t(4 * 32), 0.0f);
    run.owner.settings.stereo_gen.mode = mode;
    run.Start();
    run.owner.ApplyChanged();  // the first changed pass sees the bound output
    run.Run(Tone(2 * 48000, 1000.0, 0.3f, 0.0f));
    // 96 kHz stereo frames.
    const size_t first = 96000;
    const double left = std::abs(Line(run.dmpx, 1000.0, first, 96000, 96000.0, 2, 0));
    const double right = std::abs(Line(run.dmpx, 1000.0, first, 96000, 96000.0, 2, 1));
    ASSERT_GT(left, 0.05);
    const double separation = Db(left / right);
    RecordProperty("separation_db", std::to_string(separation));
    std::printf("DMPX mode %d: channel separation at 1 kHz %.1f dB\n", mode, separation);
    EXPECT_GT(separation, 40.0);
  }
}

// Back to single sideband after another mode, on silence: the branch's
// filter and delays start empty instead of sending the programme of its last
// run (a full-scale burst).
TEST(MpxEncoder, SsbEnteredAgainStartsFromSilence) {
  for (int between : {0, 2}) {
    SCOPED_TRACE(::testing::Message() << "via mode " << between);
    MpxRun run;
    run.owner.settings.stereo_gen.pilot = 0.0;
    run.owner.settings.stereo_gen.mode = 1;
    run.Start();
    run.Run(Tone(48000, 1000.0, 0.5f, -0.2f));
    const std::vector<float> silence(2 * 48000, 0.0f);
    run.owner.settings.stereo_gen.mode = between;
    run.owner.ApplyChanged();
    run.Run(silence);
    run.owner.settings.stereo_gen.mode = 1;
    run.owner.ApplyChanged();
    const std::vector<float> mpx = run.Run(std::vector<float>(2 * 4800, 0.0f));
    double peak = 0.0;
    for (float v : mpx) peak = std::max(peak, double(std::fabs(v)));
    EXPECT_LT(peak, 1e-4);
  }
}

// A "DMPX" output bound by a complete pass alone (at the instance's start, or
// when a host activates the output on a running chain) carries the decoded
// composite from that pass on, without waiting for a changed pass.
TEST(MpxEncoder, DmpxOutputBoundByACompletePassCarriesTheDecodedComposite) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "activated on a running chain" : "bound at the start");
    MpxRun run;
    if (!running) run.owner.dmpx.assign(size_t(4 * 32), 0.0f);
    run.Start();
    if (running) {
      run.Run(Tone(4800, 1000.0, 0.3f, 0.0f));
      run.owner.dmpx.assign(size_t(4 * 32), 0.0f);
      run.owner.ApplyAll();
    }
    run.Run(Tone(48000, 1000.0, 0.3f, 0.0f));
    ASSERT_EQ(run.dmpx.size(), size_t(2 * 96000));
    EXPECT_GT(std::abs(Line(run.dmpx, 1000.0, 48000, 48000, 96000.0, 2, 0)), 0.05);
  }
}

// The composite filter as the direct form sums it: pairs of taps ascending
// from +0, the centre last; x zero before the start.
float DirectComposite(const float* c, const std::vector<float>& x, long n) {
  constexpr int kTaps = chain::kCompositeTaps;
  auto at = [&](long i) { return i < 0 ? 0.0f : x[size_t(i)]; };
  float sum = 0.0f;
  for (int t = 0; t < kTaps / 2; ++t) sum += c[t] * (at(n - (kTaps - 1) + t) + at(n - t));
  return sum + c[kTaps / 2] * at(n - kTaps / 2);
}

// The composite filter's kernel (by transforms) on the whole signal, in
// blocks of 4N samples, spectra(b) the table of block b.
template <int N, class Spectra>
std::vector<float> TransformComposite(IsaBuild build, const std::vector<float>& x, Spectra&& spectra) {
  constexpr int L = 4 * N;
  const auto& k = BRELVOX_ISA_TABLE(kMpxClipKernels, build).template For<N>();
  auto state = std::make_unique<chain::CompositeFirState>();
  std::memset(static_cast<void*>(state.get()), 0, sizeof *state);
  std::vector<float> y(x.size());
  for (size_t b = 0; (b + 1) * L <= x.size(); ++b)
    k.compositeFir(y.data() + b * L, x.data() + b * L, *state, spectra(b));
  return y;
}

// The composite clipper's passes written out on the whole signal, every
// filter but the composite one summed in full in the kernels' order: judged
// = c + pilot (as late as the pass), the four interpolation phases'
// overshoot, their combination, the 253-tap composite filter (the kernel on
// the whole signal, never skipped; bounded against the direct form below),
// c' = c delayed - gain x filtered.
std::vector<float> ReferenceClip(const std::vector<float>& composite, const std::vector<float>& pilot,
                                 const chain::MpxClipperSettings& s) {
  constexpr int kTaps = chain::kInterpolationTaps;
  const long size = long(composite.size());
  const float bound = s.bound;
  auto at = [](const std::vector<float>& v, long i) { return i < 0 ? 0.0f : v[size_t(i)]; };
  std::vector<float> c = composite;
  for (int k = 0; k < chain::kClipperPasses; ++k) {
    std::vector<float> judged(c.size());
    for (long n = 0; n < size; ++n)
      judged[size_t(n)] = s.embedPilot ? c[size_t(n)] + at(pilot, n - chain::kClipperPassDelay * k) : c[size_t(n)];
    std::vector<float> overshoot[4];
    for (int p = 0; p < 4; ++p) {
      const int terms = (kTaps - 1 - p) / 4 + 1;
      overshoot[p].resize(c.size());
      for (long n = 0; n < size; ++n) {
        float u = 0.0f;
        for (int i = 0; i < terms; ++i)
          u += s.interpolate[kTaps - 1 - (p + 4 * (terms - 1 - i))] * at(judged, n - (terms - 1 - i));
        overshoot[p][size_t(n)] = u - std::clamp(u, -bound, bound);
      }
    }
    std::vector<float> combined(c.size());
    for (long n = 0; n < size; ++n) {
      float sum = 0.0f;
      for (int t = 0; t < kTaps; ++t) sum += s.combine[t] * at(overshoot[(4 - t % 4) % 4], n - (t + 3) / 4);
      combined[size_t(n)] = sum;
    }
    const std::vector<float> filtered =
        TransformComposite<32>(IsaBuild::kSse2, combined, [&](size_t) -> const chain::CompositeSpectra& {
          return *s.compositeSpectra;
        });
    std::vector<float> next(c.size());
    for (long n = 0; n < size; ++n) next[size_t(n)] = at(c, n - chain::kClipperPassDelay) - s.passGain[k] * filtered[size_t(n)];
    c = next;
  }
  for (long n = 0; n < size; ++n) {
    const float p = s.embedPilot ? at(pilot, n - chain::kClipperDelay) : 0.0f;
    c[size_t(n)] = std::clamp(c[size_t(n)] + p, -bound, bound) - p;
  }
  return c;
}

template <int N>
std::vector<float> KernelClip(IsaBuild build, const std::vector<float>& composite, const std::vector<float>& pilot,
                              const chain::MpxClipperSettings& s) {
  constexpr int L = 4 * N;
  auto state = std::make_unique<chain::MpxClipperState>();
  std::memset(static_cast<void*>(state.get()), 0, sizeof *state);
  state->meter = ClipGainMeterState{0.0f, 1.0f, 1.0f};
  const auto& k = BRELVOX_ISA_TABLE(kMpxClipKernels, build).template For<N>();
  std::vector<float> out;
  for (size_t b = 0; b + L <= composite.size(); b += L) {
    float c[L], p[L], carrier[L] = {}, rds[L] = {};
    std::copy_n(composite.begin() + long(b), L, c);
    std::copy_n(pilot.begin() + long(b), L, p);
    k.clip(c, p, carrier, rds, *state, s);
    out.insert(out.end(), c, c + L);
  }
  return out;
}

// Bursts of overshoot between silences, single peaks next to the edges of
// runs of 64 samples, and loud stretches: the clipper gives the reference's
// bits in the baseline and the selected build, at two block sizes, with and
// without the pilot. Lone peaks then leave silences whose blocks start at
// every offset from the peak in steps of 32 samples, so that some block
// starts just inside and some just past the composite filter's reach, where
// the clipper begins to skip it.
TEST(MpxEncoder, CompositeClipperIsItsPassesInFull) {
  const std::shared_ptr<const chain::MpxStageTables> tables = chain::DesignMpxStageTables();
  ParamTree params;
  chain::MpxClipperSettings s{};
  chain::SelectMpxFilterSet(params, *tables, s, 0);
  constexpr size_t kLoneSpacing = 2048 + 32;
  constexpr size_t kLonePeaks = 32;
  const size_t size = 12 * 1024 + kLonePeaks * kLoneSpacing;
  std::mt19937 random(52);
  std::uniform_real_distribution<float> level(-1.6f, 1.6f);
  std::vector<float> composite(size, 0.0f), pilot(size);
  for (size_t i = 0; i < size; ++i) pilot[i] = 0.08f * float(std::sin(2.0 * kPi * 19000.0 * double(i) / kRate));
  for (size_t i = 1024; i < 1536; ++i) composite[i] = level(random);  // a loud stretch
  // Single peaks from 24 samples before to 8 after the start of a run.
  for (int offset = -24; offset <= 8; ++offset) {
    const size_t at = size_t(2048 + 256 * (offset + 24) + offset);
    composite[at] = (offset % 2 ? 1.0f : -1.0f) * (1.05f + 0.5f * std::fabs(level(random)) / 1.6f);
  }
  for (size_t i = 11000; i < 11040; ++i) composite[i] = 0.5f * level(random);  // a burst
  for (size_t p = 0; p < kLonePeaks; ++p) composite[12 * 1024 + 100 + p * kLoneSpacing] = p % 2 ? 1.3f : -1.3f;
  for (const bool embed : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "embedded pilot " << embed);
    s.embedPilot = embed ? 1 : 0;
    s.bound = embed ? 0.95f : 1.0f;
    const std::vector<float> expected = ReferenceClip(composite, pilot, s);
    for (const IsaBuild build : {IsaBuild::kSse2, SelectedBuild()}) {
      SCOPED_TRACE(::testing::Message() << "build " << int(build));
      EXPECT_EQ(test::BytesOf(KernelClip<32>(build, composite, pilot, s)), test::BytesOf(expected));
      EXPECT_EQ(test::BytesOf(KernelClip<256>(build, composite, pilot, s)), test::BytesOf(expected));
    }
  }
}

// The composite filter by transforms against the direct form in blocks of
// 4N samples: the largest error of an output over its block's peak of the
// direct form. table(b) is the table in force for block b (the direct form
// applies it to the earlier samples too).
struct CompositeTable {
  const float* taps;
  const chain::CompositeSpectra* spectra;
};
template <int N, class Table>
double CompositeWorstShare(const std::vector<float>& x, Table&& table) {
  constexpr size_t L = 4 * N;
  const std::vector<float> y =
      TransformComposite<N>(SelectedBuild(), x, [&](size_t b) -> const chain::CompositeSpectra& { return *table(b).spectra; });
  double worst = 0.0;
  for (size_t b = 0; (b + 1) * L <= x.size(); ++b) {
    double peak = 0.0, error = 0.0;
    for (size_t i = b * L; i < (b + 1) * L; ++i) {
      const double direct = DirectComposite(table(b).taps, x, long(i));
      peak = std::max(peak, std::fabs(direct));
      error = std::max(error, std::fabs(direct - double(y[i])));
    }
    EXPECT_GT(peak, 0.0) << "block " << b;
    worst = std::max(worst, error / peak);
  }
  return worst;
}

// Every output within a millionth of its block's peak of the direct form, at
// every chunk size, for each of the six tables on noise and on the sign
// pattern that adds every product (period 253: each 253rd output meets the
// signs of its taps), and with the table changing between blocks.
TEST(MpxEncoder, CompositeFilterStaysWithinAMillionthOfTheDirectForm) {
  constexpr double kBound = 1e-6;
  const std::shared_ptr<const chain::MpxStageTables> tables = chain::DesignMpxStageTables();
  std::vector<CompositeTable> all;
  for (int set = 0; set < 2; ++set)
    for (int kind = 0; kind < 3; ++kind) all.push_back({tables->composite[set][kind], &tables->compositeSpectra[set][kind]});
  const size_t size = test::FullOrSanitized(16 * 1024, 4 * 1024);
  const std::vector<float> noise = test::RandomFloats(size, 31);
  double worst = 0.0;
  ForEachChunkSize([&]<int N>() {
    SCOPED_TRACE(::testing::Message() << "N " << N);
    for (size_t t = 0; t < all.size(); ++t) {
      std::vector<float> signs(size);
      for (size_t m = 0; m < size; ++m) signs[m] = all[t].taps[m % chain::kCompositeTaps] < 0.0f ? -0.9f : 0.9f;
      for (const bool sign : {false, true}) {
        const double share =
            CompositeWorstShare<N>(sign ? signs : noise, [&](size_t) -> const CompositeTable& { return all[t]; });
        EXPECT_LE(share, kBound) << "table " << t << (sign ? ", sign pattern" : ", noise");
        worst = std::max(worst, share);
      }
    }
    const double share = CompositeWorstShare<N>(noise, [&](size_t b) -> const CompositeTable& { return all[(5 * b) % 6]; });
    EXPECT_LE(share, kBound) << "tables changed";
    worst = std::max(worst, share);
  });
  RecordProperty("worst_share", std::to_string(worst));
  std::printf("composite filter: worst error %.3g of the block's peak\n", worst);
}

// Once the kReach inputs before a block are zero, a block of zeros gives +0,
// as the clipper assumes when it skips the filter: after bursts that end
// anywhere in a sub-block, the outputs from the first block past the reach.
TEST(MpxEncoder, CompositeFilterReturnsToPlusZero) {
  constexpr size_t L = 4 * 32;
  constexpr size_t kReach = chain::CompositeFirState::kReach;
  const std::shared_ptr<const chain::MpxStageTables> tables = chain::DesignMpxStageTables();
  for (const size_t burst : {size_t(64), size_t(992), size_t(1000), size_t(1028)}) {
    std::vector<float> x(4096, 0.0f);
    const std::vector<float> noise = test::RandomFloats(burst, 9);
    std::copy(noise.begin(), noise.end(), x.begin());
    const std::vector<float> y = TransformComposite<32>(SelectedBuild(), x, [&](size_t) -> const chain::CompositeSpectra& {
      return tables->compositeSpectra[0][0];
    });
    const size_t first = (burst + kReach + L - 1) / L * L;
    const std::vector<float> zeros(x.size() - first, 0.0f);
    EXPECT_EQ(test::BytesOf(std::vector<float>(y.begin() + long(first), y.end())), test::BytesOf(zeros))
        << "burst " << burst;
  }
}

// Full chain, every stage on, MPX and RDS on, the RDS level raised half way:
// the same MPX bytes in every build.
class MpxCrossBuild : public test::CrossBuildTest {};

test::Bytes RunMpx(IsaBuild build, int n) {
  MpxRun run(n, build);
  ProcessorSettings& s = run.owner.settings;
  ConfigureRds(s.rds);
  s.stereo_gen.mode = 1;
  s.r128.on = true;
  run.owner.params.mpx.embedpilot = true;
  run.owner.params.mpx.drive = 6.0;
  run.owner.dmpx.assign(size_t(4 * n), 0.0f);
  run.Start();
  run.owner.ApplyChanged();
  std::vector<float> mpx = run.Run(test::ProgrammeNoise(size_t(24000), 0.3f, 17));
  // The RDS level raised on air: its ramp.
  s.stereo_gen.rds_level = 6.0;
  run.owner.ApplyChanged();
  const std::vector<float> raised = run.Run(test::ProgrammeNoise(size_t(24000), 0.3f, 18));
  mpx.insert(mpx.end(), raised.begin(), raised.end());
  mpx.insert(mpx.end(), run.dmpx.begin(), run.dmpx.end());
  return test::BytesOf(mpx);
}

TEST_P(MpxCrossBuild, MpxOutputSameBytes) {
  for (int n : {32, 256}) {
    SCOPED_TRACE(::testing::Message() << "N " << n);
    ExpectSameAsBaseline([&](IsaBuild build) { return RunMpx(build, n); });
  }
}

// The composite filter alone at every chunk size (even and odd counts of
// pairs of sub-blocks a block), the table changing every other block: the
// same bytes in every build.
TEST_P(MpxCrossBuild, CompositeFilterSameBytesAtEveryChunkSize) {
  const std::shared_ptr<const chain::MpxStageTables> tables = chain::DesignMpxStageTables();
  const std::vector<float> x = test::RandomFloats(size_t(12 * 1024), 61);
  ForEachChunkSize([&]<int N>() {
    SCOPED_TRACE(::testing::Message() << "N " << N);
    ExpectSameAsBaseline([&](IsaBuild build) {
      return test::BytesOf(TransformComposite<N>(build, x, [&](size_t b) -> const chain::CompositeSpectra& {
        const size_t t = (b / 2) % 6;
        return tables->compositeSpectra[t / 3][t % 3];
      }));
    });
  });
}

BRELVOX_CROSS_BUILD_SUITE(MpxCrossBuild);

}  // namespace
}  // namespace brelvox
