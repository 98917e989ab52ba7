// The stages of the final section on test signals: bass clipper, High
// Power clipper, Low Power clipper with its HF limiter, final limiter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "dsp/chunk_table.h"
#include "dsp/gain_ramp.h"
#include "dsp/iir.h"
#include "tests/chain/final_section_util.h"

namespace brelvox {
namespace {

// The tests feed synthetic stereo sines, block by block, through the kernels of each stage of the
// final section and check output samples, meter readings and filter histories. Each run struct
// keeps a stage's settings, state and report together, so a second run on the same object
// continues from the histories the first one left, although its sine starts again at frame 0.
// Settings have to be applied before the kernel is called. The bit-exact tests rebuild a stage
// from smaller kernels, or start a second instance from the same state, and compare the two. Every
// kernel lookup uses the one build named here, which keeps such comparisons within a single
// instruction set.
constexpr IsaBuild kBuild = IsaBuild::kSse2;

// A stereo sine of f Hz at the given rate, frames [first, first + count).
void Sine(float* out, int count, int64_t first, double f, double rate, float amplitude) {
  // The phase comes from the absolute frame number, so consecutive blocks join without a step. At
  // 1 kHz and 96 kHz a period is 96 frames, and the second 64-frame block starts two thirds into
  // it. The right channel is a cosine, which gives the two channels different samples and makes a
  // swap visible.
  for (int i = 0; i < count; ++i) {
    const double p = 2.0 * std::numbers::pi * f * double(first + i) / rate;
    out[2 * i] = amplitude * float(std::sin(p));
    out[2 * i + 1] = amplitude * float(std::cos(p));
  }
}

// The count is in floats, not frames, so a stereo block of 64 frames needs 128. An empty range
// gives 0.
float PeakAbs(const float* x, int count) {
  float m = 0.0f;
  for (int i = 0; i < count; ++i) m = std::max(m, std::fabs(x[i]));
  return m;
}

// --- bass clipper ---------------------------------------------------------------

struct BassRun {
  // State and report survive between calls of Run, while the output is cleared each time. Tests
  // use this to change the settings in the middle and look only at what came after.
  BassClipperState state;
  BassClipperSettings settings = BassClipperSettingsStart();
  BassClipperReport report;
  std::vector<float> out;
  void Run(const BassclipParams& p, double f, float amplitude, int blocks) {
    ApplyBassClipSettings(settings, p, true, true);
    const auto& k = BRELVOX_ISA_TABLE(kBassClipperKernels, kBuild).For<32>();
    out.clear();
    for (int b = 0; b < blocks; ++b) {
      // A StereoBlock<32> holds 64 interleaved frames, that is 128 floats, so each block advances
      // the sine by 64 frames.
      StereoBlock<32> in, o;
      Sine(in.s, 64, int64_t(b) * 64, f, 96000.0, amplitude);
      k.process(o, state, in, settings, report);
      out.insert(out.end(), o.s, o.s + 128);
    }
  }
};

// With the threshold at 0 the drive is unity: the clipping test below expects a sine of amplitude
// 2.0 to read 2.0 on the meter.
BassclipParams UnityBassClip(bool highOrder) {
  BassclipParams p;
  p.threshold = 0;
  p.highorder = highOrder;
  return p;
}

TEST(BassClipperTest, BelowFullScaleTheCrossoverIsFlat) {
  for (bool highOrder : {false, true})
    for (double f : {40.0, 190.0, 1000.0, 8000.0}) {
      SCOPED_TRACE(::testing::Message() << "high order " << highOrder << " at " << f << " Hz");
      BassRun run;
      // 3000 blocks are 192000 frames, or 2 s. The second half is exactly 1 s, which holds a whole
      // number of cycles of each tested frequency, so the RMS has no error from a partial cycle
      // and the filters' start-up is left out.
      run.Run(UnityBassClip(highOrder), f, 0.5f, 3000);
      // RMS of the second half against the sine's 0.5 / sqrt(2).
      double energy = 0.0;
      for (size_t i = run.out.size() / 2; i < run.out.size(); ++i) energy += double(run.out[i]) * run.out[i];
      const double rms = std::sqrt(energy / double(run.out.size() / 2));
      // The tolerance of 0.02 dB is about 0.23 % in amplitude.
      EXPECT_NEAR(20.0 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.02);
      EXPECT_EQ(run.report.meter[0], 1.0f);  // nothing above full scale
    }
}

TEST(BassClipperTest, ClipsTheBassAndFiltersItsHarmonics) {
  BassRun run;
  run.Run(UnityBassClip(false), 50.0, 2.0f, 3000);
  // The meter reads how far the driven bass exceeds full scale.
  EXPECT_NEAR(run.report.meter[0], 2.0f, 0.05f);
  EXPECT_GE(run.report.meter[2], run.report.meter[0]);
  const float peak = PeakAbs(run.out.data() + run.out.size() / 2, int(run.out.size() / 2));
  // The peak may exceed the clamp level. Clamping a sine of 2.0 at 1.0 leaves a fundamental of
  // about 1.22, and removing the harmonics that flattened its top brings that peak back.
  EXPECT_LT(peak, 1.35f);
  EXPECT_GT(peak, 0.9f);
}

TEST(BassClipperTest, OffPassesAndRestsTheMeter) {
  BassRun run;
  // The loud run comes first so that the histories hold something for the switched-off block to
  // clear.
  run.Run(UnityBassClip(false), 50.0, 2.0f, 20);
  BassclipParams off = UnityBassClip(false);
  off.on = false;
  ApplyBassClipSettings(run.settings, off, true, true);
  StereoBlock<32> in, out;
  Sine(in.s, 64, 0, 50.0, 96000.0, 2.0f);
  BRELVOX_ISA_TABLE(kBassClipperKernels, kBuild).For<32>().process(out, run.state, in, run.settings, run.report);
  // A bitwise comparison also rules out a path that merely has unity gain but still rounds the
  // samples.
  EXPECT_EQ(0, std::memcmp(in.s, out.s, sizeof in.s));
  for (float v : run.report.meter) EXPECT_EQ(v, 1.0f);
  for (const auto& half : run.state.crossover) EXPECT_EQ(half.sections[0].s[kY1][0], 0.0);
}

TEST(BassClipperTest, OrderChangeClearsTheHistoriesOnce) {
  BassRun run;
  run.Run(UnityBassClip(false), 100.0, 0.5f, 10);
  // This precondition gives the later zero check its meaning: the normal-order history was in use
  // before the switch.
  EXPECT_NE(run.state.crossover[0].sections[0].s[kY1][0], 0.0);
  run.Run(UnityBassClip(true), 100.0, 0.5f, 1);
  EXPECT_EQ(run.state.crossover[0].sections[0].s[kY1][0], 0.0);
  const double kept = run.state.highOrder[0].sections[1].s[kY1][0];
  EXPECT_NE(kept, 0.0);
  // A further block in the same order continues from its history.
  BassRun fresh;
  // The fresh run takes the same single block, again from frame 0, with an untouched state. Equal
  // values therefore mean that the switched run also began its high-order history from zero and
  // took nothing over from the ten normal-order blocks.
  fresh.Run(UnityBassClip(true), 100.0, 0.5f, 1);
  EXPECT_EQ(fresh.state.highOrder[0].sections[1].s[kY1][0], kept);
}

// The normal order step by step from the section, ramp and meter kernels:
// the first half over the input doubled to four lanes, the bass (lanes 0
// and 1) driven, metered, clamped and ramped, then the second half over the
// clamped bass beside the first half's upper band, the lanes summed.
void ReferenceBassClip(StereoBlock<32>& out, BassClipperState& st, const StereoBlock<32>& in,
                       const BassClipperSettings& s, BassClipperReport& report) {
  const auto& iir = BRELVOX_ISA_TABLE(kIirKernels, kBuild).For<32>();
  const auto& ramp = BRELVOX_ISA_TABLE(kGainRampKernels, kBuild)[ChunkSizeIndex(32)];
  QuadBlock<32> q;
  QuadBlockDouble<32> d;
  StereoBlock<32> bass;
  // Each frame has four lanes: left and right for the bass band, then left and right again for the
  // upper band. One pass of the quad filter thus yields both bands.
  for (int i = 0; i < 64; ++i)
    for (int c = 0; c < 2; ++c) q.s[4 * i + c] = q.s[4 * i + 2 + c] = in.s[2 * i + c];
  iir.biquadQuad64FromFloat(d, q, st.crossover[0].sections[0], s.crossover);
  for (int i = 0; i < 64; ++i)
    for (int c = 0; c < 2; ++c) {
      // The upper band goes straight into the input of the second half. Lanes 0 and 1 of q still
      // hold the unfiltered input here and are replaced only after the bass has been clamped.
      q.s[4 * i + 2 + c] = float(d.s[4 * i + 2 + c]);
      bass.s[2 * i + c] = float(d.s[4 * i + c]);
    }
  ramp.applyGainRamp(bass.s, bass.s, &st.driveGain, &s.driveGain);
  // Metering sits between the drive and the clamp. After the clamp no reading could show how far
  // the bass went past full scale.
  BRELVOX_ISA_TABLE(kBlockDelayKernels, kBuild).For<32>().meterBallisticsQuad(bass.s, st.meter, report.meter);
  for (float& v : bass.s) {
    // The operand order matters for NaN: both comparisons are then false and the value stays NaN.
    // Ordinary values clamp as expected, so -1.7 becomes -1.0 and 0.4 is unchanged.
    v = -1.0f > v ? -1.0f : v;
    v = 1.0f < v ? 1.0f : v;
  }
  ramp.applyGainRamp(bass.s, bass.s, &st.outputGain, &s.outputGain);
  for (int i = 0; i < 64; ++i)
    for (int c = 0; c < 2; ++c) q.s[4 * i + c] = bass.s[2 * i + c];
  iir.biquadQuad64FromFloat(d, q, st.crossover[1].sections[0], s.crossover);
  // Each lane is rounded to float before the addition. Adding in double and rounding once could
  // differ in the last bit, and the caller compares with memcmp.
  for (int i = 0; i < 64; ++i)
    for (int c = 0; c < 2; ++c) out.s[2 * i + c] = float(d.s[4 * i + c]) + float(d.s[4 * i + 2 + c]);
}

TEST(BassClipperTest, NormalOrderTakesEachStepOfTheHalvesInTurn) {
  BassRun run;
  ApplyBassClipSettings(run.settings, UnityBassClip(false), true, true);
  // The copy is taken before the first block, so both sides start from identical histories and
  // gains.
  BassClipperState reference = run.state;
  BassClipperReport referenceReport;
  const auto& k = BRELVOX_ISA_TABLE(kBassClipperKernels, kBuild).For<32>();
  std::mt19937 rng(52);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (int b = 0; b < 400; ++b) {
    SCOPED_TRACE(::testing::Message() << "block " << b);
    // Gains that rise and fall in turn; bass loud enough to clip.
    run.settings.driveGain = (b / 25) % 2 != 0 ? 3.0f : 0.5f;
    run.settings.outputGain = (b / 40) % 2 != 0 ? 1.5f : 0.7f;
    StereoBlock<32> in, out, expected;
    Sine(in.s, 64, int64_t(b) * 64, 60.0, 96000.0, 1.5f);
    for (float& v : in.s) v += 0.5f * noise(rng);
    const bool invalid = b == 200;
    // Sample 7 is the right channel of frame 3. Block 200 is also where both targets change, drive
    // from 3.0 to 0.5 and output gain from 0.7 to 1.5, so the gain checks below see a real ramp on
    // the invalid block.
    if (invalid) in.s[7] = std::numeric_limits<float>::quiet_NaN();
    k.process(out, run.state, in, run.settings, run.report);
    ReferenceBassClip(expected, reference, in, run.settings, referenceReport);
    if (invalid) {
      // The guarded halves take the block: a finite output, the gains ramped
      // once; the reference goes on from the histories they leave.
      for (float v : out.s) ASSERT_TRUE(std::isfinite(v));
      // The reference has no guard, so the NaN has entered its filters and meter, and these are
      // replaced by the stage's own. The two gains are deliberately not copied, which leaves them
      // to be compared below.
      for (int h = 0; h < 2; ++h) reference.crossover[h] = run.state.crossover[h];
      reference.meter = run.state.meter;
      std::memcpy(referenceReport.meter, run.report.meter, sizeof referenceReport.meter);
      // With the output copied as well, the comparison below holds trivially for this block; only
      // the finiteness check judges its samples.
      std::memcpy(expected.s, out.s, sizeof out.s);
    }
    ASSERT_EQ(0, std::memcmp(out.s, expected.s, sizeof out.s));
    ASSERT_EQ(0, std::memcmp(run.report.meter, referenceReport.meter, sizeof run.report.meter));
    for (int h = 0; h < 2; ++h)
      ASSERT_EQ(0, std::memcmp(&run.state.crossover[h].sections[0], &reference.crossover[h].sections[0],
                               sizeof reference.crossover[h].sections[0]));
    ASSERT_EQ(run.state.driveGain, reference.driveGain);
    ASSERT_EQ(run.state.outputGain, reference.outputGain);
  }
  EXPECT_GT(run.report.meter[2], 1.0f);  // the driven bass went past full scale
}

// --- High Power clipper ------------------------------------------------------------

struct HighPowerRun {
  std::shared_ptr<const HighPowerClipFilterSets> sets = DesignHighPowerClipFilterSets();
  HighPowerClipSettings settings;
  std::unique_ptr<HighPowerClipState> state = std::make_unique<HighPowerClipState>();
  HighPowerClipReport report = HighPowerClipReportIdle();
  std::vector<float> in, out;
  explicit HighPowerRun(int32_t mode) {
    ParamTree t;
    t.clipper_hp.mode = mode;
    ApplyHighPowerClipSettings(*sets, settings, t);
    HighPowerClipStateInit(*state);
  }
  // Input and output both accumulate, so a sample can be compared with the input from many blocks
  // earlier. A second call would append a sine that starts again at phase 0.
  void Run(double f, float amplitude, int blocks) {
    const auto& k = BRELVOX_ISA_TABLE(kHighPowerClipKernels, kBuild).For<32>();
    for (int b = 0; b < blocks; ++b) {
      StereoBlock<32> x, o;
      Sine(x.s, 64, int64_t(b) * 64, f, 96000.0, amplitude);
      k.process(o, *state, x, settings, report);
      in.insert(in.end(), x.s, x.s + 128);
      out.insert(out.end(), o.s, o.s + 128);
    }
  }
};

TEST(HighPowerClipTest, BelowTheEnvelopeLimitTheInputPassesDelayed) {
  struct Case {
    int32_t mode;
    int delay;
  };
  for (const Case c : {Case{kHighPowerVandrelle2, 2005}, Case{kHighPowerKalmeric, 1255}}) {
    SCOPED_TRACE(c.mode);
    HighPowerRun run(c.mode);
    run.Run(1000.0, 0.5f, 150);
    // The report has separate meter rows for the two modes: rows 0 to 2 for the first and 3 to 5
    // for the second.
    const int first = c.mode == kHighPowerVandrelle2 ? 0 : 3;
    for (int m = first; m < first + 3; ++m) EXPECT_GT(run.report.meters[m][2], 0.9999f) << m;
    // Out is the input delayed by the stage (the path filters pass 1 kHz).
    float worst = 0.0f;
    // Indices count floats, so a delay in frames is doubled. The check starts at output frame
    // 4000; with a delay of 2005 this is compared with input frame 1995, well after the delay line
    // has filled.
    for (size_t i = 2 * 4000; i < run.out.size(); ++i)
      worst = std::max(worst, std::fabs(run.out[i] - run.in[i - 2 * c.delay]));
    EXPECT_LT(worst, 0.004f);
  }
}

TEST(HighPowerClipTest, ClipsOnTheEnvelopeAt20dBOver) {
  for (int32_t mode : {kHighPowerVandrelle2, kHighPowerKalmeric}) {
    SCOPED_TRACE(mode);
    HighPowerRun run(mode);
    run.Run(1000.0, 5.0f, 150);
    const float peak = PeakAbs(run.out.data() + 2 * 4000, int(run.out.size()) - 2 * 4000);
    EXPECT_LT(peak, 1.1f);
    // The lower bound catches a stage that meets the upper one by turning the signal down too far
    // or muting it.
    EXPECT_GT(peak, 0.9f);
    const int first = mode == kHighPowerVandrelle2 ? 0 : 3;
    // Holding peaks of 5.0 near 1.0 takes a gain of about 0.2, which is why the meter must fall
    // below 0.3.
    EXPECT_LT(run.report.meters[first][0], 0.3f);
  }
}

TEST(HighPowerClipTest, WithoutSetsTheBlockPasses) {
  HighPowerClipSettings none;
  auto state = std::make_unique<HighPowerClipState>();
  HighPowerClipStateInit(*state);
  HighPowerClipReport report = HighPowerClipReportIdle();
  StereoBlock<32> in, out;
  // The amplitude of 3.0 is far above full scale, so an identical output shows that no clipping
  // took place.
  Sine(in.s, 64, 0, 1000.0, 96000.0, 3.0f);
  BRELVOX_ISA_TABLE(kHighPowerClipKernels, kBuild).For<32>().process(out, *state, in, none, report);
  EXPECT_EQ(0, std::memcmp(in.s, out.s, sizeof in.s));
}

// --- Low Power clipper and HF limiter ------------------------------------------------

template <int N>
struct HfRun {
  // A test edits the tree, calls Apply, and only then runs the limiter; edits made after Apply
  // have no effect until it is called again.
  ParamTree tree;
  std::unique_ptr<LowPowerClipState> state = std::make_unique<LowPowerClipState>();
  LowPowerClipSettings settings = LowPowerClipSettingsStart();
  HfLimiter4xReport report = HfLimiter4xReportIdle();
  std::vector<float> out;
  HfRun() {
    tree.limiter.clippermode = kClipperModeLowPower;
    LowPowerClipStateInit(*state);
  }
  std::shared_ptr<const HfHilbertSets> hilbertSets = DesignHfLimiterHilbertSets();
  void Apply() {
    // The settings receive a raw pointer. The shared_ptr member of this run owns the sets and
    // keeps them alive while the kernel uses them.
    settings.hf.hilbertSets = hilbertSets.get();
    ApplyHfLimiterSettings(settings.hf, tree, true);
    ApplyLowPowerClipSettings(settings.clip, tree);
  }
  // The HF limiter alone over two tones: 1 kHz low, 20 kHz HF.
  void RunLimiter(int blocks, float low, float high) {
    const auto& k = BRELVOX_ISA_TABLE(kLowPowerClipKernels, kBuild).template For<N>();
    out.clear();
    for (int b = 0; b < blocks; ++b) {
      // At 192 kHz a block has 4 * N frames, or 8 * N floats: 128 frames for N = 32 and 960 for N
      // = 240.
      StereoBlock192<N> x, o, t;
      Sine(x.s, 4 * N, int64_t(b) * 4 * N, 1000.0, 192000.0, low);
      Sine(t.s, 4 * N, int64_t(b) * 4 * N, 20000.0, 192000.0, high);
      for (int i = 0; i < 8 * N; ++i) x.s[i] += t.s[i];
      k.hfLimiter(o, state->hf, x, settings.hf, report);
      out.insert(out.end(), o.s, o.s + 8 * N);
    }
  }
};

// The output of an unlimited kind (any value outside 0..2).
template <int N>
std::vector<float> Unlimited(int blocks, float low, float high) {
  // This output has been through the same stage without limiting, so comparing against it leaves
  // only the added delay and gain changes to be seen.
  HfRun<N> run;
  run.tree.hflimiter.kind = 3;
  run.Apply();
  run.RunLimiter(blocks, low, high);
  return run.out;
}

template <int N>
void ExpectDelayedBy(const std::vector<float>& out, const std::vector<float>& reference, int delay, float tolerance,
                     int settle = 0) {
  float worst = 0.0f;
  size_t at = 0;
  // Starting at delay + settle keeps the reference index from going below zero; settle skips
  // further frames while filters start up.
  for (size_t i = 2 * size_t(delay + settle); i < out.size(); ++i) {
    const float e = std::fabs(out[i] - reference[i - 2 * size_t(delay)]);
    if (e > worst) {
      worst = e;
      at = i;
    }
  }
  // The message is built only when the check fails. That needs a worst error above zero, so the
  // position has been set by then.
  EXPECT_LE(worst, tolerance) << "N " << N << " delay " << delay << " at frame " << at / 2 << ": " << out[at]
                              << " vs " << reference[at - 2 * size_t(delay)];
}

template <int N>
void LookaheadKeepsThePartsAligned() {
  // The block count gives both sizes a similar length: 42 blocks of 128 frames (5376) for N = 32,
  // and 7 of 960 (6720) for N = 240.
  const int blocks = 40 * 128 / (4 * N) + 2;
  const std::vector<float> reference = Unlimited<N>(blocks, 0.3f, 0.2f);
  // In frames at 192 kHz these are 1, 37, 499.2 and 961.92, the last slightly longer than a whole
  // block for N = 240. The expected delay is read from the applied settings, so the rounding is
  // not repeated here.
  for (double ms : {1.0 / 192.0, 37.0 / 192.0, 2.6, 5.01}) {
    HfRun<N> run;
    run.tree.hflimiter.kind = kHflimLookahead;
    run.tree.hflimiter.lk_len = ms;
    run.tree.hflimiter.lk_drive = 0;
    run.Apply();
    run.RunLimiter(blocks, 0.3f, 0.2f);
    ExpectDelayedBy<N>(run.out, reference, run.settings.hf.lookahead.length, 1e-6f);
  }
}

TEST(HfLimiterTest, LookaheadDelaysTheLowPartAsTheHfPart) {
  LookaheadKeepsThePartsAligned<32>();
  LookaheadKeepsThePartsAligned<240>();
}

TEST(HfLimiterTest, HilbertKindDelaysBothParts216Frames) {
  const int blocks = 60;
  const std::vector<float> reference = Unlimited<32>(blocks, 0.3f, 0.2f);
  HfRun<32> run;
  run.tree.hflimiter.kind = kHflimHilbert;
  run.tree.hflimiter.base_thres = 0;  // drive and post gains 1.0
  run.Apply();
  // If the Hilbert path were inactive, the delay comparison would be testing another path, so the
  // test stops here.
  ASSERT_TRUE(run.settings.hf.hilbertActive);
  run.RunLimiter(blocks, 0.3f, 0.2f);
  // After the start-up of the 33-tap low-pass.
  ExpectDelayedBy<32>(run.out, reference, kHfLowLineDelay, 5e-3f, 64);
  EXPECT_GT(run.report.hilbert[0], 0.9999f);
}

TEST(HfLimiterTest, ClipperKindBoundsTheHfPart) {
  HfRun<32> run;
  run.tree.hflimiter.kind = kHflimClipper;
  run.tree.hflimiter.base_thres = 0;
  run.Apply();
  run.RunLimiter(30, 0.3f, 0.5f);
  EXPECT_EQ(run.report.clipper[0], 1.0f);
  EXPECT_EQ(run.report.clipper[1], 1.0f);
  // The limiter's state carries on, but the output is cleared, so the peak check sees only this
  // run. The low tone is silent to leave the HF part alone, and 3.0 held near 1.0 puts the meter
  // at about a third.
  run.RunLimiter(30, 0.0f, 3.0f);
  EXPECT_LT(run.report.clipper[0], 0.4f);
  // Only the clipped HF part: every sample within the crossover's overshoot of 1.
  EXPECT_LT(PeakAbs(run.out.data() + run.out.size() / 2, int(run.out.size() / 2)), 1.3f);
}

TEST(HfLimiterTest, OffReducesTheSectionToTheClipper) {
  HfRun<32> run;
  run.tree.hflimiter.on = false;
  run.Apply();
  auto reference = std::make_unique<BandLimitedClipperState>();
  // The reference owns its state and shares only the clip settings, so both sides must start from
  // reset histories to match bit for bit.
  ResetStageStates(*reference);
  const auto& clipper = BRELVOX_ISA_TABLE(kFinalClipperKernels, kBuild).For<32>();
  const auto& k = BRELVOX_ISA_TABLE(kLowPowerClipKernels, kBuild).For<32>();
  for (int b = 0; b < 20; ++b) {
    StereoBlock192<32> x, out, a, expected;
    Sine(x.s, 128, int64_t(b) * 128, 9000.0, 192000.0, 4.0f);
    k.process(out, *run.state, x, run.settings, run.report);
    clipper.ellipticLowpass(a, x, reference->lowpassIn, run.settings.clip.lowpass);
    clipper.clipAfterLimiter(expected, a, *reference, run.settings.clip);
    ASSERT_EQ(0, std::memcmp(out.s, expected.s, sizeof out.s)) << b;
  }
  EXPECT_EQ(run.report.lookahead[0], 1.0f);
  EXPECT_EQ(run.report.hilbert[0], 1.0f);
}

// --- final limiter --------------------------------------------------------------------

template <int N>
std::vector<float> RunSection(test::FinalSection<N>& f, int blocks, float amplitude, double hz = 1000.0) {
  // Each block takes 2 * N frames at 96 kHz and returns 4 * N at 192 kHz, so the result holds 8 *
  // N floats per block. The section keeps its state between calls.
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    StereoBlock<N> x;
    StereoBlock192<N> y;
    Sine(x.s, 2 * N, int64_t(b) * 2 * N, hz, 96000.0, amplitude);
    f.Process(y, x, kBuild);
    out.insert(out.end(), y.s, y.s + 8 * N);
  }
  return out;
}

TEST(LimiterStageTest, CrossFadeModesOfTheLoudnessGain) {
  auto run = [](int mode, float weight) {
    // Every call builds a new section, so the outputs can be compared exactly without any shared
    // history.
    auto f = test::NewFinalSection<32>();
    f->ApplyAll();
    f->loudness.gainLinear = 0.5f;
    f->fade.mode = mode;
    for (float& w : f->fade.weights) w = weight;
    return RunSection(*f, 40, 0.3f);
  };
  EXPECT_EQ(run(1, 0.0f), run(2, 0.0f));
  EXPECT_EQ(run(1, 1.0f), run(0, 1.0f));
  // Without this check, a loudness gain that had no effect would satisfy the two equalities above.
  EXPECT_NE(run(0, 1.0f), run(2, 1.0f));
}

TEST(LimiterStageTest, MetersRestBelowFullScaleAndFallAbove) {
  for (int32_t mode : {kClipperModeHighPower, kClipperModeLowPower}) {
    SCOPED_TRACE(mode);
    auto f = test::NewFinalSection<32>();
    f->tree.limiter.clippermode = mode;
    // With the drives at 0 the level inside the section follows the sine's amplitude: 0.2 leaves
    // the meters at rest and 2.0 needs a gain of about one half.
    f->tree.limiter.drive_in = 0;
    f->tree.limiter.drive = f->tree.limiter.base_drive = 0;
    f->ApplyAll();
    RunSection(*f, 200, 0.2f);
    EXPECT_EQ(f->report.meter192[0], 1.0f);
    EXPECT_EQ(f->report.meter96[0], 1.0f);
    const std::vector<float> out = RunSection(*f, 400, 2.0f);
    EXPECT_LT(f->report.meter96[0], 0.6f);
    EXPECT_LT(PeakAbs(out.data() + out.size() / 2, int(out.size() / 2)), 1.1f);
  }
}

// Switching the clip path while a hot signal runs: the interpolator's history
// of one path (the unclipped block before the Low Power clipper, the clipped
// one after the High Power clipper) never reaches the other path's output.
TEST(LimiterStageTest, ClipPathSwitchKeepsTheOutputBounded) {
  auto f = test::NewFinalSection<32>();
  f->tree.limiter.clippermode = kClipperModeLowPower;
  f->ApplyAll();
  RunSection(*f, 200, 0.3f);
  for (int32_t mode : {kClipperModeHighPower, kClipperModeLowPower, kClipperModeHighPower}) {
    SCOPED_TRACE(mode);
    f->tree.limiter.clippermode = mode;
    f->ApplyChanged();
    const std::vector<float> out = RunSection(*f, 100, 8.0f);
    // The whole output is checked, including its first samples, because a leftover from the other
    // path would show up right after the switch.
    EXPECT_LT(PeakAbs(out.data(), int(out.size())), 1.2f);
  }
}

// The MPX power control's schedule: gain 1.0 until its position reaches 543
// frames, then the segment gains (the section is linear at this level).
TEST(LimiterStageTest, MpxPowerScheduleReachesTheOutput) {
  auto unity = test::NewFinalSection<32>();
  auto halved = test::NewFinalSection<32>();
  for (auto* f : {unity.get(), halved.get()}) {
    f->tree.limiter.drive_in = 0;
    f->tree.limiter.drive = f->tree.limiter.base_drive = 0;
    f->ApplyAll();
  }
  // The segment gains are the only difference between the two sections, so any difference in
  // output comes from the schedule.
  for (float& g : halved->mpxSchedule.gains) g = 0.5f;
  std::vector<float> a, b;
  for (int block = 0; block < 150; ++block) {
    StereoBlock<32> x;
    StereoBlock192<32> ya, yb;
    Sine(x.s, 64, int64_t(block) * 64, 700.0, 96000.0, 0.2f);
    unity->Process(ya, x, kBuild);
    halved->Process(yb, x, kBuild);
    // The test moves the position on itself, by one block of 64 frames. Position 543 lies in the
    // block that starts at 512, 31 frames in, so the gain change falls inside a block.
    unity->mpxSchedule.position += 64;
    halved->mpxSchedule.position += 64;
    a.insert(a.end(), ya.s, ya.s + 256);
    b.insert(b.end(), yb.s, yb.s + 256);
  }
  // Up to 96 kHz frame 543 (192 kHz frame 1086, ahead of the interpolator's
  // and the clipper's delay) the outputs are the same.
  for (size_t i = 0; i < 2 * 1086; ++i) ASSERT_EQ(a[i], b[i]) << i;
  // Well after it, the output is halved.
  for (size_t i = 2 * 8000; i < a.size(); ++i) ASSERT_NEAR(b[i], 0.5f * a[i], 1e-6f) << i;
}

TEST(LimiterStageTest, PowerFeedCarriesTheLastSlot) {
  auto f = test::NewFinalSection<32>();
  f->tree.mpxpwr.standby_speed = 0.01;
  f->ApplyAll();
  RunSection(*f, 3, 0.5f);
  // The value is copied before the next block overwrites the slots. Slot 64 of one block has to
  // reappear as slot 0 of the next.
  const float last = f->mpxInput.slots[64];
  RunSection(*f, 1, 0.5f);
  EXPECT_EQ(f->mpxInput.slots[0], last);
  // A feed that stayed at zero would pass the equality above, so the slot must also hold a
  // positive value.
  EXPECT_GT(f->mpxInput.slots[64], 0.0f);
}

}  // namespace
}  // namespace brelvox
