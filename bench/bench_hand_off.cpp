// Round trip of a JSON request handed to the update loop with a trivial
// command entry, by 1 and by 8 posting threads: median and 99.9th percentile
// of the single round trip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "services/library_setup.h"
#include "services/services_handle.h"

namespace brelvox::bench {
namespace {

using services::CJsonClientContext;
using services::CServicesHandle;

// One loop for the benchmark, run the way the update thread runs it.
struct Loop {
  Loop() {
    static const bool once = (services::LibraryInitB(), true);
    (void)once;
    handle.SetCommandEntry([](std::string_view request, CJsonClientContext&, bool&) { return std::string(request); });
    std::promise<void> started;
    thread = std::thread([this, &started] {
      handle.StartEventServices();
      handle.AddServicesRunRef(1);
      started.set_value();
      handle.RunServices();
      handle.ReleaseServicesAndSaveB();
    });
    started.get_future().wait();
  }
  ~Loop() {
    handle.ReleaseServicesRunRef(0);
    thread.join();
  }
  CServicesHandle handle;
  std::thread thread;
};

constexpr int kMaxThreads = 8;
std::unique_ptr<Loop> loop;
std::array<std::vector<double>, kMaxThreads> latencies;

void BM_PostJsonRequest(benchmark::State& state) {
  if (state.thread_index() == 0) loop = std::make_unique<Loop>();
  auto& mine = latencies[static_cast<size_t>(state.thread_index())];
  mine.clear();
  mine.reserve(1 << 20);
  auto client = std::make_shared<CJsonClientContext>();
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    std::string answer = services::PostJsonRequest(loop->handle, R"({"get":null})", client, nullptr);
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(answer);
    mine.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  if (state.thread_index() != 0) return;
  // The loops of all threads have ended here.
  std::vector<double> all;
  for (int t = 0; t < state.threads(); ++t) all.insert(all.end(), latencies[t].begin(), latencies[t].end());
  if (all.empty()) return;
  state.counters["median_us"] = Percentile(all, 0.5);
  state.counters["p999_us"] = Percentile(all, 0.999);
  loop.reset();
}
BENCHMARK(BM_PostJsonRequest)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

// From setting the refresh byte to the run of the apply function on the
// update loop's 10 ms refresh timer.
void BM_RefreshToApply(benchmark::State& state) {
  Loop refreshLoop;
  auto services = refreshLoop.handle.GetServicesShared();
  std::atomic<uint8_t> request{0};
  std::mutex lock;
  std::condition_variable applied;
  bool done = false;
  std::shared_ptr<services::CLoopTimer> timer;
  std::promise<void> started;
  auto startEvent = services->NewEvent([&] {
    timer = services::StartRefreshTimer(*services, request, [&] {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
      applied.notify_all();
    });
    started.set_value();
  });
  startEvent->Trigger();
  started.get_future().wait();
  std::vector<double> delays;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    request.store(1, std::memory_order_release);
    std::unique_lock<std::mutex> hold(lock);
    applied.wait(hold, [&] { return done; });
    done = false;
    delays.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  state.counters["median_ms"] = Percentile(delays, 0.5);
  state.counters["max_ms"] = *std::max_element(delays.begin(), delays.end());
  std::promise<void> stopped;
  auto stopEvent = services->NewEvent([&] {
    timer.reset();
    stopped.set_value();
  });
  stopEvent->Trigger();
  stopped.get_future().wait();
  stopEvent.reset();
  startEvent.reset();
}
BENCHMARK(BM_RefreshToApply)->UseRealTime()->Iterations(200);

}  // namespace
}  // namespace brelvox::bench
