// What CCloudProcessing::ProcessAudio costs per chunk beyond the chain's own
// Process: the instance runs an empty chain, so the time is the audio path's
// own (tracing activity, clock read and rate check, readiness queries, the
// virtual calls). Without a provider, with a provider that does not listen,
// and with a listening one whose sink does nothing. "share": the time as a
// share of the chunk period N / 48000 s. ChainCallOnly is the bare virtual
// call into the same empty chain, for subtraction.
#include <memory>
#include <vector>

#include "bench/bench_util.h"
#include "instance/processing.h"

namespace brelvox::bench {
namespace {

void NoOpSink(void*, const char*, int32_t, uint64_t, int32_t, const brelvoxa_activity_id*,
              const brelvoxa_activity_id*, const char*) {}

enum class Tracing { kNone = 0, kNotListening = 1, kListening = 2 };

template <int N>
void SetShare(benchmark::State& state) {
  state.counters["share"] = benchmark::Counter(double(N) / 48000.0 * double(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <int N>
void BM_ProcessAudioOverhead(benchmark::State& state) {
  const auto tracing = Tracing(state.range(0));
  ProcessingTestHooks hooks;
  hooks.chainFactory = [](IsaBuild, int, IChainOwner&, const ChainRecord&) {
    return std::unique_ptr<IStageChain>(new EmptyChain);
  };
  SetProcessingTestHooks(&hooks);
  {
    CProcessingInstance processing(false, CParameters(), N);
    SetProcessingTestHooks(nullptr);  // the steady clock from here on
    processing.SetTraceName("Studio A");
    brelvoxa_tracing_provider provider{};
    provider.write_event = &NoOpSink;
    provider.level = tracing == Tracing::kListening ? 5 : 0;
    provider.keyword_any = tracing == Tracing::kListening ? 0x1 : 0;
    if (tracing != Tracing::kNone) processing.AudioTrace().provider = &provider;
    brelvoxa_activity_id process{};
    process.bytes[3] = 7;
    SetTraceActivityId(processing.AudioTrace(), process);
    std::vector<float> in(2 * N), out(2 * N);
    for (auto _ : state) {
      processing.ProcessAudio(in.data(), out.data());
      benchmark::ClobberMemory();
    }
    state.SetLabel(tracing == Tracing::kNone           ? "no provider"
                   : tracing == Tracing::kNotListening ? "provider not listening"
                                                       : "listening, no-op sink");
  }
  SetShare<N>(state);
}

template <int N>
void BM_ChainCallOnly(benchmark::State& state) {
  std::unique_ptr<IStageChain> chain(new EmptyChain);
  IStageChain* volatile current = chain.get();
  std::vector<float> in(2 * N), out(2 * N);
  for (auto _ : state) {
    current->Process(in.data(), out.data());
    benchmark::ClobberMemory();
  }
  SetShare<N>(state);
}

void ProcessAudioOverhead32(benchmark::State& state) { BM_ProcessAudioOverhead<32>(state); }
void ProcessAudioOverhead256(benchmark::State& state) { BM_ProcessAudioOverhead<256>(state); }
void ChainCallOnly32(benchmark::State& state) { BM_ChainCallOnly<32>(state); }
void ChainCallOnly256(benchmark::State& state) { BM_ChainCallOnly<256>(state); }

BENCHMARK(ProcessAudioOverhead32)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(ProcessAudioOverhead256)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(ChainCallOnly32);
BENCHMARK(ChainCallOnly256);

}  // namespace
}  // namespace brelvox::bench
