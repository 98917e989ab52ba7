// The whole stage chain with the default parameter tree, the MPX output bound
// and RDS on, on programme-like noise, per build (chosen through the CPU-level override) and chunk size:
// the ratio to real time and the 99.9th-percentile chunk time as a share of
// the chunk period.
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/bench_util.h"
#include "rds/static_init.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

namespace brelvox::bench {
namespace {

int LevelOf(IsaBuild build) {
  switch (build) {
    case IsaBuild::kSse2: return 4;
    case IsaBuild::kSse42: return 8;
    case IsaBuild::kAvx: return 9;
    case IsaBuild::kAvx2Fma: return 11;
    case IsaBuild::kAvx512: return 12;
  }
  return 4;
}

template <int N>
void BM_StageChain(benchmark::State& state, IsaBuild build) {
  if (!Prepare(state, build)) return;
  SetCpuLevelOverrideForTesting(LevelOf(build));
  test::PrepareBuild(SelectedBuild());
  StaticInitializeRdsTables();
  test::TestOwner owner;
  owner.settings.rds.on = true;
  owner.settings.rds.pi = "C2A5";
  owner.settings.rds.ps = "BRELVOX";
  owner.settings.rds.rt_on = true;
  owner.settings.rds.rt = "Benchmark radio text";
  owner.mpx.assign(size_t(4 * N), 0.0f);
  owner.Create(N, SelectedBuild());
  owner.ApplyAll();
  constexpr int kChunks = 48000 * 4 / N;
  const std::vector<float> in = test::ProgrammeNoise(size_t(N) * kChunks, 0.2f, 1);
  std::vector<float> out(2 * N);
  std::vector<double> times;
  times.reserve(1 << 20);
  int k = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    owner.Chain().Process(in.data() + 2 * N * k, out.data());
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(out.data());
    k = k + 1 == kChunks ? 0 : k + 1;
  }
  SetCpuLevelOverrideForTesting(0);
  CountRealTime<N>(state);
  if (!times.empty()) {
    const size_t at = std::min(times.size() - 1, size_t(double(times.size()) * 0.999));
    std::nth_element(times.begin(), times.begin() + at, times.end());
    state.counters["p999_share"] = times[at] / (double(N) / 48000.0);
  }
}

void StageChain32(benchmark::State& state) { BM_StageChain<32>(state, IsaBuild(state.range(0))); }
void StageChain256(benchmark::State& state) { BM_StageChain<256>(state, IsaBuild(state.range(0))); }

// The builds: SSE2, AVX2+FMA, AVX-512.
BENCHMARK(StageChain32)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);
BENCHMARK(StageChain256)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);

}  // namespace
}  // namespace brelvox::bench
