// Speed of the guarded IIR cascades and the two-times resamplers per build.
// "x_realtime": how many times faster than real time the work of one chunk
// runs (one chunk of N frames at 48 kHz lasts N / 48000 s).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_util.h"
#include "chain/settings/drive_bass_settings.h"
#include "chain/stages/bass_clipper.h"
#include "core/isa.h"
#include "dsp/fir_design.h"
#include "dsp/iir.h"
#include "dsp/loudness.h"
#include "dsp/resample.h"

namespace brelvox {
namespace {

using bench::CountRealTime;
using bench::Prepare;

// Fills all 4 * N floats with a repeatable pattern between -0.5 and 0.5, so runs of different
// builds filter the same input. 37 and 101 share no factor, so 101 different values pass before
// the pattern repeats: i = 0 gives -0.5, i = 1 gives (37 - 50) / 50 * 0.5 = -0.13.
template <int N>
StereoBlock<N> TestBlock() {
  StereoBlock<N> block;
  for (int i = 0; i < 4 * N; ++i) block.s[i] = 0.5f * float((i * 37) % 101 - 50) / 50.0f;
  return block;
}

// A stable low-pass section (Butterworth, 1 kHz at 96 kHz).
BiquadPairCoeffs LowPassSection() {
  // Both channels get the same five values. The first three are the feedforward terms in the ratio
  // 1:2:1, the last two the feedback of the second and then the first delay, signed for adding.
  // Gain at DC is 0.0040908 / (1 + 0.9116 - 1.9075), about 1, so stacking up to eight sections
  // does not blow up the level.
  BiquadPairCoeffs c;
  const double k[5] = {0.0010227, 0.0020454, 0.0010227, -0.9116, 1.9075};
  for (int s = 0; s < 5; ++s) c.c[s][0] = c.c[s][1] = k[s];
  return c;
}

// Sections picks the kernel at compile time. The filter state is kept from one iteration to the
// next while the input block repeats, so the loop times a running filter and not its start from
// zero.
template <int N, int Sections>
void GuardedCascade(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  // Leave before any kernel of the build is called: its instructions may not exist on this CPU,
  // and a call would end the whole benchmark program.
  if (!Prepare(state, build)) return;
  const IirKernels<N>& kernels = BRELVOX_ISA_TABLE(kIirKernels, build).template For<N>();
  BiquadCascadeCoeffs<Sections> coeffs;
  for (BiquadPairCoeffs& section : coeffs.sections) section = LowPassSection();
  BiquadCascadeState<Sections> filter{};
  const StereoBlock<N> in = TestBlock<N>();
  StereoBlock<N> out;
  for (auto _ : state) {
    // The branches must be "if constexpr": the type of filter depends on Sections, so a branch for
    // another count need not compile. Any count other than 2, 4 or 6 lands in the last one.
    if constexpr (Sections == 2) kernels.guardedStereoCascade(out, in, filter, coeffs.sections);
    else if constexpr (Sections == 4) kernels.guardedStereoCascadeEq(out, in, filter, coeffs.sections);
    else if constexpr (Sections == 6) kernels.guardedCascade7(out, in, filter, coeffs);
    else kernels.guardedCascade9(out, in, filter, coeffs);
    benchmark::DoNotOptimize(out);
  }
  // Has to come after the loop, as it reads the number of iterations done. With N = 32 an
  // iteration holds 0.667 ms of audio, so one that takes 1 us counts as about 667.
  CountRealTime<N>(state);
}

template <int N>
void LoudnessCascade(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const IirKernels<N>& kernels = BRELVOX_ISA_TABLE(kIirKernels, build).template For<N>();
  LoudnessFrontEnd frontEnd;
  // Set up outside the timed loop. From the front end the kernel takes just the single-precision
  // weighting sections, which go with the two-section float state below.
  InitFirStage48(frontEnd);
  BiquadCascadeStateFloat<2> filter{};
  const StereoBlock<N> in = TestBlock<N>();
  StereoBlock<N> out;
  for (auto _ : state) {
    kernels.guardedCascade4(out, in, filter, frontEnd.kWeightingFloat);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<N>(state);
}

// The guarded one-pole section, with a treble boost.
template <int N>
void GuardedOnePole(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const IirKernels<N>& kernels = BRELVOX_ISA_TABLE(kIirKernels, build).template For<N>();
  // Read as two feedforward terms and an added feedback term, these give a gain of 4.1 / 1.81,
  // about 2.3, at DC and 2.7 / 0.19, about 14, at the top of the band.
  const OnePolePairCoeffs coeffs{{3.4f, 3.4f}, {0.7f, 0.7f}, {-0.81f, -0.81f}, 1};
  OnePolePairState filter{};
  const StereoBlock<N> in = TestBlock<N>();
  StereoBlock<N> out;
  for (auto _ : state) {
    kernels.guardedOnePole(out, in, filter, coeffs);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<N>(state);
}

// The bass clipper in its normal order, the bass driven past full scale.
template <int N>
void BassClipper(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const BassClipperKernels<N>& kernels = BRELVOX_ISA_TABLE(kBassClipperKernels, build).template For<N>();
  BassClipperSettings settings = BassClipperSettingsStart();
  BassclipParams params;
  params.threshold = 0;
  params.highorder = false;
  ApplyBassClipSettings(settings, params, true, true);
  // Set after ApplyBassClipSettings, so that nothing written there can replace it. The test block
  // peaks at 0.5, which a gain of 3 takes to 1.5.
  settings.driveGain = 3.0f;
  BassClipperState clipper;
  BassClipperReport report;
  const StereoBlock<N> in = TestBlock<N>();
  StereoBlock<N> out;
  for (auto _ : state) {
    kernels.process(out, clipper, in, settings, report);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<N>(state);
}

// The chain's per-chunk pair: up before the body, down after it.
template <int N>
void ResampleUpDown(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const ResampleKernels<N>& kernels = BRELVOX_ISA_TABLE(kResampleKernels, build).template For<N>();
  UpsamplerCoeffTable up;
  DownsamplerCoeffTable down;
  InitSineTable160(up, kResamplerCutoff);
  InitSineTable128(down, kResamplerCutoff);
  UpsamplerState upState{};
  DownsamplerState downState{};
  StereoChunk<N> chunk;
  // N stereo frames, interleaved, between -0.5 and 0.44. The upsampler turns them into the 2N
  // frames of body.
  for (int i = 0; i < 2 * N; ++i) chunk.s[i] = float(i % 17) / 17.0f - 0.5f;
  StereoBlock<N> body;
  StereoChunk<N> out;
  for (auto _ : state) {
    // The order matters: the downsampler reads the body just written. The figure is the cost of
    // both directions together, each with its own history carried over between chunks.
    kernels.upsample2x(body, chunk, upState, up);
    kernels.downsample2x(out, body, downState, down);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<N>(state);
}

// The range includes its end, hence the - 1. Each build is registered, and those this CPU cannot
// run show up as skipped instead of missing.
BENCHMARK(GuardedCascade<32, 2>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(GuardedCascade<32, 4>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(GuardedCascade<32, 6>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(GuardedCascade<32, 8>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(LoudnessCascade<32>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(GuardedOnePole<32>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(BassClipper<32>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(BassClipper<64>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(ResampleUpDown<32>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(ResampleUpDown<256>)->DenseRange(0, kIsaBuildCount - 1);

}  // namespace
}  // namespace brelvox
