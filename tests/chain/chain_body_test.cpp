#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "chain/body_state.h"
#include "chain/stage_chain.h"
#include "dsp/gain_ramp.h"
#include "presets/factory_presets.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

namespace brelvox {
namespace {

using test::TestOwner;

// Renders one block of the fade (as the chain body does) and returns the
// last weight.
template <int N>
float FadeBlock(OperateSwitchFade& fade, bool on) {
  static float ones[2 * N], zeros[2 * N], w[2 * N];
  std::fill(std::begin(ones), std::end(ones), 1.0f);
  fade.Step(on);
  BRELVOX_ISA_TABLE(kGainRampKernels, SelectedBuild())[ChunkSizeIndex(N)].applyRampSegmentsA(w, ones, zeros,
                                                                                             &fade.weight);
  fade.Settle();
  return w[2 * N - 1];
}

// The operate switch: a new chain snaps to the switch; off fades out over
// 19200 frames at 96 kHz; on during the fade-out completes it, then fades in.
TEST(OperateFade, FadesOutInTwoHundredMillisecondsAndCompletesBeforeReversing) {
  OperateSwitchFade fresh;
  FadeBlock<32>(fresh, false);
  EXPECT_EQ(fresh.state.load(), kFadeBypassed);
  EXPECT_FALSE(fresh.Ready());

  OperateSwitchFade fade;
  EXPECT_EQ(FadeBlock<32>(fade, true), 1.0f);
  EXPECT_EQ(fade.state.load(), kFadeProcessing);
  EXPECT_EQ(FadeBlock<32>(fade, false), 1.0f - 64.0f / 19200.0f);
  EXPECT_EQ(fade.state.load(), kFadeOut);
  int blocks = 1;
  int within = 0;  // the block whose end is within one frame's step of 0
  // Switched on again during the fade-out: it still completes.
  while (fade.state.load() != kFadeBypassed && blocks < 1000) {
    const float w = FadeBlock<32>(fade, true);
    ++blocks;
    if (within == 0 && w <= 1.0f / 19200.0f) within = blocks;
  }
  EXPECT_EQ(within * 64, 19200);
  EXPECT_LE(blocks - within, 1);  // float steps may leave a rest below one frame's step
  EXPECT_TRUE(fade.Ready());  // bypassed with the switch on
  EXPECT_EQ(FadeBlock<32>(fade, true), 64.0f / 19200.0f);
  EXPECT_EQ(fade.state.load(), kFadeIn);
  // The loudness fade's mode follows the weights: 1 while it moves.
  EXPECT_EQ(LoudnessFadeMode(0.5f, 0.6f), 1);
  EXPECT_EQ(LoudnessFadeMode(1.0f, 1.0f), 0);
  EXPECT_EQ(LoudnessFadeMode(0.0f, 0.0f), 2);
}

// Through the chain: the output after the fade equals the dry output of a
// chain started with the switch off, for the small and the large blocks; the
// chain reports not ready once faded out, and ready again when switched on.
TEST(OperateFade, ChainFadesToTheDryInput) {
  test::PrepareBuild(SelectedBuild());
  for (int n : {32, 256}) {
    SCOPED_TRACE(n);
    TestOwner fading, dry;
    for (TestOwner* o : {&fading, &dry}) {
      o->settings.gain.deemph_auto = false;
      o->Create(n);
    }
    dry.settings.general.operate = false;
    fading.ApplyAll();
    dry.ApplyAll();
    const int chunks = 48000 / n;  // one second
    const std::vector<float> in = test::ProgrammeNoise(size_t(n) * chunks, 0.1f, 3);
    std::vector<float> a(2 * n), b(2 * n);
    const int offAt = chunks / 4;
    const int fadeChunks = 9600 / n;  // 19200 frames at 96 kHz
    // The final section after the fade (clipper delay lines and filter
    // memories) holds up to 2048 frames at 48 kHz of the processed signal,
    // and 134 more for the high-power clipper's fast-convolution filters in
    // series (one of 501 taps, two of 703, three of 203): each reaches
    // 32 x (parts + 1) frames at 96 kHz instead of its taps, 43, 33 and 53
    // frames more.
    const int finalSectionChunks = (2048 + 134) / n;
    int firstEqual = -1;
    for (int k = 0; k < chunks; ++k) {
      if (k == offAt) fading.SetOperate(false);
      fading.Chain().Process(in.data() + 2 * n * k, a.data());
      dry.Chain().Process(in.data() + 2 * n * k, b.data());
      if (k >= offAt && firstEqual < 0 && a == b) firstEqual = k;
      if (k > offAt + fadeChunks + 3 + finalSectionChunks) {
        ASSERT_TRUE(a == b) << k;
      }
    }
    // Equal once the fade is done and the final section's and the
    // down-sampler's histories are dry (160 frames at 96 kHz).
    EXPECT_GE(firstEqual, offAt + fadeChunks - 1);
    EXPECT_LE(firstEqual, offAt + fadeChunks + 1 + finalSectionChunks + (160 + 2 * n - 1) / (2 * n));
    EXPECT_FALSE(fading.Chain().IsReady());
    fading.SetOperate(true);
    fading.Chain().Process(in.data(), a.data());
    EXPECT_TRUE(fading.Chain().IsReady());
  }
}

// While a set holds the live record open (it may still put it back), the
// chain keeps the operate switch it had: a switch written and put back
// within a hold changes no output byte, and one that stays when its hold
// closes takes effect at the next block, as a switch written then would.
TEST(OperateFade, ASwitchUnderAnOpenHoldWaitsForItsClose) {
  test::PrepareBuild(SelectedBuild());
  constexpr int n = 64;
  TestOwner held, direct;
  for (TestOwner* o : {&held, &direct}) {
    o->settings.gain.deemph_auto = false;
    o->Create(n);
    o->ApplyAll();
  }
  const int chunks = 48000 / n;
  const std::vector<float> in = test::ProgrammeNoise(size_t(n) * chunks, 0.1f, 5);
  std::vector<float> a(2 * n), b(2 * n);
  LiveRecordHolds& holds = held.Values().liveHolds;
  bool faded = false;
  for (int k = 0; k < chunks; ++k) {
    if (k == 100) {
      holds.Open();
      held.SetOperate(false);
    }
    if (k == 140) {
      held.SetOperate(true);  // put back
      holds.Close();
    }
    if (k == 200) {
      holds.Open();
      held.SetOperate(false);
    }
    if (k == 210) {
      holds.Close();  // taken
      direct.SetOperate(false);
    }
    held.Chain().Process(in.data() + 2 * n * k, a.data());
    direct.Chain().Process(in.data() + 2 * n * k, b.data());
    ASSERT_TRUE(a == b) << k;
    faded = faded || !direct.Chain().IsReady();
  }
  EXPECT_TRUE(faded);
}

// A delay of 1 s on the output moves an impulse by exactly 48000 frames; in
// file mode no delay applies.
TEST(OutputDelay, ShiftsByExactlyTheDelay) {
  test::PrepareBuild(SelectedBuild());
  constexpr int n = 128;
  const size_t frames = 48000 * 4;
  std::vector<float> in(2 * frames, 0.0f);
  const size_t at = 48000 * 2 + 777;
  in[2 * at] = 0.5f;
  in[2 * at + 1] = -0.25f;
  TestOwner plain, delayed, fileMode;
  delayed.settings.delay.fm_on = fileMode.settings.delay.fm_on = true;
  delayed.settings.delay.fm_delay = fileMode.settings.delay.fm_delay = 1.0;
  fileMode.Values().fileMode = 1;
  for (TestOwner* o : {&plain, &delayed, &fileMode}) {
    o->Create(n);
    o->ApplyAll();
  }
  const std::vector<float> p = test::ProcessAll(plain.Chain(), in, n);
  const std::vector<float> d = test::ProcessAll(delayed.Chain(), in, n);
  const std::vector<float> f = test::ProcessAll(fileMode.Chain(), in, n);
  EXPECT_TRUE(f == p);
  EXPECT_FALSE(fileMode.status.settings.delay.show);
  EXPECT_TRUE(delayed.status.settings.delay.show);
  const auto peakAt = [](const std::vector<float>& x) {
    return (std::max_element(x.begin(), x.end(), [](float l, float r) { return std::fabs(l) < std::fabs(r); }) -
            x.begin()) / 2;
  };
  EXPECT_EQ(peakAt(d) - peakAt(p), 48000);
  EXPECT_TRUE(std::equal(p.begin() + 2 * 48000, p.begin() + 2 * (frames - 48000), d.begin() + 2 * 96000));
}

// A delay changed to within one block of its ring's end (1 s to 1.997 s in a
// 2 s ring, blocks of 512 frames at 96 kHz) is taken whole, not cut to the
// ring less a block.
TEST(OutputDelay, ADelayNearTheRingsEndIsTakenWhole) {
  test::PrepareBuild(SelectedBuild());
  constexpr int n = 256;
  const size_t frames = 48000 * 6;
  const std::vector<float> silence(2 * 48000, 0.0f);
  std::vector<float> in(2 * frames, 0.0f);
  const size_t at = 48000 * 3 + 777;
  in[2 * at] = 0.5f;
  in[2 * at + 1] = -0.25f;
  TestOwner plain, delayed;
  delayed.settings.delay.fm_on = true;
  delayed.settings.delay.fm_delay = 1.0;
  for (TestOwner* o : {&plain, &delayed}) {
    o->Create(n);
    o->ApplyAll();
    test::ProcessAll(o->Chain(), silence, n);
  }
  delayed.settings.delay.fm_delay = 1.997;
  delayed.ApplyChanged();
  const std::vector<float> p = test::ProcessAll(plain.Chain(), in, n);
  const std::vector<float> d = test::ProcessAll(delayed.Chain(), in, n);
  const auto peakAt = [](const std::vector<float>& x) {
    return (std::max_element(x.begin(), x.end(), [](float l, float r) { return std::fabs(l) < std::fabs(r); }) -
            x.begin()) / 2;
  };
  EXPECT_EQ(peakAt(d) - peakAt(p), 95856);
}

// A gate threshold above the programme: gated from the end of the first full
// 1 ms window, the mask set from the following frame on.
TEST(GateDetector, GatesAfterTheFirstWindow) {
  test::PrepareBuild(SelectedBuild());
  TestOwner owner;
  owner.params.setup.gate = 0.0;
  owner.Create(64);
  owner.ApplyAll();
  const std::vector<float> in = test::ProgrammeNoise(64, 0.1f, 2);
  std::vector<float> out(128);
  owner.Chain().Process(in.data(), out.data());
  const GateMask& mask = owner.Values().gateMask;
  EXPECT_EQ(owner.Values().gated.load(), 1);
  EXPECT_EQ(mask.present, 1);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(mask.Bit(i), i >= 96) << i;
  // Below the threshold it stays gated; switched off, the gate opens.
  owner.params.setup.gate_on = false;
  owner.ApplyChanged();
  owner.Chain().Process(in.data(), out.data());
  EXPECT_EQ(owner.Values().gated.load(), 0);
  for (int i = 0; i < 128; ++i) EXPECT_FALSE(mask.Bit(i)) << i;
}

// Fill sets or clears exactly its range, across word boundaries, and leaves
// every other bit as it was.
TEST(GateMask, FillChangesOnlyItsRange) {
  const struct {
    int first, frames;
  } ranges[] = {{0, 128}, {0, 64}, {63, 65}, {64, 128}, {5, 6}, {1, 127}, {96, 128}, {128, 128}, {70, 70}, {0, 512}};
  for (const auto& r : ranges)
    for (const bool value : {false, true}) {
      GateMask mask{};
      for (int w = 0; w < GateMask::kBits / 64; ++w) mask.words[w] = 0x9bd2c4f1a3e58607ull * (w + 1);
      const GateMask before = mask;
      mask.Fill(r.first, r.frames, value);
      for (int i = 0; i < GateMask::kBits; ++i)
        EXPECT_EQ(mask.Bit(i), i >= r.first && i < r.frames ? value : before.Bit(i))
            << r.first << ".." << r.frames << " " << value << " bit " << i;
    }
}

// A 1 kHz sine at 0.4 on both channels, interleaved.
std::vector<float> Sine1k(size_t frames) {
  std::vector<float> in(2 * frames);
  for (size_t i = 0; i < frames; ++i) in[2 * i] = in[2 * i + 1] = 0.4f * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0);
  return in;
}

// Plugin taps: a listening plugin leaves the audio bit-identical; at
// BEFORECLIP it hears the chain's signal at one eighth; a writing plugin's
// block replaces the chain's.
TEST(PluginTaps, ListenAndWrite) {
  test::PrepareBuild(SelectedBuild());
  constexpr int n = 64;
  const std::vector<float> in = Sine1k(48000 / 2);
  static float heard = 0.0f;
  heard = 0.0f;
  TestOwner plain, listening, writing;
  for (TestOwner* o : {&plain, &listening, &writing}) {
    o->settings.gain.in = 20.0;
    o->params.agc.on = false;
    o->params.bandprocess.on = false;
    o->params.agcwide.on = false;
    o->params.bandlim.on = false;  // it would limit the driven sine before the tap
    o->Create(n);
    o->ApplyAll();
  }
  listening.tapMask = listening.tapReads = kTapBeforeClip | kTapInput;
  listening.onTap = [](float* block, int frames, uint32_t bit) {
    if (bit != kTapBeforeClip) return;
    for (int i = 0; i < 2 * frames; ++i) heard = std::max(heard, std::fabs(block[i]));
  };
  writing.tapMask = writing.tapWrites = kTapOutput;
  writing.onTap = [](float* block, int frames, uint32_t) { std::fill(block, block + 2 * frames, 0.0f); };
  const std::vector<float> p = test::ProcessAll(plain.Chain(), in, n);
  EXPECT_TRUE(test::ProcessAll(listening.Chain(), in, n) == p);
  EXPECT_NEAR(heard, 0.5f, 0.01f);
  const std::vector<float> w = test::ProcessAll(writing.Chain(), in, n);
  EXPECT_TRUE(std::all_of(w.begin() + 2 * 1000, w.end(), [](float v) { return v == 0.0f; }));
}

// A tap that comes back after a pause starts its resamplers from silence: a
// plugin back at BEFOREINPUT hears the silent input as silence, and the zeros
// it writes reach the INPUT tap as zeros, instead of the audio from before
// the pause (a sine heard, a constant 0.5 written) replayed into them.
TEST(PluginTaps, ATapBackAfterAPauseStartsFromSilence) {
  test::PrepareBuild(SelectedBuild());
  constexpr int n = 64;
  const std::vector<float> sine = Sine1k(48000 / 4);
  const std::vector<float> silence(sine.size(), 0.0f);
  static float written = 0.0f;
  static float heard[2] = {};
  TestOwner o;
  o.Create(n);
  o.ApplyAll();
  o.tapMask = o.tapReads = o.tapWrites = kTapBeforeInput;
  o.onTap = [](float* block, int frames, uint32_t) { std::fill(block, block + 2 * frames, written); };
  written = 0.5f;
  test::ProcessAll(o.Chain(), sine, n);
  o.tapMask = 0;
  test::ProcessAll(o.Chain(), silence, n);
  o.tapMask = o.tapReads = kTapBeforeInput | kTapInput;
  written = 0.0f;
  o.onTap = [](float* block, int frames, uint32_t bit) {
    float& h = heard[bit == kTapInput];
    for (int i = 0; i < 2 * frames; ++i) h = std::max(h, std::fabs(block[i]));
    if (bit == kTapBeforeInput) std::fill(block, block + 2 * frames, written);
  };
  test::ProcessAll(o.Chain(), std::vector<float>(2 * 4 * n, 0.0f), n);
  EXPECT_EQ(heard[0], 0.0f);
  EXPECT_EQ(heard[1], 0.0f);
}

// A filter switched back on after a pause starts from rest: with the input
// silent since it went off, the output stays silent, instead of the audio of
// its last run coming back as a click. The pre-emphasis switches the output
// de-emphasis and the final limiter's pre-emphasis together.
TEST(SwitchedBackOn, StartsFromRest) {
  test::PrepareBuild(SelectedBuild());
  struct Case {
    const char* name;
    void (*set)(TestOwner& owner, bool on);
  };
  const Case cases[] = {
      {"gain.deemph_auto", [](TestOwner& o, bool on) { o.settings.gain.deemph_auto = on; }},
      {"stereo_gen.preemph", [](TestOwner& o, bool on) { o.settings.stereo_gen.preemph = on ? 2 : 0; }},
  };
  constexpr int n = 64;
  const std::vector<float> programme = test::ProgrammeNoise(48000 / 2, 0.3f, 5);
  const std::vector<float> silence(48000, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestOwner o;
    o.params = FindFactoryPreset("Kalmeric - Natural").params;
    o.Create(n);
    o.ApplyAll();
    const std::vector<float> loud = test::ProcessAll(o.Chain(), programme, n);
    ASSERT_GT(*std::max_element(loud.begin(), loud.end()), 0.1f);
    c.set(o, false);
    o.ApplyChanged();
    test::ProcessAll(o.Chain(), silence, n);
    c.set(o, true);
    o.ApplyChanged();
    const std::vector<float> back = test::ProcessAll(o.Chain(), std::vector<float>(2 * 80 * n, 0.0f), n);
    float peak = 0.0f;
    for (float v : back) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1e-3f);
  }
}

}  // namespace
}  // namespace brelvox

namespace brelvox {
namespace {

// A change of one parameter reaches the audio in the first block after the
// settings pass, and no earlier: the chain that got the change and one that
// did not agree up to that block and differ in it. Changes before the final
// section are watched at the BEFORECLIP tap (the final section delays the
// output by more than a block), the others at the output; the band limiter,
// which delays by more than a block as well, is off.
TEST(SettingsHandOver, ChangeReachesTheNextBlock) {
  test::PrepareBuild(SelectedBuild());
  struct Case {
    const char* name;
    bool atTap;
    void (*change)(test::TestOwner& owner);
  };
  const Case cases[] = {
      {"gain.in", true, [](test::TestOwner& o) { o.settings.gain.in = 3.0; }},
      {"setup.hp_freq", true, [](test::TestOwner& o) { o.params.setup.hp_freq = 150.0; }},
      {"setup.hp_on", true, [](test::TestOwner& o) { o.params.setup.hp_on = false; }},
      {"agc.postgain", true, [](test::TestOwner& o) { o.params.agc.postgain = {6.0, 6.0}; }},
      {"agc.on", true, [](test::TestOwner& o) { o.params.agc.on = false; }},
      {"gain.out", false, [](test::TestOwner& o) { o.settings.gain.out = -3.0; }},
      {"r128.on with truepeak_protect", false, [](test::TestOwner& o) { o.settings.r128.on = true; }},
      {"gain.deemph_auto", false, [](test::TestOwner& o) { o.settings.gain.deemph_auto = false; }},
      {"stereo_gen.preemph", false, [](test::TestOwner& o) { o.settings.stereo_gen.preemph = 2; }},
  };
  constexpr int n = 64, kBefore = 30;
  const std::vector<float> in = test::ProgrammeNoise(size_t(n) * (kBefore + 1), 0.3f, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestOwner changed, reference;
    std::vector<float> heard[2];
    int side = 0;
    for (test::TestOwner* o : {&changed, &reference}) {
      o->params.bandlim.on = false;
      o->tapMask = o->tapReads = kTapBeforeClip;
      o->onTap = [&heard, s = side](float* block, int frames, uint32_t) { heard[s].assign(block, block + 2 * frames); };
      ++side;
      o->Create(n);
      o->ApplyAll();
    }
    std::vector<float> a(2 * n), b(2 * n);
    const auto same = [&] { return c.atTap ? heard[0] == heard[1] : a == b; };
    for (int k = 0; k < kBefore; ++k) {
      changed.Chain().Process(in.data() + 2 * n * k, a.data());
      reference.Chain().Process(in.data() + 2 * n * k, b.data());
      ASSERT_TRUE(same()) << k;
    }
    c.change(changed);
    changed.ApplyChanged();
    reference.ApplyChanged();
    changed.Chain().Process(in.data() + 2 * n * kBefore, a.data());
    reference.Chain().Process(in.data() + 2 * n * kBefore, b.data());
    EXPECT_FALSE(same());
  }
}

}  // namespace
}  // namespace brelvox
