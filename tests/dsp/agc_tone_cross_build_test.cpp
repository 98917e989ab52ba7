// The AGC building blocks, the AGC stages and the tone stages give the same
// bytes in every build, for every chunk size.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/agc_blocks.h"
#include "dsp/agc_two_band.h"
#include "dsp/agc_wide.h"
#include "dsp/parametric_eq.h"
#include "dsp/tone_fx.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::AppendBytes;
using test::Bytes;

// Random programme with level changes, silence and one NaN sample.
std::vector<float> Programme(size_t count, uint32_t seed) {
  std::vector<float> x = test::RandomFloats(count, seed);
  for (size_t i = 0; i < count; ++i) {
    // Levels change every 700 values, mostly inside a block, and repeat after 3500: index 1500 is
    // in segment 2 and is scaled by 0.03.
    const size_t segment = (i / 700) % 5;
    const float level = segment == 0 ? 0.0f : segment == 1 ? 1e-5f : segment == 2 ? 0.03f : segment == 3 ? 0.7f : 2.5f;
    x[i] *= level;
  }
  // A third of the way in, so later blocks also show how each build recovers. With 12 blocks of 8N
  // values this is the first value of block 4; with 40 blocks of 4N it falls in block 13.
  x[count / 3] = NAN;
  return x;
}

void Append(Bytes& bytes, const float* values, size_t count) {
  // Raw bytes rather than float comparison: NaN never equals itself and -0 equals 0, so comparing
  // values would misjudge both.
  const auto* p = reinterpret_cast<const uint8_t*>(values);
  bytes.insert(bytes.end(), p, p + count * sizeof(float));
}

template <int N>
Bytes RunAgcBlocks(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const AgcBlockKernels<N>& k = BRELVOX_ISA_TABLE(kAgcBlockKernels, build).template For<N>();
  constexpr int kBlocks = 12;
  // 8N values are one block of 2N frames in four lanes; kernels with fewer lanes read only the
  // front part of the same block.
  const std::vector<float> x = Programme(size_t(kBlocks) * 8 * N, 7 + N);
  Bytes bytes;
  LaneMeterState<2> gain2 = GainMeterIdle<2>();
  LaneMeterState<4> gain4 = GainMeterIdle<4>(), peak4{};
  LaneMeterState<1> peak1{};
  HalfWaveDetectorState<2> p2 = HalfWaveDetectorStart<2>(), m2 = p2;
  HalfWaveDetectorState<4> p4 = HalfWaveDetectorStart<4>(), m4 = p4;
  float ramp[2] = {NAN, 0.0f};
  std::vector<float> out(8 * N);
  // Zeroed because the two-lane and mono meters fill only the first 4 and 2 values, and the
  // two-lane one runs first.
  float meter[8] = {};
  for (int b = 0; b < kBlocks; ++b) {
    const float* in = x.data() + size_t(b) * 8 * N;
    // The change frame runs from 0 to 2N inclusive, where 2N lies past the block's last frame. For
    // N = 32, block 2 gives 74 % 65 = 9.
    const AgcDetectorMemory memory{b % 3 + 1, 6 - b % 4, (b * 37) % (2 * N + 1)};
    const AgcDetectorParams params{b % 2 == 0, 1 + b % 10};
    k.meterBallisticsGain(in, gain2, meter);
    AppendBytes(bytes, meter);
    k.meterBallisticsGain4(in, gain4, meter);
    AppendBytes(bytes, meter);
    k.meterBallisticsPeakGain(in, peak1, meter);
    AppendBytes(bytes, meter);
    k.meterBallisticsPeak4(in, peak4, meter);
    AppendBytes(bytes, meter);
    k.halfWavePeakDetector(out.data(), in, p2, params, memory);
    Append(bytes, out.data(), 4 * N);
    k.halfWaveMeanDetector(out.data(), in, m2, params, memory);
    Append(bytes, out.data(), 4 * N);
    k.halfWavePeakDetector4(out.data(), in, p4, params, memory);
    Append(bytes, out.data(), 8 * N);
    k.halfWaveMeanDetector4(out.data(), in, m4, params, memory);
    Append(bytes, out.data(), 8 * N);
    // The targets jump between blocks while ramp carries over, so ramps turn round before they
    // arrive. Band 0 alternates between 2.0 and 0.3; band 1 gets 0.01 in every third block and 1.5
    // otherwise.
    const float target[2] = {b % 2 ? 0.3f : 2.0f, b % 3 ? 1.5f : 0.01f};
    k.gainRamp4(out.data(), in, ramp, target);
    Append(bytes, out.data(), 8 * N);
    // The gain law over the thresholds 0.05 and the input as envelope (at
    // least 1e-7, held for runs of frames).
    const float exponents[4] = {-0.5f, -0.9f, -0.2f, -1.0f};
    std::vector<float> envelope(8 * N);
    for (int i = 0; i < 8 * N; ++i) {
      // Each group of 12 values repeats its first four, which holds a four-lane frame for three
      // frames: i = 17 reads in[12 + 1]. Read as two lanes, the same buffer alternates between two
      // frames.
      const float v = std::fabs(in[i / 12 * 12 % (8 * N) + i % 4]);
      // The comparison is false for NaN, so NaN also becomes the floor, and the gain law never
      // divides by zero.
      envelope[i] = v > 1e-7f ? v : 1e-7f;
    }
    // The gain law overwrites the thresholds in out with its targets, so they are filled in again
    // before each call.
    std::fill(out.begin(), out.end(), 0.05f);
    k.gainLawTargets2(out.data(), envelope.data(), exponents);
    Append(bytes, out.data(), 4 * N);
    std::fill(out.begin(), out.end(), 0.05f);
    k.gainLawTargets4(out.data(), envelope.data(), exponents);
    Append(bytes, out.data(), 8 * N);
    // And with the two lanes of each band linked.
    const float linked[4] = {-0.5f, -0.5f, -0.2f, -0.2f};
    // Works in place because even indices keep their value and each odd one copies its left
    // neighbour: envelope[7] takes envelope[6]. Thresholds and exponents are equal within each
    // pair too.
    for (int i = 0; i < 8 * N; ++i) envelope[i] = envelope[i & ~1];
    std::fill(out.begin(), out.end(), 0.05f);
    k.gainLawTargets4(out.data(), envelope.data(), linked);
    Append(bytes, out.data(), 8 * N);
  }
  // The final states reveal a difference that has not reached the outputs yet.
  AppendBytes(bytes, p2);
  AppendBytes(bytes, m4);
  return bytes;
}

// A programme block by block, with the parameters changed on the way: every
// detector kind, the automatic attack, the voice smoother across a mono
// change, the high-pass switched on mid-stream and matricing.
template <int N, class Stage, class Settings, class Configure>
Bytes RunStage(Stage& stage, Settings& settings, Configure configure, int blocks, uint32_t seed) {
  const std::vector<float> x = Programme(size_t(blocks) * 4 * N, seed);
  Bytes bytes;
  for (int b = 0; b < blocks; ++b) {
    // Settings change before the block is processed, so block b already runs with the parameters
    // of step b. The stage sees them because settings is the same record its lambda captured.
    configure(b, settings);
    StereoBlock<N> in, out;
    std::copy(x.begin() + size_t(b) * 4 * N, x.begin() + size_t(b + 1) * 4 * N, in.s);
    stage(out, in, b);
    AppendBytes(bytes, out);
  }
  return bytes;
}

template <int N>
Bytes RunWideBandAgc(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const auto& k = BRELVOX_ISA_TABLE(kWideBandAgcKernels, build).template For<N>();
  WideBandAgcSettingsRecord s = WideBandAgcSettingsStart();
  WideBandAgcState st = WideBandAgcStart();
  WideBandAgcMeters m{};
  AgcwideParams p;
  SetupParams setup;
  setup.smoothagc_on = true;
  p.ratio = 90;
  p.attack = 500;
  p.release = 40;
  p.sustain = 3;
  p.voicethres = -6;
  p.threshold = -25;
  p.brelvox = 0.5;
  Bytes bytes;
  auto configure = [&](int b, WideBandAgcSettingsRecord& settings) {
    // The switches change at different strides (7, 5, 9 and single blocks), so they meet in many
    // combinations while the state carries on. autoatt_mode passes through 0, 1 and 2 in blocks 0
    // to 20.
    p.autoatt_mode = (b / 7) % 3;
    p.autoatt_sym = b % 2;
    p.peak_mode = (b / 5) % 2;
    p.hp_on = b >= 4;
    p.nbperiod = 1 + b % 4;
    setup.agc_matricing = (b / 9) % 2;
    // The last argument is false for block 30 alone, so the run covers the step to false and the
    // step back.
    WideBandAgcSettings(settings, p, setup, b != 30);
  };
  auto stage = [&](StereoBlock<N>& out, const StereoBlock<N>& in, int b) {
    // The second flag is the first flag of the block before, since (b + 5) % 6 equals (b - 1) % 6
    // from block 1 on. The flags therefore differ in every third block: at b = 3 they are false
    // and true, with frame 87 % 65 = 22 for N = 32.
    const MonoDetectorState mono{b % 6 < 3, (b + 5) % 6 < 3, (b * 29) % (2 * N + 1)};
    k.block(out, in, st, s, mono, m);
    AppendBytes(bytes, m);
  };
  // RunStage has to finish first, because its stage lambda fills bytes with the meters. The result
  // holds audio, then final state, then meters, in the same order for every build.
  Bytes out = RunStage<N>(stage, s, configure, 40, 100 + N);
  AppendBytes(out, st);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

template <int N>
Bytes RunTwoBandAgc(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const auto& k = BRELVOX_ISA_TABLE(kTwoBandAgcKernels, build).template For<N>();
  TwoBandAgcSettingsRecord s = TwoBandAgcSettingsStart();
  TwoBandAgcState st = TwoBandAgcStart();
  TwoBandAgcMeters m{};
  InputStandbyState standby{};
  AgcParams p;
  SetupParams setup;
  setup.smoothagc_on = true;
  p.ratio = {90, 60};
  p.attack = {500, 900};
  p.release = {40, 80};
  p.sustain = {3, 1};
  p.voicethres = {-6, -2};
  p.threshold = {-25, -30};
  p.brelvox = {0.5, 0.2};
  p.fidelity_speed = 0.01;
  p.fidelity = {100, 40};
  Bytes bytes;
  auto configure = [&](int b, TwoBandAgcSettingsRecord& settings) {
    p.autoatt_mode = (b / 7) % 3;
    p.autoatt_sym = b % 2;
    p.peak_mode = (b / 5) % 2;
    p.hp_on = b >= 4;
    p.nbperiod = 1 + b % 4;
    // Changes once, at block 20, when the state already holds 20 blocks of signal.
    p.freq = b < 20 ? 1530 : 400;
    setup.agc_matricing = (b / 9) % 2;
    setup.preset_mode = (b / 3) % 5;
    // Standby falls on blocks 5, 16, 27 and 38 and valid frame flags on 7, 20 and 33, so the two
    // never coincide in this run.
    standby.standby = b % 11 == 5;
    standby.frameFlagsValid = b % 13 == 7;
    // The product wraps modulo 2^64, which is well defined for unsigned values, and gives each
    // block another pattern. The second word is its complement.
    standby.frames[0] = 0x0F0F00FFF0F0FF00ull * uint64_t(b + 1);
    standby.frames[1] = ~standby.frames[0];
    TwoBandAgcSettings(settings, p, setup, b != 30);
  };
  auto stage = [&](StereoBlock<N>& out, const StereoBlock<N>& in, int b) {
    const MonoDetectorState mono{b % 6 < 3, (b + 5) % 6 < 3, (b * 29) % (2 * N + 1)};
    k.block(out, in, st, s, mono, standby, m);
    AppendBytes(bytes, m);
  };
  Bytes out = RunStage<N>(stage, s, configure, 40, 200 + N);
  AppendBytes(out, st.gain.gain);
  AppendBytes(out, st.threshold);
  AppendBytes(out, st.balance);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Tone FX with the equaliser moving between its positions, dynamic and fixed
// bass modes, both exciter tilts; the parametric equaliser switched on and off.
template <int N>
Bytes RunToneStages(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const auto& tone = BRELVOX_ISA_TABLE(kToneFxKernels, build).template For<N>();
  const auto& peq = BRELVOX_ISA_TABLE(kParametricEqKernels, build).template For<N>();
  ToneFxSettingsRecord s = ToneFxSettingsStart();
  ToneFxState st = ToneFxStart();
  ToneFxMeters m{};
  ParametricEqSettingsRecord es = ParametricEqSettingsStart();
  ParametricEqState est{};
  TonefxParams p;
  ParameqParams ep;
  SetupParams setup;
  p.eq_gain = {4, -3, 2, 6};
  p.eq_freq = {80, 400, 3000, 12000};
  p.bass2_freq = 70;
  ep.eq_gain = {-6, 0, 5, 0};
  ep.eq_freq = {120, 60, 8000, 60};
  Bytes bytes;
  auto configure = [&](int b, ToneFxSettingsRecord& settings) {
    p.bass_fix_mode = (b / 6) % 2;
    p.bass2_on = (b / 10) % 2;
    p.bass2_fix_mode = (b / 4) % 2 == 0;
    p.treble_range = (b / 3) % 2 ? 70 : 10;
    p.treble_value = 2 + b % 9;
    setup.preset_mode = (b / 8) % 5;
    ep.on = b % 7 != 3;
    ToneFxSettings(settings, p, setup, b != 20, true);
    // RunStage passes only one settings record, so the equaliser's record is updated through the
    // capture, before the same block is processed.
    ParametricEqSettings(es, ep, true);
  };
  auto stage = [&](StereoBlock<N>& out, const StereoBlock<N>& in, int) {
    // The equaliser takes the tone stage's output, so a differing byte in the first stage can also
    // show up behind the second.
    StereoBlock<N> mid;
    tone.block(mid, in, st, s, m);
    peq.block(out, mid, est, es);
    AppendBytes(bytes, m);
  };
  Bytes out = RunStage<N>(stage, s, configure, 40, 300 + N);
  AppendBytes(out, st.bass[0].gain);
  AppendBytes(out, st.bass[1].gain);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

class AgcToneCrossBuild : public test::CrossBuildTest {};

TEST_P(AgcToneCrossBuild, AgcBuildingBlocks) {
  // The kernels are templates on the chunk size, so N arrives as the lambda's template argument.
  // The function pointer leaves only the build open, and both runs get identical input.
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunAgcBlocks<N>); });
}

TEST_P(AgcToneCrossBuild, WideBandAgc) {
  // Lives until the end of the test, so it spans the runs of every chunk size.
  test::LogCapture capture;
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunWideBandAgc<N>); });
}

TEST_P(AgcToneCrossBuild, TwoBandAgc) {
  test::LogCapture capture;
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunTwoBandAgc<N>); });
}

TEST_P(AgcToneCrossBuild, ToneFxAndParametricEq) {
  test::LogCapture capture;  // the NaN sample resets the cascades
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunToneStages<N>); });
}

BRELVOX_CROSS_BUILD_SUITE(AgcToneCrossBuild);

}  // namespace
}  // namespace brelvox
