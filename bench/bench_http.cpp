// HTTP client against the local test server: 1000 sequential 1 KiB GETs over
// reused connections and 200 concurrent ones, in requests per second, with
// the longest stall of the loop during the run (the worst lateness of a 1 ms
// timer on it, which bounds the longest single callback from below).
#include <benchmark/benchmark.h>
#include <event2/event.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "services/event_services.h"
#include "services/http_client.h"
#include "services/http_request.h"
#include "services/library_setup.h"
#include "services/loop_objects.h"
#include "tests/support/child_server.h"

namespace brelvox::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct HttpRun {
  HttpRun() {
    static const bool once = (services::LibraryInitB(), true);
    (void)once;
    services.Start();
    timer = services.NewTimer(
        [this] {
          const Clock::time_point now = Clock::now();
          if (lastTick != Clock::time_point{})
            worstStallMs = std::max(worstStallMs, std::chrono::duration<double, std::milli>(now - lastTick).count() - 1.0);
          lastTick = now;
        },
        true);
  }
  ~HttpRun() {
    timer->Cancel();
    services.Stop();
  }
  // Runs the loop on this thread until `done` requests have finished.
  void PumpUntil(const int& finished, int target) {
    while (finished < target) {
      timeval slice{0, 1000};
      event_base_loopexit(services.Base(), &slice);
      event_base_loop(services.Base(), 0);
    }
  }
  services::CEventServices services;
  std::shared_ptr<services::CLoopTimer> timer;
  Clock::time_point lastTick{};
  double worstStallMs = 0.0;
};

test::ChildServer& Server() {
  static test::ChildServer server({"python3", test::ServerScript()});
  return server;
}

// `requests` GETs of 1 KiB, one after the other or all at once.
void RunGets(benchmark::State& state, int requests, bool sequential) {
  const std::string url = Server().Url("/file/1024");
  for (auto _ : state) {
    HttpRun run;
    services::CHttpRequest request(run.services.HttpClient());
    run.timer->Start(1);
    int finished = 0, failed = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < requests; ++i) {
      request.Get(url.c_str(), {}, [&](int code, long, services::HttpHeaders, std::string body, std::string) {
        failed += code != 0 || body.size() != 1024;
        ++finished;
      });
      if (sequential) run.PumpUntil(finished, i + 1);
    }
    run.PumpUntil(finished, requests);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed != 0) state.SkipWithError("a request failed");
    state.counters["requests_per_s"] = benchmark::Counter(double(requests) / seconds);
    state.counters["longest_loop_stall_ms"] = run.worstStallMs;
  }
}

void BM_HttpSequentialGets(benchmark::State& state) { RunGets(state, 1000, true); }
BENCHMARK(BM_HttpSequentialGets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HttpConcurrentGets(benchmark::State& state) { RunGets(state, 200, false); }
BENCHMARK(BM_HttpConcurrentGets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace brelvox::bench
