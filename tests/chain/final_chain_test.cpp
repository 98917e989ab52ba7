// The final section in the chain: an input driven 20 dB over full scale
// through the High Power and the Low Power path stays within the output
// bound, and the bound is what reaches a 16-bit output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chain/stage_chain.h"
#include "formats/audio_converter.h"
#include "formats/sample_formats.h"
#include "tests/chain/chain_test_util.h"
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

}  // namespace
}  // namespace brelvox
