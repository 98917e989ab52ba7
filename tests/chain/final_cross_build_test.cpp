// The stages of the final section give the same bytes in every build, for
// every chunk size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/chain/final_section_util.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/dsp/lookahead_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

using test::AppendBytes;
using test::Bytes;

// Loud noise with level changes, so the clippers and limiters work and rest.
std::vector<float> Programme(size_t values, uint32_t seed, float peak) {
  std::vector<float> x = test::RandomFloats(values, seed, -peak, peak);
  // The factor steps through 0, 0.4, 0.8 and 1.2, so with a peak of 2 the bounds are 0, 0.8, 1.6
  // and 2.4. 1999 is odd and a block holds 4 * N values, so the steps land inside blocks at
  // shifting positions.
  for (size_t i = 0; i < x.size(); ++i) x[i] *= float((i / 1999) % 4) * 0.4f;
  return x;
}

template <int N>
Bytes RunBassClipper(IsaBuild build) {
  test::ScopedFlushDenormals ftz;
  const auto& k = BRELVOX_ISA_TABLE(kBassClipperKernels, build).template For<N>();
  BassClipperState state;
  BassClipperSettings settings = BassClipperSettingsStart();
  BassclipParams p;
  p.drive = 6;
  // One block is 2 * N stereo frames: N = 32 gives 300 blocks, N = 256 gives 37 because the half
  // block left over is dropped.
  const int blocks = 19200 / (2 * N);
  const std::vector<float> x = Programme(size_t(blocks) * 4 * N, 90 + N, 2.0f);
  Bytes bytes;
  for (int b = 0; b < blocks; ++b) {
    p.highorder = b >= blocks / 2;
    // Off for single blocks (5, 22, 39, ...), so the state has to cross off and on again in both
    // the low-order and the high-order half.
    p.on = b % 17 != 5;
    ApplyBassClipSettings(settings, p, true, true);
    StereoBlock<N> in, out;
    std::memcpy(in.s, x.data() + size_t(b) * 4 * N, sizeof in.s);
    BassClipperReport report;
    k.process(out, state, in, settings, report);
    AppendBytes(bytes, out);
    AppendBytes(bytes, report);
  }
  return bytes;
}

// The whole final section in both clip modes and all three HF limiter kinds.
template <int N>
Bytes RunFinalSection(IsaBuild build) {
  test::ScopedFlushDenormals ftz;
  auto f = test::NewFinalSection<N>();
  f->tree.limiter.drive_in = 14;
  f->tree.setup.hp_out_on = true;
  // Nothing here runs a mono detector, so its report is written by hand; driveless_on with -2 then
  // gives the stage a mono target of -2 dB instead of unity.
  f->mono = {1, 0, N};
  f->tree.limiter.driveless_on = true;
  f->tree.limiter.driveless = -2;
  f->ApplyAll();
  const int blocks = 38400 / (2 * N);
  const std::vector<float> x = Programme(size_t(blocks) * 4 * N, 100 + N, 1.5f);
  Bytes bytes;
  for (int b = 0; b < blocks; ++b) {
    // Six equal phases on one continuous state; N = 32 has 600 blocks, 100 for each. Phases 0 and
    // 1 run the two High Power modes, 2 to 4 Low Power with the Hilbert, look-ahead and clipper
    // kinds, 5 Low Power with the fade.
    const int phase = 6 * b / blocks;
    f->tree.clipper_hp.mode = phase == 1 ? kHighPowerVandrelle2 : kHighPowerKalmeric;
    f->tree.limiter.clippermode = phase >= 2 ? kClipperModeLowPower : kClipperModeHighPower;
    f->tree.hflimiter.kind = phase == 3 ? kHflimLookahead : phase == 4 ? kHflimClipper : kHflimHilbert;
    f->fade.mode = phase == 5 ? 1 : 0;
    for (int i = 0; i < 2 * N; ++i) f->fade.weights[i] = float(i) / float(2 * N);
    f->loudness.gainLinear = 0.8f;
    f->ApplyChanged();
    StereoBlock<N> in, back;
    StereoBlock192<N> out;
    std::memcpy(in.s, x.data() + size_t(b) * 4 * N, sizeof in.s);
    f->Process(out, in, build);
    // Downsampling reads the block that process has just written and uses the same state, so it
    // follows process once per block.
    BRELVOX_ISA_TABLE(kLimiterStageKernels, build).template For<N>().downsample(back, f->state, out, f->settings);
    AppendBytes(bytes, out);
    AppendBytes(bytes, back);
    // The reports are compared too, so a build that differs only in its metering still fails.
    AppendBytes(bytes, f->report);
    AppendBytes(bytes, f->highPowerReport);
    AppendBytes(bytes, f->lowPowerReport);
    AppendBytes(bytes, f->bassReport);
  }
  return bytes;
}

class FinalSectionCrossBuild : public test::CrossBuildTest {};

TEST_P(FinalSectionCrossBuild, BassClipper) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBassClipper<N>); });
}

TEST_P(FinalSectionCrossBuild, LimiterWithBothClipPaths) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunFinalSection<N>); });
}

BRELVOX_CROSS_BUILD_SUITE(FinalSectionCrossBuild);

}  // namespace
}  // namespace brelvox
