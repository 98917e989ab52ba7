// JSON requests of a host client through brelvoxa_ProcessJson with the
// update loop running: an unchanged-state "change" round trip, and a "set"
// that records an undo step. Microseconds per request (real time).
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "brelvoxa.h"

namespace {

struct RunningInstance {
  RunningInstance() {
    brelvoxa_SetLogSeverity(BRELVOXA_LOG_ERROR);
    brelvoxa_parameters* parameters = brelvoxa_NewParameters();
    handle = brelvoxa_InitProcess3(nullptr, parameters, 64);
    brelvoxa_FreeParameters(parameters);
    loop = std::thread([this] { brelvoxa_StartUpdateThread(handle, 0); });
    brelvoxa_WaitUpdateThreadReady(handle, 5000);
    client = brelvoxa_NewClient(handle);
  }
  ~RunningInstance() {
    brelvoxa_DeleteClient(client);
    brelvoxa_StopUpdateThread(handle);
    loop.join();
    brelvoxa_ExitProcess(handle);
  }
  std::string Ask(const char* request) {
    char* answer = brelvoxa_ProcessJson(client, request, nullptr);
    std::string text = answer ? answer : "";
    brelvoxa_FreeJsonAnswer(answer);
    return text;
  }
  brelvoxa_instance* handle = nullptr;
  brelvoxa_client* client = nullptr;
  std::thread loop;
};

void BM_ChangeUnchanged(benchmark::State& state) {
  RunningInstance instance;
  instance.Ask(R"({"change":null})");  // the full first report
  for (auto _ : state) {
    char* answer = brelvoxa_ProcessJson(instance.client, R"({"change":{"preset":null,"presetinfo":null}})", nullptr);
    benchmark::DoNotOptimize(answer);
    brelvoxa_FreeJsonAnswer(answer);
  }
}
BENCHMARK(BM_ChangeUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Values alternate, each request more than the merge window after the
// last would be needed for a step per request; the engine's merge keeps the
// stack bounded either way.
void BM_SetWithUndoStep(benchmark::State& state) {
  RunningInstance instance;
  int i = 0;
  for (auto _ : state) {
    const std::string request = R"({"set":{"preset":{"agcwide":{"drive":)" + std::to_string(1 + (i++ % 5)) + "}}}}";
    char* answer = brelvoxa_ProcessJson(instance.client, request.c_str(), nullptr);
    benchmark::DoNotOptimize(answer);
    brelvoxa_FreeJsonAnswer(answer);
  }
}
BENCHMARK(BM_SetWithUndoStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
