// Speed of the format converters: one chunk of 48 kHz audio from PCM to
// float and back per iteration. "x_realtime" is how many times faster than
// real time that runs.
#include <benchmark/benchmark.h>

#include <vector>

#include "formats/audio_converter.h"
#include "formats/sample_formats.h"

namespace brelvox {
namespace {

// Arguments: build, format, frames per chunk, PCM channels, offset, mode.
void FormatConverterRoundTrip(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!BuildRunsOnThisCpu(build)) {
    state.SkipWithError("this CPU cannot run the build");
    return;
  }
  const auto format = int32_t(state.range(1));
  const auto frames = uint32_t(state.range(2)), channels = uint32_t(state.range(3));
  auto audio = CreateAudioConverter(build);
  auto converter = audio->MakeFormatConverter(format, frames, channels, uint32_t(state.range(4)), uint32_t(state.range(5)));
  std::vector<uint8_t> pcm(size_t(frames) * channels * SampleBytes(format));
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 37 + 5);
  AlignedFloats floats;
  floats.Resize(size_t(frames) * channels);
  for (auto _ : state) {
    converter->From(pcm.data(), floats.data());
    converter->To(floats.data(), pcm.data());
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(IsaBuildName(build)) + " " + FormatName(format));
  state.counters["x_realtime"] =
      benchmark::Counter(double(frames) / 48000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void ConverterArguments(benchmark::internal::Benchmark* b) {
  for (int build = 0; build < kIsaBuildCount; ++build) {
    for (int format : {kS16Le, kS24Be, kS32Le, kF32Le})
      for (int frames : {32, 256}) b->Args({build, format, frames, 2, 0, 2});  // stereo as it is
    b->Args({build, kS24Le, 256, 8, 2, 2});  // a pair out of eight channels
    b->Args({build, kS24Be, 12, 2, 0, 3});   // the 12-frame packet to mono
  }
}
BENCHMARK(FormatConverterRoundTrip)->Apply(ConverterArguments);

}  // namespace
}  // namespace brelvox
