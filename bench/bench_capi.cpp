// What the C interface adds to the chain: brelvoxa_ProcessAudio on an
// instance against the bare chain of the same instance, at N = 32 and 256,
// and the queued interface with 12- and 48-frame S24_BE packets at N = 48,
// per build. "x_realtime": how many times faster than real time.
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "core/aligned.h"
#include "core/cpu.h"
#include "tests/chain/chain_test_util.h"

namespace brelvox::bench {
namespace {

constexpr int kChunksOfInput = 48000 * 2 / 32;

// An instance of the build, its input (programme-like noise, 64-byte
// aligned chunks) and an output chunk.
struct BenchInstance {
  BenchInstance(IsaBuild build, int frames, size_t inputFrames) {
    SetCpuLevelOverrideForTesting(CpuLevelOf(build));
    brelvoxa_SetLogSeverity(BRELVOXA_LOG_ERROR);
    brelvoxa_parameters* parameters = brelvoxa_NewParameters();
    handle = brelvoxa_InitProcess3(nullptr, parameters, frames);
    brelvoxa_FreeParameters(parameters);
    SetCpuLevelOverrideForTesting(0);
    const std::vector<float> noise = test::ProgrammeNoise(inputFrames, 0.2f, 1);
    input = static_cast<float*>(AlignedAlloc64(noise.size() * sizeof(float)));
    std::memcpy(input, noise.data(), noise.size() * sizeof(float));
    output = static_cast<float*>(AlignedAlloc64(2 * 256 * sizeof(float)));
  }
  ~BenchInstance() {
    brelvoxa_ExitProcess(handle);
    AlignedFree64(input);
    AlignedFree64(output);
  }
  brelvoxa_instance* handle = nullptr;
  float* input = nullptr;
  float* output = nullptr;
};

template <int N, bool kBare>
void BM_Process(benchmark::State& state) {
  const auto build = IsaBuild(state.range(0));
  if (!Prepare(state, build)) return;
  constexpr int kChunks = kChunksOfInput * 32 / N;
  BenchInstance b(build, N, size_t(N) * kChunks);
  if (!b.handle) return state.SkipWithError("no instance");
  IStageChain* chain = capi::FromHandle(b.handle)->Processing().CurrentChain();
  int k = 0;
  for (auto _ : state) {
    const float* in = b.input + size_t(2 * N) * k;
    if constexpr (kBare)
      chain->Process(in, b.output);
    else
      brelvoxa_ProcessAudio(b.handle, in, b.output);
    benchmark::DoNotOptimize(b.output);
    k = k + 1 == kChunks ? 0 : k + 1;
  }
  CountRealTime<N>(state);
}

// One packet of P frames in, one out, through the queue of an N = 48 instance.
template <int P>
void BM_Queue(benchmark::State& state) {
  const auto build = IsaBuild(state.range(0));
  if (!Prepare(state, build)) return;
  constexpr int kPackets = kChunksOfInput * 32 / P;
  BenchInstance b(build, 48, size_t(P) * kPackets);
  if (!b.handle) return state.SkipWithError("no instance");
  std::vector<uint8_t> packets(static_cast<size_t>(P) * kPackets * 6), out(static_cast<size_t>(P) * 6);
  brelvoxa_AudioConvertTo(b.input, packets.data(), uint32_t(2 * P * kPackets), BRELVOXA_FORMAT_S24_BE);
  int k = 0;
  for (auto _ : state) {
    brelvoxa_AddAudio(b.handle, packets.data() + size_t(P) * 6 * k, P, BRELVOXA_FORMAT_S24_BE);
    brelvoxa_GetAudio(b.handle, out.data(), P, BRELVOXA_FORMAT_S24_BE);
    benchmark::DoNotOptimize(out.data());
    k = k + 1 == kPackets ? 0 : k + 1;
  }
  CountRealTime<P>(state);
}

void CApiProcess32(benchmark::State& state) { BM_Process<32, false>(state); }
void BareChain32(benchmark::State& state) { BM_Process<32, true>(state); }
void CApiProcess256(benchmark::State& state) { BM_Process<256, false>(state); }
void BareChain256(benchmark::State& state) { BM_Process<256, true>(state); }
void CApiQueue12(benchmark::State& state) { BM_Queue<12>(state); }
void CApiQueue48(benchmark::State& state) { BM_Queue<48>(state); }

// The builds: SSE2, AVX2+FMA, AVX-512.
BENCHMARK(CApiProcess32)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);
BENCHMARK(BareChain32)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);
BENCHMARK(CApiProcess256)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);
BENCHMARK(BareChain256)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);
BENCHMARK(CApiQueue12)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);
BENCHMARK(CApiQueue48)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);

}  // namespace
}  // namespace brelvox::bench
