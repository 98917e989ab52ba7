// The rights filter on the browser's polling path: Allowed_Rec on the full
// "get" answer of a fresh instance for a caller with the rights "x"
// (microseconds per answer; the copy of the tree each answer needs is not
// counted), and the whole answer path of a bridge: decode, filter, write.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "brelvoxa.h"
#include "web/server/api/message_filters.h"
#include "web/server/json/json_writer.h"

namespace brelvox::bench {
namespace {

// The full "get" answer of a fresh instance.
std::string FullGetAnswer() {
  brelvoxa_SetLogSeverity(BRELVOXA_LOG_ERROR);
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  brelvoxa_instance* handle = brelvoxa_InitProcess3(nullptr, parameters, 64);
  brelvoxa_FreeParameters(parameters);
  std::thread loop([handle] { brelvoxa_StartUpdateThread(handle, 0); });
  brelvoxa_WaitUpdateThreadReady(handle, 5000);
  brelvoxa_client* client = brelvoxa_NewClient(handle);
  char* answer = brelvoxa_ProcessJson(client, R"({"get":null})", nullptr);
  std::string text = answer ? answer : "";
  brelvoxa_FreeJsonAnswer(answer);
  brelvoxa_DeleteClient(client);
  brelvoxa_StopUpdateThread(handle);
  loop.join();
  brelvoxa_ExitProcess(handle);
  return text;
}

const std::string& Answer() {
  static const std::string text = FullGetAnswer();
  return text;
}

void BM_AllowedRecFullGet(benchmark::State& state) {
  JsonValue parsed;
  if (!ParseJson(Answer(), parsed)) return state.SkipWithError("no get answer");
  const web::api::ModuleList modules{""};
  const auto access = web::auth::Access::FromText("x");
  for (auto _ : state) {
    state.PauseTiming();
    JsonValue answer = JsonCopy(parsed);
    state.ResumeTiming();
    benchmark::DoNotOptimize(web::api::Allowed_Rec(modules, access, answer));
  }
  state.counters["answer_bytes"] = static_cast<double>(Answer().size());
}
BENCHMARK(BM_AllowedRecFullGet)->Unit(benchmark::kMicrosecond);

void BM_BridgeAnswerPathFullGet(benchmark::State& state) {
  const web::api::ModuleList modules{""};
  const auto access = web::auth::Access::FromText("x");
  for (auto _ : state) {
    JsonValue answer;
    ParseJson(Answer(), answer);
    web::api::Allowed_Rec(modules, access, answer);
    benchmark::DoNotOptimize(web::WriteJson(answer));
  }
}
BENCHMARK(BM_BridgeAnswerPathFullGet)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brelvox::bench
