// The final section in the chain: an input driven 20 dB over full scale
// through the High Power and the Low Power path stays within the output
// bound, and the bound is what reaches a 16-bit output; the peaks that the
// two paths hand the stereo encoder on pink noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chain/stage_chain.h"
#include "formats/audio_converter.h"
#include "formats/sample_formats.h"
#include "tests/support/sanitizer_build.h"
#include "tests/chain/chain_test_util.h"
#include "tests/support/pink_noise.h"
#include "tests/support/pink_noise.h"
#include "tests/chain/test_owner.h"

namespace brelvox {
namespace {

struct HotInputCase {
  int32_t clippermode;
  int frames;
  bool tone;          // a 100 Hz tone, else programme-like noise
  bool reachesBound;  // the limited output is driven into the output bound
};

class FinalSectionInChain : public ::testing::TestWithParam<HotInputCase> {};

TEST_P(FinalSectionInChain, TwentyDecibelsOverStayWithinTheBound) {
  const HotInputCase c = GetParam();
  test::PrepareBuild(SelectedBuild());
  test::TestOwner owner;
  owner.params.limiter.clippermode = c.clippermode;
  owner.params.bandlim.on = false;  // it would limit the tone before the final section
  IStageChain& chain = owner.Create(c.frames);
  owner.ApplyAll();
  // Programme-like noise at 0 dBFS RMS or a full-scale 100 Hz tone, driven
  // +20 dB, 4 s.
  const size_t frames = 48000 * 4;
  std::vector<float> in = test::ProgrammeNoise(frames, 1.0f, 11);
  if (c.tone)
    for (size_t i = 0; i < frames; ++i) in[2 * i] = in[2 * i + 1] = float(std::sin(2.0 * M_PI * 100.0 * double(i) / 48000.0));
  for (float& v : in) v *= 10.0f;
  std::vector<float> out(in.size());
  for (size_t f = 0; f + c.frames <= frames; f += c.frames) chain.Process(in.data() + 2 * f, out.data() + 2 * f);
  uint32_t peakBits = 0;
  float peak = 0.0f;
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    peak = std::max(peak, std::fabs(v));
  }
  std::memcpy(&peakBits, &peak, sizeof peak);
  EXPECT_LE(peakBits, 0x3F7FB498u);
  if (!c.reachesBound) {
    // De-emphasised noise clipped with its pre-emphasis stays a little below.
    EXPECT_GT(peak, 0.99f);
    return;
  }
  EXPECT_EQ(peak, 0.99884939f);
  std::vector<int16_t> pcm(out.size());
  CAudioConverter converter(SelectedBuild());
  converter.ConvertTo(out.data(), pcm.data(), out.size(), kS16Le);
  int peakCode = 0;
  for (int16_t v : pcm) peakCode = std::max(peakCode, std::abs(int(v)));
  EXPECT_EQ(peakCode, 32729);
}

INSTANTIATE_TEST_SUITE_P(Paths, FinalSectionInChain,
                         ::testing::Values(HotInputCase{kClipperModeHighPower, 32, false, true},
                                           HotInputCase{kClipperModeHighPower, 256, false, true},
                                           HotInputCase{kClipperModeHighPower, 48, true, true},
                                           HotInputCase{kClipperModeLowPower, 32, true, true},
                                           HotInputCase{kClipperModeLowPower, 240, true, true},
                                           HotInputCase{kClipperModeLowPower, 64, false, false}),
                         [](const ::testing::TestParamInfo<HotInputCase>& info) {
                           return std::string(info.param.clippermode == kClipperModeHighPower ? "HighPower"
                                                                                             : "LowPower") +
                                  (info.param.tone ? "Tone" : "Noise") + std::to_string(info.param.frames);
                         });

// The "FM" output (the stereo encoder's input brought back to 96 kHz) on
// pink noise at -6 dBFS with the default settings. The Low Power path clips
// at 192 kHz and holds full scale. The High Power path's last envelope clip
// holds full scale too, but the band-limiting 203-tap low-pass after it
// takes the clipping products above the band away and with them part of
// each clipped peak, so the output overshoots (more with pre-emphasis,
// which brings more of the programme to the clip); the composite clipper of
// the stereo encoder takes these peaks. The peaks are those of this noise
// (seed 5); other noise of the same level moves them by a few tenths of a dB.
struct PinkPeakCase {
  int32_t clippermode;
  int32_t preemph;  // none, 50 us, 75 us
  double peakDb;    // the output peak, dBFS
};

class FmOutputPeak : public ::testing::TestWithParam<PinkPeakCase> {};

TEST_P(FmOutputPeak, PinkNoiseAtMinusSixDecibels) {
  const PinkPeakCase c = GetParam();
  constexpr int kN = 64;
  test::PrepareBuild(SelectedBuild());
  test::TestOwner owner;
  owner.params.limiter.clippermode = c.clippermode;
  owner.settings.stereo_gen.preemph = c.preemph;
  owner.fm.assign(4 * kN, 0.0f);
  IStageChain& chain = owner.Create(kN);
  owner.ApplyAll();
  // 12 s, the peak over the last 8 (the AGC settles in the first 4); under the
  // sanitizers 1.5 s and the last 0.5.
  const size_t frames = test::FullOrSanitized(48000 * 12, 72000);
  const size_t from = test::FullOrSanitized(48000 * 4, 48000);
  const std::vector<float> in = test::PinkNoiseAt(frames, -6.0, 5);
  std::vector<float> out(2 * kN);
  float peak = 0.0f;
  for (size_t f = 0; f + kN <= frames; f += kN) {
    chain.Process(in.data() + 2 * f, out.data());
    if (f < from) continue;
    for (float v : owner.fm) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::fabs(v));
    }
  }
  const double peakDb = 20.0 * std::log10(double(peak));
  if (test::kSanitizerBuild) {
    // The short run only shows that the path works and stays bounded.
    EXPECT_GT(peakDb, -6.0);
    EXPECT_LT(peakDb, c.peakDb + 1.0);
  } else {
    EXPECT_NEAR(peakDb, c.peakDb, 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FmOutputPeak,
                         ::testing::Values(PinkPeakCase{kClipperModeHighPower, 1, 2.91},
                                           PinkPeakCase{kClipperModeHighPower, 0, 1.90},
                                           PinkPeakCase{kClipperModeLowPower, 1, 0.04}),
                         [](const ::testing::TestParamInfo<PinkPeakCase>& info) {
                           return std::string(info.param.clippermode == kClipperModeHighPower ? "HighPower"
                                                                                             : "LowPower") +
                                  (info.param.preemph == 0 ? "NoPreemphasis" : "Preemphasis50");
                         });

}  // namespace
}  // namespace brelvox
