// The Hilbert clipper, block delay, multirate and band limiter kernels give
// the same bytes in every build, for every chunk size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dsp/band_limiter_meters.h"
#include "dsp/block_delay.h"
#include "dsp/hilbert_band_limiter.h"
#include "dsp/hilbert_clipper.h"
#include "dsp/multirate.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/dsp/dsp_test_util.h"
#include "params/param_tree.h"

namespace brelvox {
namespace {

using test::AppendBytes;
using test::Bytes;

// Each Run function below drives one group of kernels from the given build and returns their
// outputs as one byte string, so a single differing bit is enough to tell two builds apart.
class HilbertCrossBuild : public test::CrossBuildTest {};

// Loud noise with level steps, so every envelope gain moves.
std::vector<float> Programme(size_t values, uint32_t seed) {
  std::vector<float> x = test::RandomFloats(values, seed, -3.0f, 3.0f);
  // The factor steps through 0, 0.4, 0.8 and 1.2 every 1531 values, so values 0 to 1530 are zeros
  // (negative noise gives -0.0, whose bytes differ from +0.0) and value 1531 starts at 0.4. As
  // 1531 is odd, successive steps fall on alternating channels of interleaved stereo.
  for (size_t i = 0; i < x.size(); ++i) x[i] *= float((i / 1531) % 4) * 0.4f;
  return x;
}

// All kernels read the same input but keep a history of their own, so a mismatch in one does not
// leak into the next. The histories live outside the block loop because each block continues the
// one before it.
template <int N>
Bytes RunClipper(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const HilbertClipperKernels<N>& k = BRELVOX_ISA_TABLE(kHilbertClipperKernels, build).template For<N>();
  HilbertBandCoefficients band;
  // band comes from the design code at run time, while fixed takes its Hilbert taps from the
  // stored table. The spectra are computed from fixed, so it has to be assigned before them.
  HilbertDesignAndCheck(band, kHilbertSincPower, 2.0, ClipperLowpassTable(ClipperLowpass::k7800Hz));
  FixedHilbertBandCoefficients fixed;
  HilbertCoefficientsAssign(fixed, StoredFixedHilbertTable(), ClipperLowpassTable(ClipperLowpass::k1300Hz));
  auto spectra = std::make_unique<FixedHilbertBandSpectra>();
  HilbertSpectraAssign(*spectra, fixed.hilbert, fixed.lowpass);
  auto hilbertSpectra = std::make_unique<Fir501Spectra>();
  SetFirPartSpectra(*hilbertSpectra, fixed.hilbert.taps);
  auto combined = std::make_unique<FixedHilbertLowpassState>();
  *combined = {};
  auto a = NewHilbertEnvelopeState<HilbertEnvelopeState>();
  auto b = NewHilbertEnvelopeState<FixedHilbertEnvelopeState>();
  auto c = NewHilbertEnvelopeState<FixedHilbertEnvelopeLpState>();
  auto h1001 = std::make_unique<HilbertFir1001History>();
  auto h501 = std::make_unique<Fir501History>();
  Fir203History h203{};
  DelayLine101State line{};
  auto p501 = std::make_unique<Fir501State>();
  Fir203State p203{};
  Fir203Table t203;
  *p501 = {};
  Fir203TableAssign(t203, ClipperLowpassTable(ClipperLowpass::kOutput16kHz));
  *h1001 = {};
  *h501 = {};
  constexpr int kFloats = 4 * N;
  // A block is 4 * N floats, or 2 * N stereo frames, so a run covers about 3000 frames whatever
  // the chunk size: N = 16 gives 93 blocks and 5952 floats, enough to pass through all four levels
  // of Programme.
  const int blocks = 3000 / (2 * N);
  const std::vector<float> x = Programme(size_t(blocks) * kFloats, 70 + N);
  Bytes bytes;
  for (int i = 0; i < blocks; ++i) {
    const float* in = x.data() + size_t(i) * kFloats;
    float one[kFloats], two[2 * kFloats], meter[4];
    k.fir203Stereo(one, in, h203, t203.coefficients);
    AppendBytes(bytes, one);
    k.fir501Stereo(one, in, *h501, fixed.hilbert);
    AppendBytes(bytes, one);
    k.fir203Partitioned(one, in, p203, t203.spectra);
    AppendBytes(bytes, one);
    k.fir501Partitioned(one, in, *p501, *hilbertSpectra);
    AppendBytes(bytes, one);
    k.fixedHilbertLowpass(one, in, *combined, *spectra);
    AppendBytes(bytes, one);
    k.hilbertFir1001Stereo(one, in, *h1001, band.hilbert);
    AppendBytes(bytes, one);
    k.delayLine101(one, in, line);
    AppendBytes(bytes, one);
    k.hilbertEnvelopeBlock(two, in, *a, band, meter);
    AppendBytes(bytes, two);
    AppendBytes(bytes, meter);
    k.hilbertEnvelopeStepA(two, in, *b, *hilbertSpectra, meter);
    AppendBytes(bytes, two);
    AppendBytes(bytes, meter);
    k.hilbertEnvelopeStepB(two, in, *c, *spectra, meter);
    AppendBytes(bytes, two);
    AppendBytes(bytes, meter);
  }
  return bytes;
}

template <int N>
Bytes RunBlockDelay(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const BlockDelayKernels<N>& k = BRELVOX_ISA_TABLE(kBlockDelayKernels, build).template For<N>();
  constexpr int kBlock = 4 * N;
  auto ring = std::make_unique<DelayRing798<N>>();
  *ring = {};
  auto line542 = std::make_unique<DelayLine542<N>>();
  *line542 = {};
  DelayLine6<N> line6{};
  FirHistory252 fir{};
  Interpolate4State up{};
  Decimate4State down{};
  HilbertFir185State hilbert{};
  DelayLine108Stereo line108{};
  // The meter starts from its idle record, not from zeros, and its final state is appended after
  // the loop so that a difference which never reached a record still shows.
  OverLevelMeterState meter = kOverLevelMeterIdle;
  HilbertFirTaps185 taps;
  taps.SetHilbertCoefficients185(kHilbertSincPower, 2.0);
  const std::vector<float> c253 = test::RandomFloats(253, 5);
  Interpolate4Coefficients c36;
  Decimate4Coefficients c33;
  // The 69 random values are split without overlap: 0 to 35 become the interpolator taps and 36 to
  // 68 the decimator taps.
  const std::vector<float> r = test::RandomFloats(36 + 33, 6);
  std::copy(r.begin(), r.begin() + 36, c36.c);
  std::copy(r.begin() + 36, r.end(), c33.c);
  const int blocks = 12;
  const std::vector<float> x = Programme(size_t(blocks) * 2 * kBlock, 80 + N);
  Bytes bytes;
  for (int i = 0; i < blocks; ++i) {
    const float* stereo = x.data() + size_t(i) * 2 * kBlock;
    float mono[kBlock], out[kBlock], wide[4 * kBlock], pair[2 * kBlock], record[4];
    for (int n = 0; n < kBlock; ++n) mono[n] = stereo[2 * n];
    k.delayRing798Write(mono, *ring);
    // One write serves four reads, so it has to come first for the block to be in the ring. 134
    // and 670 are not multiples of 4, so they never amount to whole blocks of 4 * N samples.
    for (int d : {0, 134, 268, 670}) {
      k.delayRing798Read(out, *ring, d);
      AppendBytes(bytes, out);
    }
    k.shiftHistory128(out, mono, *line542);
    AppendBytes(bytes, out);
    k.shiftHistoryBlock32(out, mono, line6);
    AppendBytes(bytes, out);
    k.firConvolveHistory252(out, mono, fir, c253.data());
    AppendBytes(bytes, out);
    k.interpolate4Fir36(wide, mono, up, c36);
    AppendBytes(bytes, wide);
    // The decimator reads the interpolator's output, so a difference in the interpolator can show
    // up here too.
    k.decimate4Fir33(out, wide, down, c33);
    AppendBytes(bytes, out);
    k.hilbertFir185Stereo128(pair, stereo, hilbert, taps);
    AppendBytes(bytes, pair);
    k.delayLine108Stereo128(pair, stereo, line108);
    AppendBytes(bytes, pair);
    k.meterBallisticsQuad(stereo, meter, record);
    AppendBytes(bytes, record);
  }
  AppendBytes(bytes, meter);
  return bytes;
}

template <int N>
Bytes RunMultirate(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const MultirateKernels<N>& k = BRELVOX_ISA_TABLE(kMultirateKernels, build).template For<N>();
  // One array is cut into four consecutive coefficient sets; the trailing 400 values have to hold
  // both sets for the factor 4, of which kDecimate4Taps belong to the first.
  const std::vector<float> c = test::RandomFloats(kDecimate16Taps + kInterpolate16Table + 400, 7);
  const float* c513 = c.data();
  const float* c528 = c513 + kDecimate16Taps;
  const float* c129 = c528 + kInterpolate16Table;
  const float* c132 = c129 + kDecimate4Taps;
  Decimate16Taps taps16{};
  std::memcpy(taps16.c, c513, sizeof taps16.c);
  PrepareDecimate16Taps(taps16);
  Decimate16State d16{};
  Decimate4RateState d4{};
  InterpolateState u16{}, u4{};
  constexpr int kFloats = 4 * N;
  const int blocks = 2400 / (2 * N);
  const std::vector<float> x = Programme(size_t(blocks) * kFloats, 90 + N);
  Bytes bytes;
  for (int i = 0; i < blocks; ++i) {
    const float* in = x.data() + size_t(i) * kFloats;
    // kFloats / 16 is N / 4, so N has to be a multiple of 4 for the sizes to come out whole: N =
    // 16 gives 4 floats in low, 16 in mid and 64 in out.
    float low[kFloats / 16], mid[kFloats / 4], out[kFloats];
    k.decimateFir16(low, in, d16, taps16);
    k.decimateFir4(mid, in, d4, c129);
    AppendBytes(bytes, low);
    AppendBytes(bytes, mid);
    k.interpolateFir16(out, low, u16, c528);
    AppendBytes(bytes, out);
    k.interpolateFir4(out, mid, u4, c132);
    AppendBytes(bytes, out);
  }
  return bytes;
}

template <int N>
Bytes RunBandLimiterMeters(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const BandLimiterMeterKernels<N>& k = BRELVOX_ISA_TABLE(kBandLimiterMeterKernels, build).template For<N>();
  BandLimiterPeakState peaks{};
  // The two level meter calls below differ only in one flag and in their state; sharing one state
  // would let the first call's history alter the second.
  BandLimiterBalanceState free{}, linked{};
  const BandBalanceSettings settings = MakeBandBalanceSettings(0.02);
  const int blocks = 3000 / (2 * N);
  const std::vector<float> x = Programme(size_t(blocks) * 12 * N, 100 + N);
  Bytes bytes;
  for (int i = 0; i < blocks; ++i) {
    BandLimiterBlock<N> block{};
    // Blocks after the middle keep the zeros of block{}, so the meters are also compared after the
    // signal stops. With N = 16 there are 93 blocks: 0 to 46 carry the programme and 47 to 92 are
    // silent.
    if (i <= blocks / 2) std::copy(x.begin() + size_t(i) * 12 * N, x.begin() + size_t(i + 1) * 12 * N, block.s);
    BandPeakMeterRecord record;
    float p[6], out[6];
    k.bandBlockPeak(block, p);
    k.meterBallisticsPeakB6(block, peaks, record);
    k.computeLevelMetersDb(block, free, settings, out, false, false);
    AppendBytes(bytes, p);
    AppendBytes(bytes, record);
    AppendBytes(bytes, out);
    k.computeLevelMetersDb(block, linked, settings, out, true, false);
    AppendBytes(bytes, out);
  }
  return bytes;
}

TEST_P(HilbertCrossBuild, BandLimiterMeters) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBandLimiterMeters<N>); });
}

template <int N>
Bytes RunBandLimiter(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const HilbertBandLimiterKernels<N>& k = BRELVOX_ISA_TABLE(kHilbertBandLimiterKernels, build).template For<N>();
  auto design = std::make_unique<HilbertBandLimiterDesign>();
  DesignHilbertBandLimiter(*design);
  auto state = std::make_unique<HilbertBandLimiterState>();
  InitHilbertBandLimiterState(*state);
  BandlimParams p;
  p.mix = {2, -1, 0};
  HilbertBandLimiterSettings s;
  HilbertBandLimiterSettingsFrom(p, true, s);
  BandLimiterAnalysisTable table{};
  constexpr int kValues = 12 * N;
  const int blocks = 4800 / (2 * N);
  const std::vector<float> x = Programme(size_t(blocks) * kValues, 110 + N);
  Bytes bytes;
  for (int i = 0; i < blocks; ++i) {
    BandLimiterBlock<N> in, out;
    std::copy(x.begin() + size_t(i) * kValues, x.begin() + size_t(i + 1) * kValues, in.s);
    // Segments of the balance read-out, then none, then a stage switched off.
    table.count = i % 3;
    for (int seg = 0; seg < 2; ++seg) {
      table.start[seg] = seg * N;
      for (int l = 0; l < 6; ++l) table.values[seg][l] = float((i + l + seg) % 9) - 4.0f;
    }
    for (int l = 0; l < 6; ++l) table.final[l] = float(l) - 2.5f;
    // One block in fifty is disabled while the state carries on, so the switch back on is compared
    // as well. With N = 16 these are blocks 49, 99 and 149 of 150.
    s.enabled = i % 50 != 49;
    // The drive changes while the state keeps its history, so the transition between settings is
    // part of the result.
    if (i == blocks / 2) {
      p.drive = {6, 9, 3};
      HilbertBandLimiterSettingsFrom(p, true, s);
    }
    HilbertBandLimiterMeters meters;
    k.process(out, in, *state, s, *design, table, meters);
    AppendBytes(bytes, out);
    AppendBytes(bytes, meters);
    // ramp is rebuilt for each block, so the kernel meets the same three starts every time: a NaN,
    // a rise from 0.5 to 1 and a fall from 2 to 1.5. It writes into out, which is why the
    // limiter's result is appended first.
    float ramp[3] = {NAN, 0.5f, 2.0f};
    const float target[3] = {1.0f, 1.0f, 1.5f};
    k.hilbertStageGainRamp(out.s, in.s, ramp, target);
    AppendBytes(bytes, out);
  }
  return bytes;
}

TEST_P(HilbertCrossBuild, BandLimiter) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBandLimiter<N>); });
}

TEST_P(HilbertCrossBuild, MultirateKernels) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunMultirate<N>); });
}

TEST_P(HilbertCrossBuild, ClipperKernels) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunClipper<N>); });
}

TEST_P(HilbertCrossBuild, BlockDelayKernels) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBlockDelay<N>); });
}

BRELVOX_CROSS_BUILD_SUITE(HilbertCrossBuild);

}  // namespace
}  // namespace brelvox
