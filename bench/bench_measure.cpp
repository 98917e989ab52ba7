// Speed of the encoder filters, the loudness meter, the two spectrum
// analysers, the analysis worker's pass and the history ring read per build,
// at N = 32. "x_realtime" is
// how many times faster than real time one chunk's work runs (one chunk of
// 32 frames at 48 kHz lasts 1/1500 s); the MPX transform is timed per
// analysis (500 per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_util.h"
#include "chain/analysis_tap.h"
#include "core/isa.h"
#include "dsp/audio_spectrum.h"
#include "dsp/encoder_filters.h"
#include "dsp/highband.h"
#include "dsp/history_window.h"
#include "dsp/loudness_meter.h"
#include "dsp/mpx_spectrum.h"

namespace brelvox {
namespace {

constexpr int N = 32;

using bench::Prepare;

void CountRealTime(benchmark::State& state) { bench::CountRealTime<N>(state); }

// Fills any block type that has a float array `s` from a linear congruential generator, so a seed
// gives every build the same input. The unsigned product wraps modulo 2^32 by definition. The low
// 8 bits, the least random ones, are dropped, and the rest is scaled to -0.5 up to but not
// including 0.5. Seed 1, for example, first gives r = 1015568748, then 3967065 after the shift,
// and so about -0.264.
template <class Block>
Block Noise(uint32_t seed) {
  Block block;
  uint32_t r = seed;
  for (float& v : block.s) {
    r = r * 1664525u + 1013904223u;
    v = float(int32_t(r >> 8) - (1 << 23)) / float(1 << 24);
  }
  return block;
}

// The values are both the benchmark's first argument and the index into `names` below, so the two
// orders must match.
enum EncoderFilter { kHilbert301, kDelay150, kLowpass111 };

void EncoderFilters(benchmark::State& state) {
  const auto filter = static_cast<EncoderFilter>(state.range(0));
  const auto build = static_cast<IsaBuild>(state.range(1));
  if (!Prepare(state, build)) return;
  const EncoderFilterKernels<N>& k = BRELVOX_ISA_TABLE(kEncoderFilterKernels, build).For<N>();
  const HilbertTaps301& hilbert = EncoderHilbertTaps();
  const OutputLowpassTaps111& lowpass = EncoderOutputLowpassTaps();
  // The filter states live outside the loop, so each iteration continues the stream from the last
  // one instead of starting on an empty history.
  HilbertState hilbertState{};
  DelayState150 delayState{};
  OutputLowpassState lowpassState{};
  const MonoBlock192<N> mono = Noise<MonoBlock192<N>>(1);
  const StereoBlock<N> stereo = Noise<StereoBlock<N>>(2);
  MonoBlock192<N> monoOut;
  StereoBlock<N> stereoOut;
  for (auto _ : state) {
    switch (filter) {
      case kHilbert301: k.hilbertFir301Mono128(monoOut, mono, hilbertState, hilbert); break;
      case kDelay150: k.delay150Mono128(monoOut, mono, delayState); break;
      case kLowpass111: k.outputLowpassFir111Stereo64(stereoOut, stereo, lowpassState, lowpass); break;
    }
    benchmark::DoNotOptimize(monoOut);
    benchmark::DoNotOptimize(stereoOut);
    benchmark::ClobberMemory();
  }
  const char* names[] = {"Hilbert 301, ", "delay 150, ", "low-pass 111, "};
  state.SetLabel(std::string(names[filter]) + IsaBuildName(build));
  CountRealTime(state);
}

void LoudnessMeter(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const LoudnessMeterKernelTable& table = BRELVOX_ISA_TABLE(kLoudnessMeterKernels, build);
  auto settings = std::make_unique<LoudnessMeterSettings>();
  auto meterState = std::make_unique<LoudnessMeterState>();
  auto record = std::make_unique<LoudnessMeterRecord>();
  InitLoudnessMeter(*settings, *meterState, *record);
  // Set after InitLoudnessMeter, which is handed the same settings and could otherwise replace the
  // value.
  settings->longTermBlocks = kLoudnessMaxLongTermBlocks;  // the longest gating scan
  const StereoBlock<N> block = Noise<StereoBlock<N>>(3);
  const StereoBlock192<N> peakBlock = Noise<StereoBlock192<N>>(4);
  for (auto _ : state) {
    table.blocks.For<N>().loudnessMeterStep(block, peakBlock, *meterState, *settings, *record);
    benchmark::ClobberMemory();
  }
  CountRealTime(state);
}

void MpxSpectrumStage(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const MpxSpectrumKernelTable& table = BRELVOX_ISA_TABLE(kMpxSpectrumKernels, build);
  auto analyser = std::make_unique<SpectrumAnalyzerState>();
  InitSpectrumAnalyzerState(*analyser);
  float window[kMpxFftLength];
  FillMpxSpectrumWindow(window);
  auto display = std::make_unique<SpectrumDisplay>();
  const MonoBlock192<N> in = Noise<MonoBlock192<N>>(5);
  for (auto _ : state) {
    // With 1500 chunks and 500 analyses a second, an analysis falls due on every third chunk on
    // average, so the time per iteration is a mean of cheap and expensive calls.
    table.blocks.For<N>().spectrumFftStage(in.s, *analyser, window, *display);
    benchmark::ClobberMemory();
  }
  CountRealTime(state);
}

// One analysis without the windowing: the transform, the magnitudes and the
// display update.
void MpxSpectrumAnalysis(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const MpxSpectrumKernelTable& table = BRELVOX_ISA_TABLE(kMpxSpectrumKernels, build);
  auto analyser = std::make_unique<SpectrumAnalyzerState>();
  InitSpectrumAnalyzerState(*analyser);
  auto display = std::make_unique<SpectrumDisplay>();
  // A fixed test signal with a wide spectrum, written straight to the transform's input so that no
  // window is needed. The phase stays small because of the remainder: n = 40 gives 1600 % 977 =
  // 623, thus 6.23 radians. The largest n * n fits easily in an int.
  for (int n = 0; n < kMpxFftLength; ++n) analyser->work[n] = std::sin(0.01f * float(n * n % 977));
  float magnitudes[kMpxSpectrumBins];
  for (auto _ : state) {
    table.realFft1024(analyser->work, analyser->spectrum, analyser->tables);
    // The magnitudes are computed here, by code compiled with this file and not taken from the
    // build's table. Their cost is therefore the same in every row and makes the builds look
    // closer to each other than their kernels are.
    for (int k = 0; k < kMpxSpectrumBins; ++k)
      magnitudes[k] = std::hypot(analyser->spectrum[k][0], analyser->spectrum[k][1]);
    table.spectrumBinsSmooth(magnitudes, analyser->smoothing, *display);
    benchmark::ClobberMemory();
  }
  // Share of real time at 500 analyses per second.
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) / 500.0, benchmark::Counter::kIsRate);
}

void AudioSpectrum(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  // The tables are made for the build under test before the loop, so their cost is not timed.
  BuildHighBandFilterTables(build);
  const AudioSpectrumKernelTable& table = BRELVOX_ISA_TABLE(kAudioSpectrumKernels, build);
  auto bank = std::make_unique<SpectrumFilterBankState>();
  auto ballistics = std::make_unique<SpectrumBallisticsState>();
  auto record = std::make_unique<SpectrumRecord>();
  const StereoChunk<N / 2> in = Noise<StereoChunk<N / 2>>(6);  // 32 mono samples
  float amplitudes[kSpectrumBands];
  for (auto _ : state) {
    // The three steps form a chain: the bank updates its energies, these become amplitudes, and
    // the ballistics turn the amplitudes into the record. Bank and ballistics keep their state
    // from one iteration to the next.
    table.blocks.For<N>().spectrumFilterBankStep(in.s, *bank);
    table.spectrumBandAmplitudes(bank->energies, amplitudes);
    table.blocks.For<N>().spectrumBallistics(amplitudes, *ballistics, *record);
    benchmark::ClobberMemory();
  }
  CountRealTime(state);
}

// The analysis worker's pass over one chunk: both spectrum taps, the MPX
// histogram and the MPX spectrum, the records published every third chunk.
void AnalysisDrain(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  BuildHighBandFilterTables(build);
  const auto drain = BRELVOX_ISA_TABLE(kAnalysisTapKernels, build).For<N>().drain;
  auto ring = std::make_unique<AnalysisTapRing<N>>();
  auto records = std::make_unique<AnalysisRecords>();
  AnalysisRecordsStart(*records);
  constexpr int kChunks = 64;
  // Each chunk takes 6 N = 192 floats, with the input at offset 0, the output at N and the MPX
  // signal at 2 N. For k = 1 they start at floats 192, 224 and 256. Cycling through 64 different
  // chunks varies the data that the histogram sees.
  const std::vector<float> noise = bench::Noise(size_t(6 * N * kChunks), 0.5f, 8);
  const Interpolate4Coefficients filter = chain::MpxPowerSettingsStart().histogramFilter;
  int k = 0;
  for (auto _ : state) {
    // This thread plays both sides of the ring: it claims a slot, fills every field, commits, and
    // then drains. Committing must come after the last write, since it hands the chunk to the
    // reader. The copies are inside the loop, so the result includes the cost of the writing side.
    AnalysisTapChunk<N>* c = ring->Claim();
    const float* x = noise.data() + 6 * N * k;
    std::memcpy(c->input, x, sizeof c->input);
    std::memcpy(c->output, x + N, sizeof c->output);
    std::memcpy(c->mpx, x + 2 * N, sizeof c->mpx);
    c->histogramFilter = filter;
    c->histogramReset = 0;
    c->mpxPresent = 1;
    // Publishes for k = 0, 3, ... 63, which is 22 of 64 chunks. As 63 is followed by 0, two
    // published chunks meet at the wrap, making the share slightly more than a third.
    c->published = k % 3 == 0;
    ring->Commit();
    drain(*ring, *records);
    benchmark::ClobberMemory();
    k = k + 1 == kChunks ? 0 : k + 1;
  }
  CountRealTime(state);
}

void RingRead(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const HistoryWindowKernels& k = BRELVOX_ISA_TABLE(kHistoryWindowKernels, build);
  auto ring = std::make_unique<HistoryRing600>();
  *ring = {};
  ring->count = kHistoryRingEntries;
  // In a full ring the next position to write holds the oldest entry. A position in the middle
  // makes the read cover the wrap: first from 250 to the end, then from 0 to 249.
  ring->writePosition = 250;
  auto window = std::make_unique<HistoryWindow600>();
  for (auto _ : state) {
    k.ringRead600(*window, kHistoryRingEntries, ring->writePosition, *ring);
    benchmark::ClobberMemory();
  }
  // Once per 100 ms.
  state.counters["x_realtime"] = benchmark::Counter(0.1 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The upper bound is inclusive, hence the - 1. This must stay above the registration that uses it,
// because both are initialised at program start in the order they are written.
const auto kBuilds = benchmark::CreateDenseRange(0, kIsaBuildCount - 1, 1);
// Runs every filter with every build. The order of the lists sets the argument numbers: the filter
// is range(0) and the build range(1), unlike the other benchmarks here, where the build is
// range(0).
BENCHMARK(EncoderFilters)->ArgsProduct({{kHilbert301, kDelay150, kLowpass111}, kBuilds});
BENCHMARK(LoudnessMeter)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(MpxSpectrumStage)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(MpxSpectrumAnalysis)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(AudioSpectrum)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(AnalysisDrain)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(RingRead)->DenseRange(0, kIsaBuildCount - 1);

}  // namespace
}  // namespace brelvox
