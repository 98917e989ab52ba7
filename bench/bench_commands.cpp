// JSON requests of a host client through brelvoxa_ProcessJson with the
// update loop running: an unchanged-state "change" round trip, without and
// with one JSON plugin, and a "set" that records an undo step. Microseconds
// per request (real time).
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "commands/undo_engine.h"

namespace {

struct RunningInstance {
  // plugin: the test plugin's JSON variant loaded as "tp".
  explicit RunningInstance(bool plugin = false) {
    brelvoxa_SetLogSeverity(BRELVOXA_LOG_ERROR);
    brelvoxa_parameters* parameters = brelvoxa_NewParameters();
#ifdef BRELVOX_PLUGIN_DIR
    if (plugin) {
      brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_DIR", BRELVOX_PLUGIN_DIR);
      brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_NODEFAULT", "1");
      brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS", "tp=testplug_json");
    }
#else
    (void)plugin;
#endif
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

// The whole-tree "change" a browser polls with, without (0) and with (1) a
// JSON plugin, whose part of the answer is one exchange with it.
void BM_ChangeWithPlugins(benchmark::State& state) {
  RunningInstance instance(state.range(0) != 0);
  instance.Ask(R"({"change":null})");
  for (auto _ : state) {
    char* answer = brelvoxa_ProcessJson(instance.client, R"({"change":null})", nullptr);
    benchmark::DoNotOptimize(answer);
    brelvoxa_FreeJsonAnswer(answer);
  }
}
#ifdef BRELVOX_PLUGIN_DIR
BENCHMARK(BM_ChangeWithPlugins)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// The undo clock moves 6 s per request, past the window that merges like
// changes, so every set records a step of its own.
void BM_SetWithUndoStep(benchmark::State& state) {
  RunningInstance instance;
  int64_t now = 0;
  brelvox::capi::FromHandle(instance.handle)->Processing().UndoEngine().SetClock([&now] {
    return now += 6'000'000'000;
  });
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
