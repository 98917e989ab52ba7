// The chain's stage kernels give the same bytes in every build, for every
// chunk size: mono detection (with forced mono), MonoStepGain, loudness
// control, the MPX power meter and controller, the AGC stage forms and the
// stereo enhancer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "chain/settings/agc_settings.h"
#include "chain/settings/monitoring_settings.h"
#include "chain/stages/agc_stage.h"
#include "chain/stages/agc_wide_stage.h"
#include "chain/stages/loudness_control.h"
#include "chain/stages/mono_detect.h"
#include "chain/stages/mono_step_gain.h"
#include "chain/stages/mpx_power.h"
#include "chain/stages/stereo_enhancer.h"
#include "params/param_tree.h"
#include "params/settings.h"
#include "tests/chain/chain_test_util.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox::chain {
namespace {

using test::Bytes;

// Copies the object's raw bytes, padding included, so the later comparison is bit exact: 0.0f and
// -0.0f count as different, while two NaNs with the same bits count as equal. T has to be a flat
// value type, because a pointer member would add an address instead of the data behind it.
template <class T>
void Append(Bytes& bytes, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

// A programme whose channels drift between identical, panned and
// independent, with loud and quiet passages.
std::vector<float> Programme(size_t frames, uint32_t seed) {
  std::vector<float> x = test::ProgrammeNoise(frames, 0.2f, seed);
  const std::vector<float> y = test::ProgrammeNoise(frames, 0.2f, seed + 1);
  for (size_t i = 0; i < frames; ++i) {
    // Each part lasts 40000 frames and the four repeat in turn: frame 130000 gives 130000 / 40000
    // = 3, the quiet part.
    const size_t part = (i / 40000) % 4;
    if (part == 0) x[2 * i + 1] = x[2 * i];
    if (part == 1) x[2 * i + 1] = 0.9f * x[2 * i];
    if (part == 2) x[2 * i + 1] = y[2 * i + 1];
    // The comma operator keeps both assignments under the one if; a semicolon in its place would
    // scale the right channel in every part.
    if (part == 3) x[2 * i] *= 0.01f, x[2 * i + 1] *= 0.01f;
  }
  return x;
}

template <int N>
Bytes RunStages(IsaBuild build) {
  test::AudioThreadFpMode fp;
  // All kernels come from the table of the build passed in, while input and settings are made the
  // same way on every call, so two runs for one N differ only in the kernel code.
  const auto& mono = BRELVOX_ISA_TABLE(kMonoDetectKernels, build).template For<N>();
  const auto& step = BRELVOX_ISA_TABLE(kMonoStepGainKernels, build).template For<N>();
  const auto& loud = BRELVOX_ISA_TABLE(kLoudnessControlKernels, build).template For<N>();
  const auto& two = BRELVOX_ISA_TABLE(kAgcStageKernels, build).template For<N>();
  const auto& wide = BRELVOX_ISA_TABLE(kAgcWideStageKernels, build).template For<N>();

  // The qualified type holds the settings as a user gives them; the unqualified one below is the
  // form the kernel takes, filled by ApplyMonoDetectSettings.
  brelvox::MonoDetectSettings md;
  md.forcemono = true;
  md.count = 5;
  MonoDetectSettings ms{};
  ApplyMonoDetectSettings(md, ms);
  MonoDetectState mst{};
  MonoDetectReport report{};
  MonoStepGainState sst = MonoStepGainStart();

  R128Settings r128;
  r128.on = true;
  r128.target = -30;
  LoudnessSettings l{};
  ApplyLoudnessSettings(R128Params{}, r128, GainSettings{}, 2, GeneralSettings{}, l);
  LoudnessControlSettings ls = LoudnessControlSettingsStart();
  LoudnessControlFrom(l, ls);
  // Set after LoudnessControlFrom, which fills the same ls, so that the conversion cannot replace
  // these values.
  ls.deemphasis.enabled = 1;
  ls.deemphasis.gain[0] = ls.deemphasis.gain[1] = 0.11478987f;
  ls.deemphasis.pole[0] = ls.deemphasis.pole[1] = 0.87032473f;
  ls.deemphasis.zero[0] = ls.deemphasis.zero[1] = 0.12967527f;
  LoudnessControlState lst;
  LoudnessGainReport lr;
  static LoudnessControlMeters meters;  // large: kept off the stack
  // The static meters outlive the call and are shared by all runs with the same N, so without this
  // start a second build would begin with the readings the first one left.
  LoudnessControlStart(lst, lr, meters);

  AgcStageSettings as = TwoBandAgcSettingsStart();
  ApplyAgcSettings(AgcParams{}, SetupParams{}, true, true, as);
  AgcWideStageSettings ws = WideBandAgcSettingsStart();
  ApplyAgcWideSettings(AgcwideParams{}, SetupParams{}, false, true, ws);
  AgcStageState ast = TwoBandAgcStart();
  AgcWideStageState wst = WideBandAgcStart();
  AgcStageReport ar{};
  AgcWideStageReport wr{};
  GateMask gate{};

  // A block is 2 * N stereo frames, or 4 * N floats. For N = 32 that makes 2500 blocks and 160000
  // frames, which takes the programme through each of its four parts once.
  constexpr int kBlocks = 160000 / (2 * N);
  const std::vector<float> x = Programme(size_t(kBlocks) * 2 * N, 11);
  Bytes bytes;
  for (int b = 0; b < kBlocks; ++b) {
    StereoBlock<N> block;
    std::memcpy(block.s, x.data() + size_t(b) * 4 * N, sizeof block.s);
    // The periods 3 and 5 share no factor, so presence and mask meet in every combination within
    // 15 blocks: block 1 has both, block 6 has a mask but is not present.
    gate.present = b % 3 != 0;
    gate.words[0] = b % 5 == 1 ? 0x00ff00ff00ff00ffull : 0;
    // Runs first because the AGC forms and the step gain below read the report it fills for this
    // block. The same block is passed twice, so the kernel works in place.
    mono.process(block, mst, block, ms, report);
    Append(bytes, report);
    // Both AGC forms start from the same mono-detected block and work on copies; their output is
    // recorded but does not feed the step gain or the loudness control.
    StereoBlock<N> a = block, w = block;
    two.process(a, ast, a, as, ar, report, gate, b % 7 == 2);
    wide.process(w, wst, w, ws, wr, report);
    Append(bytes, a);
    Append(bytes, w);
    Append(bytes, ar);
    Append(bytes, wr);
    step.apply(block, sst, {0.6f, 1.002f, 0.997f}, report);
    loud.process(block, lst, block, ls, lr, meters, gate, b % 4 == 0, b % 50 != 7);
    Append(bytes, block);
    Append(bytes, lr);
  }
  // The closing state shows differences that have not yet reached any output.
  Append(bytes, mst);
  Append(bytes, sst);
  Append(bytes, meters.meter.shortTerm);
  Append(bytes, meters.meter.gated);
  return bytes;
}

template <int N>
Bytes RunMpxPower(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const auto& k = BRELVOX_ISA_TABLE(kMpxPowerKernels, build).template For<N>();
  MpxPowerStageSettings s = MpxPowerSettingsStart();
  brelvox::MpxPowerSettings live;
  MpxpwrParams p;
  p.fast_on = p.slow_on = true;
  p.fast_timeconst = 0.2;
  p.slow_timeconst = 0.4;
  p.fast_attack = p.slow_attack = 0.3;
  p.target = -3;
  p.slow_offset = 0.5;
  RebuildHistogramFilter(live, s);
  ApplyMpxPowerSettings(p, live, GeneralSettings{}, 0x55u, s.power);
  static MpxPowerState st;  // large: kept off the stack
  MpxPowerStart(st);
  MpxPowerInput<N> feed{};
  GainSchedule36 schedule = UnitySchedule();
  GateMask gate{};
  constexpr int kBlocks = 192000 / (4 * N);
  const std::vector<float> x = test::RandomFloats(size_t(kBlocks) * 4 * N, 5, -1.2f, 1.2f);
  const std::vector<float> pilot = test::RandomFloats(4 * N, 6, -0.1f, 0.1f);
  // Refilled for every block with a step from 0.8 to 0.95 at sample (b * 37) % (4 * N). With N =
  // 32, block 5 switches at 185 % 128 = 57, and block 0 is 0.95 throughout.
  std::vector<float> targets(4 * N);
  Bytes bytes;
  for (int b = 0; b < kBlocks; ++b) {
    const float* mpx = x.data() + size_t(b) * 4 * N;
    for (int i = 0; i < 2 * N + 1; ++i) feed.slots[i] = b % 9 == 4 ? 0.0f : 0.3f;
    gate.present = b % 2;
    gate.words[0] = b % 11 == 3 ? ~0ull : 0;
    // A programme gain switch somewhere in the block.
    for (int i = 0; i < 4 * N; ++i) targets[size_t(i)] = i < (b * 37) % (4 * N) ? 0.8f : 0.95f;
    // Both calls work on the same state and the same samples and get the same last-but-one flag
    // pattern, so their order is part of the result and has to be equal for all builds.
    k.estimate(st, s, mpx, pilot.data(), pilot.data(), b % 3, targets.data(), b % 2 == 0, gate, b % 13 == 1);
    k.measure(st, s, mpx, feed, gate, b % 13 == 1, schedule);
    Append(bytes, schedule);
    Append(bytes, st.controlDb);
    Append(bytes, st.slowPower);
    Append(bytes, st.fastPower);
    Append(bytes, st.blockPower);
  }
  Append(bytes, st.histogram);
  Append(bytes, st.histogramEnergy);
  Append(bytes, st.ring);
  return bytes;
}

// The stereo enhancer on a programme that drifts through mono, panned,
// independent and quiet passages, switched off for a few blocks now and then.
template <int N>
Bytes RunStereoEnhancer(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const auto& k = BRELVOX_ISA_TABLE(kStereoEnhancerKernels, build).template For<N>();
  StereofxParams p;
  p.enh_width = 70;
  p.enh_attack = 40;
  p.enh_release = 15;
  p.enh_threshold = -50;
  StereoEnhancerSettings s{};
  StereoEnhancerState st;
  StereoEnhancerReport report{};
  constexpr int kBlocks = 160000 / (2 * N);
  const std::vector<float> x = Programme(size_t(kBlocks) * 2 * N, 17);
  Bytes bytes;
  for (int b = 0; b < kBlocks; ++b) {
    // Only the settings change here: blocks 20 to 22 of every 23 are off, and block 23 resumes
    // with the state carried through them.
    ApplyStereoEnhancerSettings(s, p, b % 23 < 20);
    StereoBlock<N> block;
    std::memcpy(block.s, x.data() + size_t(b) * 4 * N, sizeof block.s);
    k.process(block, st, block, s, report);
    Append(bytes, block);
    Append(bytes, report);
  }
  Append(bytes, st);
  return bytes;
}

class ChainStagesCrossBuild : public test::CrossBuildTest {};

TEST_P(ChainStagesCrossBuild, StereoEnhancer) {
  // The chunk size arrives as a template argument, since the kernels and block types are fixed at
  // compile time for each N.
  ForEachChunkSize([this]<int N>() {
    SCOPED_TRACE(N);
    ExpectSameAsBaseline([](IsaBuild b) { return RunStereoEnhancer<N>(b); });
  });
}

TEST_P(ChainStagesCrossBuild, StagesAndMpxPower) {
  ForEachChunkSize([this]<int N>() {
    SCOPED_TRACE(N);
    // The two functions are compared separately, so a failure tells which group of kernels
    // differs.
    ExpectSameAsBaseline([](IsaBuild b) { return RunStages<N>(b); });
    ExpectSameAsBaseline([](IsaBuild b) { return RunMpxPower<N>(b); });
  });
}

// GoogleTest runs TEST_P bodies only for an instantiated suite, so the tests above depend on this
// line.
BRELVOX_CROSS_BUILD_SUITE(ChainStagesCrossBuild);

}  // namespace
}  // namespace brelvox::chain
