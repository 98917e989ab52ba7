// Speed of the Hilbert blocks per build at N = 32: the high-power clipper's
// envelope blocks, the block delay and rate-change kernels, the multirate
// kernels, the band limiter meters and the Hilbert band limiter.
// "x_realtime": how many times faster than real time one block runs (a block
// of N = 32 lasts 1/1500 s).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_util.h"
#include "dsp/band_limiter_meters.h"
#include "dsp/block_delay.h"
#include "dsp/hilbert_band_limiter.h"
#include "dsp/hilbert_clipper.h"
#include "dsp/multirate.h"
#include "params/param_tree.h"

namespace brelvox {
namespace {

// Buffer sizes below are multiples of this, so they follow a change of it. The kernel tables must
// offer For<> for the new value too, and 4 * kN must stay divisible by 16 for the multirate
// buffers.
constexpr int kN = 32;
using bench::CountRealTime;
using bench::Prepare;

// Loud noise, so the limiters work.
std::vector<float> Noise(size_t values) { return bench::Noise(values, 3.0f, 7u); }

// Times the envelope block whose filters are designed at run time. The design, with the 7.8 kHz
// low-pass, is done once before the loop and is not part of the figure. The state carries on
// between iterations although the same 128 floats of noise come in each time.
void HilbertEnvelope(benchmark::State& state) {
  const IsaBuild build = IsaBuild(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kHilbertClipperKernels, build).For<kN>();
  auto c = std::make_unique<HilbertBandCoefficients>();
  HilbertDesignAndCheck(*c, kHilbertKaiser, 6.0, ClipperLowpassTable(ClipperLowpass::k7800Hz));
  auto s = NewHilbertEnvelopeState<HilbertEnvelopeState>();
  const std::vector<float> x = Noise(4 * kN);
  float out[8 * kN], meter[4];
  for (auto _ : state) {
    k.hilbertEnvelopeBlock(out, x.data(), *s, *c, meter);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<kN>(state);
}

// Times the two envelope steps that use the stored Hilbert table instead of a designed one. Step A
// takes the spectra of its taps alone, step B spectra made from the same table together with the
// 1.3 kHz low-pass, so each needs its own coefficients and its own state type.
void FixedHilbertEnvelope(benchmark::State& state) {
  const IsaBuild build = IsaBuild(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kHilbertClipperKernels, build).For<kN>();
  auto c = std::make_unique<FixedHilbertBandSpectra>();
  HilbertSpectraAssign(*c, StoredFixedHilbertTable(), ClipperLowpassTable(ClipperLowpass::k1300Hz));
  auto h = std::make_unique<Fir501Spectra>();
  SetFirPartSpectra(*h, StoredFixedHilbertTable().taps);
  auto a = NewHilbertEnvelopeState<FixedHilbertEnvelopeState>();
  auto b = NewHilbertEnvelopeState<FixedHilbertEnvelopeLpState>();
  const std::vector<float> x = Noise(4 * kN);
  float out[8 * kN], meter[4];
  for (auto _ : state) {
    // Both steps read x; B is not fed with the result of A. They share out and meter, which is
    // fine here since nobody reads the values, and the figure is the sum of the two.
    k.hilbertEnvelopeStepA(out, x.data(), *a, *h, meter);
    k.hilbertEnvelopeStepB(out, x.data(), *b, *c, meter);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<kN>(state);
}

// The clipper's long filters, stereo blocks of 2N frames: range(1) 203 or
// 501 taps, or 703 (the 501-tap transformer and a 203-tap low-pass as one
// table, fast convolution only), range(2) 0 the direct form, 1 fast
// convolution. At N = 64 (airhost's chunk) the 501- and 703-tap tables run
// 64-frame partitions.
template <int N>
void LongFirs(benchmark::State& state) {
  const IsaBuild build = IsaBuild(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kHilbertClipperKernels, build).template For<N>();
  // Fixed for the whole run, so the test of it inside the timed loops goes the same way every
  // time. The direct form and the fast convolution keep separate histories, and a run moves only
  // one of them on.
  const bool fast = state.range(2) != 0;
  // 2N interleaved stereo frames: 128 floats at N = 32, 256 at N = 64.
  const std::vector<float> x = Noise(4 * N);
  float out[4 * N];
  if (state.range(1) == 203) {
    auto c = std::make_unique<Fir203Table>();
    Fir203TableAssign(*c, ClipperLowpassTable(ClipperLowpass::k4kHz));
    Fir203History direct{};
    Fir203State st{};
    for (auto _ : state) {
      if (fast) k.fir203Partitioned(out, x.data(), st, c->spectra);
      else k.fir203Stereo(out, x.data(), direct, c->coefficients);
      benchmark::DoNotOptimize(out);
    }
  } else if (state.range(1) == 501) {
    const FixedHilbertTable& c = StoredFixedHilbertTable();
    auto h = std::make_unique<Fir501Spectra>();
    SetFirPartSpectra(*h, c.taps);
    auto direct = std::make_unique<Fir501History>();
    auto st = std::make_unique<Fir501State>();
    *direct = {};
    *st = {};
    for (auto _ : state) {
      if (fast) k.fir501Partitioned(out, x.data(), *st, *h);
      else k.fir501Stereo(out, x.data(), *direct, c);
      benchmark::DoNotOptimize(out);
    }
  } else {
    // Any tap count other than 203 and 501 arrives here. There is no direct kernel to time, so
    // asking for one reports a skip rather than a wrong figure.
    if (!fast) {
      state.SkipWithError("fast convolution only");
      return;
    }
    // Two filters in a row act like one with the convolution of their taps: 501 + 203 - 1 = 703.
    // The single pass thus compares with the sum of a 501-tap and a 203-tap run.
    auto h = std::make_unique<FixedHilbertBandSpectra>();
    HilbertSpectraAssign(*h, StoredFixedHilbertTable(), ClipperLowpassTable(ClipperLowpass::k7800Hz));
    auto st = std::make_unique<FixedHilbertLowpassState>();
    *st = {};
    for (auto _ : state) {
      k.fixedHilbertLowpass(out, x.data(), *st, *h);
      benchmark::DoNotOptimize(out);
    }
  }
  CountRealTime<N>(state);
}

// Runs seven kernels per iteration and reports their total, so a slowdown here does not tell which
// one caused it. All the states start at zero and carry on between iterations.
void BlockDelayKernels(benchmark::State& state) {
  const IsaBuild build = IsaBuild(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kBlockDelayKernels, build).For<kN>();
  auto ring = std::make_unique<DelayRing798<kN>>();
  *ring = {};
  FirHistory252 fir{};
  Interpolate4State up{};
  Decimate4State down{};
  HilbertFir185State hilbert{};
  DelayLine108Stereo line{};
  Interpolate4Coefficients c36{};
  Decimate4Coefficients c33{};
  // One unit tap in each table, zeroed otherwise, does instead of a designed filter: the time is
  // of interest here, not the response.
  c36.c[32] = c33.c[16] = 1.0f;
  HilbertFirTaps185 taps;
  taps.SetHilbertCoefficients185(kHilbertSincPower, 2.0);
  // 253 taps of 0.004 sum to 1.012, so the output keeps about the level of the input.
  const std::vector<float> c253(253, 0.004f);
  const std::vector<float> x = Noise(8 * kN);
  // wide holds four values for each of the 128 in mono, the room the four-times interpolator
  // needs; pair holds 128 stereo frames.
  float mono[4 * kN], wide[16 * kN], pair[8 * kN];
  for (auto _ : state) {
    // The write comes first so that the read sees a ring that already has this block.
    k.delayRing798Write(x.data(), *ring);
    k.delayRing798Read(mono, *ring, 134);
    // Takes x again and puts its result into mono, the input of the interpolator. The decimator
    // then brings wide back into mono, so these three calls form a chain and must stay in this
    // order.
    k.firConvolveHistory252(mono, x.data(), fir, c253.data());
    k.interpolate4Fir36(wide, mono, up, c36);
    k.decimate4Fir33(mono, wide, down, c33);
    k.hilbertFir185Stereo128(pair, x.data(), hilbert, taps);
    k.delayLine108Stereo128(pair, x.data(), line);
    benchmark::DoNotOptimize(mono);
    benchmark::DoNotOptimize(pair);
  }
  CountRealTime<kN>(state);
}

void MultirateKernels(benchmark::State& state) {
  const IsaBuild build = IsaBuild(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kMultirateKernels, build).For<kN>();
  auto d = std::make_unique<HilbertBandLimiterDesign>();
  // One design supplies all four tables used below, and it must be complete before the loop
  // starts.
  DesignHilbertBandLimiter(*d);
  Decimate16State d16{};
  Decimate4RateState d4{};
  // The two interpolators share a state type but not a state: each has a history at its own low
  // rate, and mixing them would corrupt both.
  InterpolateState u16{}, u4{};
  const std::vector<float> x = Noise(4 * kN);
  // From 128 input floats the decimators leave 128 / 16 = 8 in low and 128 / 4 = 32 in mid; each
  // interpolator fills the 128 of out again.
  float low[4 * kN / 16], mid[4 * kN / 4], out[4 * kN];
  for (auto _ : state) {
    // Each decimator runs before the interpolator that reads its output. The pairs are independent
    // of each other, and the figure covers both.
    k.decimateFir16(low, x.data(), d16, d->lowpass513);
    k.interpolateFir16(out, low, u16, d->interpolate16);
    k.decimateFir4(mid, x.data(), d4, d->lowpass129);
    k.interpolateFir4(out, mid, u4, d->interpolate4);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<kN>(state);
}

void BandLimiterMeters(benchmark::State& state) {
  const IsaBuild build = IsaBuild(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kBandLimiterMeterKernels, build).For<kN>();
  BandLimiterBlock<kN> block;
  const std::vector<float> x = Noise(12 * kN);
  // Copies 12 * kN = 384 floats with no bounds check, so block.s must hold at least as many.
  std::copy(x.begin(), x.end(), block.s);
  BandLimiterPeakState in{}, out{};
  BandLimiterBalanceState balance{};
  const BandBalanceSettings settings = MakeBandBalanceSettings(2.4);
  BandPeakMeterRecord record;
  float levels[6];
  for (auto _ : state) {
    // The peak meter runs twice with separate states, as for the input and the output of a
    // limiter. Block and record are the same for both calls, which changes nothing about the work
    // timed.
    k.meterBallisticsPeakB6(block, in, record);
    k.meterBallisticsPeakB6(block, out, record);
    k.computeLevelMetersDb(block, balance, settings, levels, false, false);
    benchmark::DoNotOptimize(levels);
  }
  CountRealTime<kN>(state);
}

// Times the whole limiter in one call, with settings derived from default parameters. Design,
// state and settings are prepared in advance; the state then runs on over the same loud block, so
// after the first iterations the figure reflects a limiter at work and not its start.
void HilbertBandLimiter(benchmark::State& state) {
  const IsaBuild build = IsaBuild(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kHilbertBandLimiterKernels, build).For<kN>();
  auto d = std::make_unique<HilbertBandLimiterDesign>();
  DesignHilbertBandLimiter(*d);
  auto s = std::make_unique<HilbertBandLimiterState>();
  InitHilbertBandLimiterState(*s);
  HilbertBandLimiterSettings settings;
  HilbertBandLimiterSettingsFrom(BandlimParams{}, true, settings);
  BandLimiterAnalysisTable analysis{};
  HilbertBandLimiterMeters meters;
  BandLimiterBlock<kN> in, out;
  const std::vector<float> x = Noise(12 * kN);
  std::copy(x.begin(), x.end(), in.s);
  for (auto _ : state) {
    k.process(out, in, *s, settings, *d, analysis, meters);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<kN>(state);
}

BENCHMARK(HilbertEnvelope)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(FixedHilbertEnvelope)->DenseRange(0, kIsaBuildCount - 1);
// Four runs per build: both tap counts, each in the direct form and with fast convolution.
BENCHMARK(LongFirs<kN>)->ArgsProduct({benchmark::CreateDenseRange(0, kIsaBuildCount - 1, 1), {203, 501}, {0, 1}});
BENCHMARK(LongFirs<64>)->ArgsProduct({benchmark::CreateDenseRange(0, kIsaBuildCount - 1, 1), {203, 501}, {0, 1}});
// Registered apart because 703 taps go with fast convolution only. Added to the list above, it
// would also be combined with 0 and yield a skipped run for each build.
BENCHMARK(LongFirs<64>)->ArgsProduct({benchmark::CreateDenseRange(0, kIsaBuildCount - 1, 1), {703}, {1}});
BENCHMARK(BlockDelayKernels)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(MultirateKernels)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(BandLimiterMeters)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(HilbertBandLimiter)->DenseRange(0, kIsaBuildCount - 1);

}  // namespace
}  // namespace brelvox
