// The band stages' kernels give the same bytes in every build, for every
// chunk size.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/band_expander.h"
#include "dsp/band_meter.h"
#include "dsp/band_processing.h"
#include "dsp/band_split.h"
#include "tests/support/log_capture.h"
#include "tests/dsp/dsp_test_util.h"

namespace brelvox {
namespace {

using test::AppendBytes;
using test::Bytes;

constexpr int kBlocks = 12;

// Random band blocks, the magnitude changing from block to block.
template <int N>
std::vector<BandBlock<N>> RandomBandBlocks(uint32_t seed, float low = -1.0f, float high = 1.0f) {
  const std::vector<float> x = test::RandomFloats(size_t(kBlocks) * BandBlock<N>::kValues, seed, low, high);
  std::vector<BandBlock<N>> blocks(kBlocks);
  for (int b = 0; b < kBlocks; ++b)
    for (int i = 0; i < BandBlock<N>::kValues; ++i)
      blocks[b].s[i] = x[size_t(b) * BandBlock<N>::kValues + i] * (b % 3 == 1 ? 0.1f : 1.0f);
  return blocks;
}

template <int N>
Bytes RunBandMeters(IsaBuild build) {
  const BandMeterKernels<N>& k = BRELVOX_ISA_TABLE(kBandMeterKernels, build).template For<N>();
  BandPeakMeterState peak{};
  BandTroughMeterState trough = UnityTroughMeterState();
  BandBalanceState balance{};
  Bytes bytes;
  int i = 0;
  for (const BandBlock<N>& block : RandomBandBlocks<N>(100 + N)) {
    BandMeterRecord record;
    BandAnalysisTable table{};
    k.bandPeakHoldMeter(block, peak, record);
    AppendBytes(bytes, record);
    k.minHoldBandMeter(block, trough, record);
    AppendBytes(bytes, record);
    k.computeBandMetersDb(block, balance, 0.01f, i % 2 == 0, i == 5, table);
    AppendBytes(bytes, table);
    ++i;
  }
  AppendBytes(bytes, peak);
  AppendBytes(bytes, trough);
  AppendBytes(bytes, balance);
  return bytes;
}

// Expander runs: two settings (plain; linked with mid/side), random bands
// whose level jumps between blocks, and the power curve on its own.
template <int N>
Bytes RunBandExpander(IsaBuild build) {
  const BandExpanderKernels<N>& k = BRELVOX_ISA_TABLE(kBandExpanderKernels, build).template For<N>();
  Bytes bytes;
  for (int variant = 0; variant < 2; ++variant) {
    BandexpParams p;
    p.stereo_link = variant == 1;
    p.matrix_on = variant == 1;
    SetupParams setup;
    setup.preset_mode = kPresetModeVd3;
    setup.band_matricing = false;
    BandExpanderEntry entry;
    ApplyBandExpanderSettings(entry, p, setup, true);
    BandExpanderState state = MakeBandExpanderState();
    BandExpanderMeters meters;
    for (const BandBlock<N>& block : RandomBandBlocks<N>(200 + N + variant)) {
      BandBlock<N> out;
      k.bandExpanderStage(out, block, state, entry, meters);
      AppendBytes(bytes, out);
      AppendBytes(bytes, meters);
    }
    AppendBytes(bytes, state);
  }
  LookaheadCurveTable curve;
  float exponents[12];
  for (int l = 0; l < 12; ++l) exponents[l] = 0.1f * float(l) - 0.3f;
  LookaheadCurveTables(curve, exponents);
  for (const BandBlock<N>& block : RandomBandBlocks<N>(300 + N, 0.0f, 40.0f)) {
    BandBlock<N> gains;
    k.bandPowerCurve(gains, block, curve);
    AppendBytes(bytes, gains);
  }
  return bytes;
}

// Bursts that start and end at a different block on each lane, so that in
// one frame some lanes' gains rise while others fall.
template <int N>
std::vector<BandBlock<N>> StaggeredBursts(uint32_t seed) {
  std::vector<BandBlock<N>> blocks = RandomBandBlocks<N>(seed, -1.0f, 1.0f);
  for (int b = 0; b < kBlocks; ++b)
    for (int i = 0; i < BandBlock<N>::kValues; ++i) blocks[b].s[i] *= (b + i % 12) % 4 == 0 ? 0.8f : 0.01f;
  return blocks;
}

// Band processing with fidelity, gate, voice mode changing mid-block and
// both detectors; the third run has staggered bursts and a sustain of its
// own per band.
template <int N>
Bytes RunBandProcessing(IsaBuild build) {
  const BandProcessKernels<N>& k = BRELVOX_ISA_TABLE(kBandProcessKernels, build).template For<N>();
  const BandMeterKernels<N>& meters = BRELVOX_ISA_TABLE(kBandMeterKernels, build).template For<N>();
  Bytes bytes;
  for (int variant = 0; variant < 3; ++variant) {
    BandprocessParams p;
    p.peak_mode = variant == 1;
    p.sustain = variant == 2 ? Doubles<6>{1, 3, 8, 20, 60, 200} : EachDouble<6>(20);
    p.releasesustain = EachDouble<6>(30);
    p.brelvox = EachDouble<6>(0.5);
    p.voiceattack_on = true;
    p.voiceattack = EachDouble<6>(900);
    p.voicethres = EachDouble<6>(-4);
    SetupParams setup;
    setup.preset_mode = variant == 1 ? kPresetModeVd5 : kPresetModeVd2;
    setup.smoothband_on = true;
    setup.changespeed = 0.3;
    BandProcessRecord settings;
    ApplyBandStageSettings(settings, p, setup, true);
    BandProcessState state = MakeBandProcessState();
    BandBalanceState balance{};
    BandProcessMeters record;
    int b = 0;
    const std::vector<BandBlock<N>> blocks =
        variant == 2 ? StaggeredBursts<N>(450 + N) : RandomBandBlocks<N>(400 + N + variant, -0.05f, 0.05f);
    for (const BandBlock<N>& block : blocks) {
      BandAnalysisTable table{};
      meters.computeBandMetersDb(block, balance, 0.001f, true, false, table);
      const MonoDetectorState mono{b >= 4, b >= 5, b == 4 ? N / 3 : 2 * N};
      BandBlock<N> out;
      k.bandStageProcessB(out, block, state, settings, record, table, mono);
      AppendBytes(bytes, out);
      AppendBytes(bytes, record);
      ++b;
    }
    AppendBytes(bytes, state);
  }
  return bytes;
}

// Both split trees on random stereo blocks with a NaN block, the six-band
// one as the stage runs it (plain, mid and side, disabled).
template <int N>
Bytes RunBandSplit(IsaBuild build) {
  const BandSplitKernels<N>& k = BRELVOX_ISA_TABLE(kBandSplitKernels, build).template For<N>();
  const std::vector<float> x = test::RandomFloats(size_t(kBlocks) * 4 * N, 500 + N);
  SixBandStageCoeffs six = MakeSixBandStageCoeffs();
  BandprocessParams p;
  p.freq = {90, 300, 1200, 4000, 11000};
  SetupParams setup;
  BandSplitCoeffs3 three = MakeBandSplitCoeffs3();
  DesignThreeBandSplit(three, true, false, {150, 5000});
  BandSplitState6 state6{};
  BandSplitState3 state3{};
  Bytes bytes;
  for (int b = 0; b < kBlocks; ++b) {
    setup.band_matricing = b % 4 == 1;
    DesignStageFilters(six, BandexpParams{}, p, setup, b != 9);
    StereoBlock<N> in = test::BlockAt<StereoBlock<N>>(x, b);
    if (b == 5) in.s[3] = NAN;
    BandBlock<N> out6;
    BandBlock<N, 3> out3;
    k.splitStageBands(in, state6, six.split, out6);
    k.splitThreeBands(in, state3, three, out3);
    AppendBytes(bytes, out6);
    AppendBytes(bytes, out3);
  }
  AppendBytes(bytes, state6);
  AppendBytes(bytes, state3);
  return bytes;
}

class BandCrossBuild : public test::CrossBuildTest {};

TEST_P(BandCrossBuild, BandMeters) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBandMeters<N>); });
}

TEST_P(BandCrossBuild, BandSplit) {
  test::LogCapture capture;  // the NaN block logs
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBandSplit<N>); });
}

TEST_P(BandCrossBuild, BandExpander) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBandExpander<N>); });
}

TEST_P(BandCrossBuild, BandProcessing) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBandProcessing<N>); });
}

BRELVOX_CROSS_BUILD_SUITE(BandCrossBuild);

}  // namespace
}  // namespace brelvox
