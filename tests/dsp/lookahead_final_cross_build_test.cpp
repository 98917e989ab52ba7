// The lookahead limiters and the kernels of the 192 kHz final section give
// the same bytes in every build, for every chunk size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dsp/drive_optimiser.h"
#include "dsp/final_clipper.h"
#include "dsp/final_gain.h"
#include "dsp/final_resampler.h"
#include "dsp/hf_lookahead.h"
#include "dsp/lookahead.h"
#include "params/param_tree.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/dsp/lookahead_test_util.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::AppendBytes;
using test::Bytes;

// Loud noise with level changes, so gains fall, rise and ramp.
std::vector<float> Programme(size_t values, uint32_t seed) {
  std::vector<float> x = test::RandomFloats(values, seed, -6.0f, 6.0f);
  // The level steps through 0, 0.25, 0.5, 0.75 and 1 every 997 values: the first 997 are silent,
  // the next reach 1.5, and the cycle repeats after 4985. As 997 shares no factor with the block
  // sizes, the steps fall at varying places inside the blocks.
  for (size_t i = 0; i < x.size(); ++i) x[i] *= float((i / 997) % 5) * 0.25f;
  return x;
}

// Runs the kernels of one build over a fixed signal and collects outputs, gains, meters and final
// state as bytes. The seed depends on N, so results are comparable between builds but not between
// chunk sizes.
template <int N>
Bytes RunBandLookahead(IsaBuild build) {
  test::ScopedFlushDenormals ftz;
  const BandLookaheadKernels<N>& k = BRELVOX_ISA_TABLE(kBandLookaheadKernels, build).template For<N>();
  constexpr int kValues = 2 * N * kBandLookaheadLanes;
  auto state = std::make_unique<BandLookaheadState>();
  BandLookaheadStateInit(*state);
  BandLookaheadSettings settings{};
  const double attack[6] = {32000, 500, 2000, 32000, 100, 32000};
  const double release[6] = {50, 500, 2000, 100, 300, 1000};
  const double level[6] = {0, -3, 1, 0, -6, 2};
  // A block is 2 * N frames, so N = 32 gives 150 blocks; the division drops a remainder, as with N
  // = 256, which gives 18.
  const int blocks = 9600 / (2 * N);
  const std::vector<float> x = Programme(size_t(blocks) * kValues, 60 + N);
  Bytes bytes;
  // A NaN among the current gains makes bandGainRampStep snap all six to their targets, so the
  // first block has no ramp.
  float drive[6] = {NAN, NAN, NAN, NAN, NAN, NAN};
  // With 150 blocks the link changes at block 37, the factor at 50 and the latency at 75, so each
  // change meets a state already in use.
  for (int b = 0; b < blocks; ++b) {
    // Length and link change on the way.
    LookaheadBandSettings(settings, b < blocks / 2 ? 1.0 : 0.3, attack, release, level, b < blocks / 3 ? 1.0 : 4.0,
                          b < blocks / 4 ? 0 : 1);
    // Only the fifth band moves, cycling through 0, 1 and 2; the others stay at the gain they
    // snapped to.
    const float targets[6] = {1.0f, 0.5f, 2.0f, 1.0f, float(b % 3), 1.5f};
    alignas(64) float driven[kValues], out[kValues], gain[kValues];
    k.bandGainRampStep(driven, x.data() + size_t(b) * kValues, drive, targets);
    BandMeterRecord meters;
    // The driven signal is both audio and sidechain, so the ramp step has to run first.
    k.lookaheadProcess(out, driven, driven, *state, settings, meters, gain);
    AppendBytes(bytes, out);
    AppendBytes(bytes, gain);
    AppendBytes(bytes, meters);
  }
  // The processing state; the log limiter holds clock readings.
  AppendBytes(bytes, state->outputRamp);
  AppendBytes(bytes, state->core);
  AppendBytes(bytes, state->meter);
  return bytes;
}

template <int N>
Bytes RunDriveOptimiser(IsaBuild build) {
  test::ScopedFlushDenormals ftz;
  const DriveOptimiserKernels<N>& k = BRELVOX_ISA_TABLE(kDriveOptimiserKernels, build).template For<N>();
  auto state = std::make_unique<DriveOptimiserState>();
  DriveOptimiserStateInit(*state);
  DriveOptimiserSettings settings = DriveOptimiserSettingsStart();
  OptidriveParams p;
  p.on = true;
  p.attack = 3000;
  p.factor = 2;
  p.eq_on = {true, true, false};
  p.eq_gain = {6, -3, 0};
  const int blocks = 9600 / (2 * N);
  const std::vector<float> x = Programme(size_t(blocks) * 4 * N, 70 + N);
  Bytes bytes;
  for (int b = 0; b < blocks; ++b) {
    p.latency = b < blocks / 2 ? 2.0 : 0.5;
    p.drive = b < blocks / 3 ? 0.0 : 3.0;
    // With b % 7 == 3 the first band is off in blocks 3, 10, 17 and so on, while the filter state
    // carries on from block to block.
    p.eq_on[0] = b % 7 != 3;  // the equaliser drops out and returns
    DriveOptimiserSettingsUpdate(settings, p, true);
    StereoBlock<N> in, out;
    std::memcpy(in.s, x.data() + size_t(b) * 4 * N, sizeof in.s);
    float meters[4];
    k.block(out, in, *state, settings, meters);
    AppendBytes(bytes, out);
    AppendBytes(bytes, meters);
  }
  // Comparing the state as well catches a build whose outputs still agree but whose stored values
  // have drifted.
  AppendBytes(bytes, *state);
  return bytes;
}

template <int N>
Bytes RunHfLookahead(IsaBuild build) {
  test::ScopedFlushDenormals ftz;
  const HfLookaheadKernels<N>& k = BRELVOX_ISA_TABLE(kHfLookaheadKernels, build).template For<N>();
  auto state = std::make_unique<HfLookaheadState>();
  HfLookaheadStateInit(*state);
  HfLookaheadSettings settings{};
  // Blocks here are 4 * N frames, twice those of the band limiter, so 19200 keeps the count at 150
  // for N = 32.
  const int blocks = 19200 / (4 * N);
  const std::vector<float> x = Programme(size_t(blocks) * 8 * N, 80 + N);
  Bytes bytes;
  for (int b = 0; b < blocks; ++b) {
    // The settings are designed anew for each block while the state is kept, so the changes at one
    // third and one half of the run happen in mid-signal.
    LookaheadEnvelopeDesign(settings, b < blocks / 2 ? 3.0 : 0.7, b < blocks / 3 ? 32000 : 2000, 400,
                            b % 5 == 0 ? 1.0 : -1.0, 1.0, 1);
    alignas(64) float out[8 * N], gain[8 * N], meters[4];
    k.lookaheadProcess4x(out, x.data() + size_t(b) * 8 * N, x.data() + size_t(b) * 8 * N, *state, settings, meters,
                         gain);
    AppendBytes(bytes, out);
    AppendBytes(bytes, gain);
    AppendBytes(bytes, meters);
    AppendBytes(bytes, k.peakMinAbs(out));
  }
  AppendBytes(bytes, *state);
  return bytes;
}

template <int N>
Bytes RunFinalGain(IsaBuild build) {
  const FinalGainKernels<N>& k = BRELVOX_ISA_TABLE(kFinalGainKernels, build).template For<N>();
  const std::vector<float> x = Programme(size_t(40) * 8 * N, 90 + N);
  // The two ramps start from different special values, NaN and 0, and both variables carry the
  // gain reached into the next block.
  float stereo = NAN, mono = 0.0f;
  LinearGainRampState linear{1.0f, 0.0f};
  ScheduledGainRing ring{};
  // Each slot has its own gain, 0.03 above the one before, so reading a wrong slot changes the
  // output bytes.
  for (int i = 0; i < kScheduledGainSlots; ++i) ring.slot[i] = 0.5f + 0.03f * i;
  ClipGainMeterState meter{0.0f, 1.0f, 1.0f};
  Bytes bytes;
  for (int b = 0; b < 40; ++b) {
    const float* in = x.data() + size_t(b) * 8 * N;
    // Four blocks at 0.25 alternate with five at 1.5, which turns the ramps round in both
    // directions.
    const float target = b % 9 < 4 ? 0.25f : 1.5f;
    alignas(64) float out[8 * N];
    k.applyGainRamp128(out, in, &stereo, &target);
    AppendBytes(bytes, out);
    k.applyGainRamp128Mono(out, in, &mono, &target);
    linear.target = target;
    // Writing from the middle of the buffer lets one append cover this ramp together with the mono
    // one.
    k.linearGainRamp128(out + 4 * N, in, linear, 0.003f);
    AppendBytes(bytes, out);
    // The test sets the counter itself, 2 * N further per block: 0, 64, 128 for N = 32.
    ring.counter = int64_t(b) * 2 * N;
    // Only the first 4 * N floats are replaced by the input; the upper half still holds the linear
    // ramp's output.
    std::memcpy(out, in, sizeof(float) * 4 * N);
    k.applySlotGain64(ring, out);
    float readings[2];
    k.meterBallisticsGainB12(in, meter, readings);
    AppendBytes(bytes, out);
    AppendBytes(bytes, readings);
    AppendBytes(bytes, k.peakMaxAbs(in));
  }
  AppendBytes(bytes, stereo);
  AppendBytes(bytes, mono);
  AppendBytes(bytes, linear);
  return bytes;
}

template <int N>
Bytes RunFinalResampler(IsaBuild build) {
  const FinalResamplerKernels<N>& k = BRELVOX_ISA_TABLE(kFinalResamplerKernels, build).template For<N>();
  PackedResamplerTaps packed;
  // The upsampler takes the taps in packed form and the decimator as a plain record; both come
  // from ResamplerTaps39.
  PackFirCoefficients128(packed, ResamplerTaps39());
  ResamplerTaps39Record taps;
  CopyResamplerTaps39(taps);
  Upsampler39State up{};
  Decimator39State down{};
  const std::vector<float> x = test::RandomFloats(size_t(8) * 4 * N, 100 + N);
  Bytes bytes;
  for (int b = 0; b < 8; ++b) {
    alignas(64) float fast[8 * N], back[4 * N];
    k.upsample2x39(fast, x.data() + size_t(b) * 4 * N, up, packed);
    // The decimator is fed the upsampler's output, so 4 * N floats become 8 * N and return to 4 *
    // N, and a difference in the first stage can carry into the second. Both states persist over
    // the 8 blocks, which covers the joins.
    k.decimate2x39(back, fast, down, taps);
    AppendBytes(bytes, fast);
    AppendBytes(bytes, back);
  }
  AppendBytes(bytes, up);
  AppendBytes(bytes, down);
  return bytes;
}

template <int N>
Bytes RunFinalClipper(IsaBuild build) {
  test::ScopedFlushDenormals ftz;
  test::LogCapture capture;  // the guarded low-pass may log
  const FinalClipperKernels<N>& k = BRELVOX_ISA_TABLE(kFinalClipperKernels, build).template For<N>();
  auto settings = std::make_unique<ClipperSettingsRecord>();
  // The record is initialised once here and then updated in place by BandLimitedClipperSettings
  // for every block.
  InitChainMember32(*settings);
  LimiterParams limiter;
  MpxParams mpx;
  mpx.mpxclip_on = true;
  mpx.mpxclipping = 20;
  limiter.clippermode = kClipperModeLowPower;
  auto state = std::make_unique<BandLimitedClipperState>();
  ResetStageStates(*state);
  const int blocks = 9600 / (4 * N);
  const std::vector<float> x = Programme(size_t(blocks) * 8 * N, 110 + N);
  Bytes bytes;
  for (int b = 0; b < blocks; ++b) {
    // The bandwidth switches halfway, at block 37 of 75 for N = 32, without a reset of the filter
    // state.
    limiter.bandwidth = b < blocks / 2 ? kBandwidth15k : kBandwidth16k;
    limiter.drive = b % 4 == 0 ? 2.0 : -1.0;
    BandLimitedClipperSettings(*settings, limiter, ClipperParams{}, mpx);
    StereoBlock192<N> in, low, out;
    std::memcpy(in.s, x.data() + size_t(b) * 8 * N, sizeof in.s);
    // The low-pass reads its coefficients from the settings just updated, and its output is the
    // clipper's input, so the three calls must keep this order. Both kernels work on parts of the
    // same state object.
    k.ellipticLowpass(low, in, state->lowpassIn, settings->lowpass);
    k.clipAfterLimiter(out, low, *state, *settings);
    AppendBytes(bytes, low);
    AppendBytes(bytes, out);
  }
  AppendBytes(bytes, *state);
  return bytes;
}

class LookaheadFinalCrossBuild : public test::CrossBuildTest {};

TEST_P(LookaheadFinalCrossBuild, BandLookahead) {
  // N is a template argument because the kernels are instantiated per chunk size. The function's
  // address is passed, not its result, so that the helper can call it with the builds it compares.
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunBandLookahead<N>); });
}

TEST_P(LookaheadFinalCrossBuild, DriveOptimiser) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunDriveOptimiser<N>); });
}

TEST_P(LookaheadFinalCrossBuild, HfLookahead) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunHfLookahead<N>); });
}

TEST_P(LookaheadFinalCrossBuild, FinalGainRampsAndMeters) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunFinalGain<N>); });
}

TEST_P(LookaheadFinalCrossBuild, FinalResampler) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunFinalResampler<N>); });
}

TEST_P(LookaheadFinalCrossBuild, FinalClipper) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunFinalClipper<N>); });
}

// Googletest runs TEST_P cases only for an instantiated suite, so the cases above depend on this
// line.
BRELVOX_CROSS_BUILD_SUITE(LookaheadFinalCrossBuild);

}  // namespace
}  // namespace brelvox
