// Speed of the AGC stages, the tone stages, the stereo enhancer, the mono
// detection and the loudness control per build, each at N = 32 with
// the default parameter tree. "x_realtime": how many times faster than real
// time one block of 2N frames at 96 kHz (N / 48000 s) is processed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "chain/settings/monitoring_settings.h"
#include "chain/stages/loudness_control.h"
#include "chain/stages/mono_detect.h"
#include "chain/stages/stereo_enhancer.h"
#include "core/isa.h"
#include "dsp/agc_two_band.h"
#include "dsp/agc_wide.h"
#include "dsp/parametric_eq.h"
#include "dsp/tone_fx.h"
#include "params/param_tree.h"
#include "params/settings.h"

namespace brelvox {
namespace {

// Each benchmark takes a build index as its first argument, lets Prepare turn away builds this CPU
// cannot run, and looks up that build's kernel table. It then derives a settings record from
// parameters and makes a fresh processing state, all outside the timed loop. RunProgramme calls
// the kernel through a lambda that holds settings, state and meters by reference, so filters and
// detectors carry on from block to block as in continuous audio. CountRealTime turns the final
// iteration count into the reported speed.
constexpr int kN = 32;
// At 64 frames a block, 16 blocks give 1024 frames, about 10.7 ms at 96 kHz, before the input
// repeats.
constexpr int kProgrammeBlocks = 16;

// Callers must return at once on false: the run is then already marked as skipped, and calling the
// build's kernels could execute instructions this CPU lacks.
bool Prepare(benchmark::State& state, IsaBuild build) {
  if (!BuildRunsOnThisCpu(build)) {
    state.SkipWithError("this CPU cannot run the build");
    return false;
  }
  state.SetLabel(IsaBuildName(build));
  return true;
}

void CountRealTime(benchmark::State& state) {
  // kIsRate divides the audio seconds by the elapsed time, so this must run after the loop, when
  // the iteration count is final. One block is 32 / 48000 s, so 1,500,000 iterations in one second
  // give 1000.
  state.counters["x_realtime"] =
      benchmark::Counter(double(kN) / 48000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Blocks of programme-like noise at a few levels, cycled.
std::vector<StereoBlock<kN>> Programme() {
  std::vector<StereoBlock<kN>> blocks(kProgrammeBlocks);
  // The fixed seed gives every build and every stage identical input, which keeps their figures
  // comparable.
  uint32_t r = 12345;
  for (int b = 0; b < kProgrammeBlocks; ++b) {
    // Of each four blocks one is quiet, one medium and two loud, so level-dependent stages keep
    // meeting level changes instead of settling on one gain.
    const float level = b % 4 == 0 ? 0.01f : b % 4 == 1 ? 0.3f : 0.8f;
    for (float& v : blocks[b].s) {
      // The unsigned product wraps modulo 2^32, which the generator relies on.
      r = r * 1664525u + 1013904223u;
      // The top 24 bits fit a float exactly and scale to -0.5 up to just under 0.5, so level 0.8
      // peaks at about 0.4. Each sample has its own draw, which makes left and right differ.
      v = level * (float(r >> 8) / float(1 << 24) - 0.5f);
    }
  }
  return blocks;
}

// Runs step(out, in) on the programme blocks in turn.
template <class Step>
void RunProgramme(benchmark::State& state, Step&& step) {
  // Built before the loop so that generating noise is not timed.
  const std::vector<StereoBlock<kN>> in = Programme();
  StereoBlock<kN> out;
  int b = 0;
  for (auto _ : state) {
    step(out, in[b]);
    b = (b + 1) % kProgrammeBlocks;
    // Without this the compiler could treat the output as unused and drop work whose cost is being
    // measured.
    benchmark::DoNotOptimize(out);
  }
  CountRealTime(state);
}

void WideBandAgc(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kWideBandAgcKernels, build).For<kN>();
  const ParamTree tree;
  WideBandAgcSettingsRecord settings = WideBandAgcSettingsStart();
  WideBandAgcSettings(settings, tree.agcwide, tree.setup, true);
  WideBandAgcState agc = WideBandAgcStart();
  WideBandAgcMeters meters{};
  // A constant detector result stands in for a running detector, keeping its cost out of the
  // figure; 2 * kN matches the block's frame count.
  const MonoDetectorState mono{false, false, 2 * kN};
  RunProgramme(state,
               [&](StereoBlock<kN>& out, const StereoBlock<kN>& in) { k.block(out, in, agc, settings, mono, meters); });
}

void TwoBandAgc(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kTwoBandAgcKernels, build).For<kN>();
  const ParamTree tree;
  TwoBandAgcSettingsRecord settings = TwoBandAgcSettingsStart();
  TwoBandAgcSettings(settings, tree.agc, tree.setup, true);
  TwoBandAgcState agc = TwoBandAgcStart();
  TwoBandAgcMeters meters{};
  const MonoDetectorState mono{false, false, 2 * kN};
  InputStandbyState standby{};
  RunProgramme(state, [&](StereoBlock<kN>& out, const StereoBlock<kN>& in) {
    k.block(out, in, agc, settings, mono, standby, meters);
  });
}

void ToneFx(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kToneFxKernels, build).For<kN>();
  const ParamTree tree;
  ToneFxSettingsRecord settings = ToneFxSettingsStart();
  ToneFxSettings(settings, tree.tonefx, tree.setup, true, true);
  ToneFxState tone = ToneFxStart();
  ToneFxMeters meters{};
  RunProgramme(state,
               [&](StereoBlock<kN>& out, const StereoBlock<kN>& in) { k.block(out, in, tone, settings, meters); });
}

// The default tree leaves every band at 0 dB (a copy); the second run has
// all four bands active.
void ParametricEq(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kParametricEqKernels, build).For<kN>();
  ParamTree tree;
  // The gains must be in the tree before ParametricEqSettings reads it below; later changes would
  // not reach the settings record.
  if (state.range(1)) tree.parameq.eq_gain = {3, -2, 1, 4};
  ParametricEqSettingsRecord settings = ParametricEqSettingsStart();
  ParametricEqSettings(settings, tree.parameq, true);
  ParametricEqState eq{};
  RunProgramme(state, [&](StereoBlock<kN>& out, const StereoBlock<kN>& in) { k.block(out, in, eq, settings); });
}

// The stereo enhancer widening the programme (enh_width 50).
void StereoEnhancer(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kStereoEnhancerKernels, build).For<kN>();
  ParamTree tree;
  tree.stereofx.enh_width = 50;
  StereoEnhancerSettings settings{};
  ApplyStereoEnhancerSettings(settings, tree.stereofx, true);
  StereoEnhancerState enhancer;
  StereoEnhancerReport report{};
  RunProgramme(state,
               [&](StereoBlock<kN>& out, const StereoBlock<kN>& in) { k.process(out, enhancer, in, settings, report); });
}

// Mono detection with the default settings on the (stereo) programme.
void MonoDetect(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kMonoDetectKernels, build).For<kN>();
  chain::MonoDetectSettings settings{};
  // Here the source parameters come first and the record to fill second, the reverse of the AGC
  // and tone calls.
  chain::ApplyMonoDetectSettings(MonoDetectSettings{}, settings);
  chain::MonoDetectState detector{};
  MonoDetectReport report{};
  RunProgramme(state,
               [&](StereoBlock<kN>& out, const StereoBlock<kN>& in) { k.process(out, detector, in, settings, report); });
}

// Loudness control measuring and controlling (r128 on), de-emphasis on.
void LoudnessControl(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kLoudnessControlKernels, build).For<kN>();
  R128Settings r128;
  r128.on = true;
  chain::LoudnessSettings loudness{};
  // Settings pass through two steps: parameters into loudness, then loudness into the record the
  // kernel takes. r128.on must therefore be set before this call.
  chain::ApplyLoudnessSettings(R128Params{}, r128, GainSettings{}, 2, GeneralSettings{}, loudness);
  chain::LoudnessControlSettings settings = chain::LoudnessControlSettingsStart();
  chain::LoudnessControlFrom(loudness, settings);
  chain::LoudnessControlState control;
  LoudnessGainReport report;
  auto meters = std::make_unique<chain::LoudnessControlMeters>();
  // Sets up control, report and meters together, so it has to precede the first processed block.
  chain::LoudnessControlStart(control, report, *meters);
  const GateMask gate{};
  RunProgramme(state, [&](StereoBlock<kN>& out, const StereoBlock<kN>& in) {
    k.process(out, control, in, settings, report, *meters, gate, false, true);
  });
}

// DenseRange includes its upper end, hence the - 1.
BENCHMARK(TwoBandAgc)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(StereoEnhancer)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(MonoDetect)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(LoudnessControl)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(ToneFx)->DenseRange(0, kIsaBuildCount - 1);
// Runs each build twice, with flat and with active bands, the second argument being range(1).
BENCHMARK(ParametricEq)->ArgsProduct({benchmark::CreateDenseRange(0, kIsaBuildCount - 1, 1), {0, 1}});
BENCHMARK(WideBandAgc)->DenseRange(0, kIsaBuildCount - 1);

}  // namespace
}  // namespace brelvox
