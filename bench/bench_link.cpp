// Round trip of {"change":null} through the in-process link (a connection per
// caller) and through a link manager over TCP to airhost's JSON port (shared
// by the callers), by 1 and by 8 callers: median and 99.9th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "brelvoxa.h"
#include "tests/support/free_port.h"
#include "tests/web/peer_process.h"
#include "web/server/link/direct_link.h"
#include "web/server/link/json_manager.h"
#include "web/server/link/line_scanner.h"
#include "web/server/link/tcp_link.h"

namespace brelvox::bench {
namespace {

using namespace std::chrono_literals;
using web::ConnInstance;

constexpr int kMaxThreads = 8;
constexpr char kRequest[] = "{\"change\":null}\n";
// Samples in microseconds. Each benchmark thread fills only its own slot, so the timed loops need
// no lock; more than kMaxThreads threads would index past the end.
std::array<std::vector<double>, kMaxThreads> latencies;

// Only slots below the current thread count are merged, so samples left over from a run with more
// threads stay out. Thread 0 alone calls this: the library sums counters over the threads, so a
// second caller would double the figures.
void Report(benchmark::State& state) {
  std::vector<double> all;
  for (int t = 0; t < state.threads(); ++t) all.insert(all.end(), latencies[t].begin(), latencies[t].end());
  if (all.empty()) return;
  state.counters["median_us"] = Percentile(all, 0.5);
  state.counters["p999_us"] = Percentile(all, 0.999);
}

// An instance of this process with its update loop running.
struct LocalInstance {
  LocalInstance() {
    brelvoxa_SetLogSeverity(1);
    parameters = brelvoxa_NewParameters();
    instance = brelvoxa_InitProcess3(nullptr, parameters, 64);
    loop = std::thread([this] { brelvoxa_StartUpdateThread(instance, 0); });
    brelvoxa_WaitUpdateThreadReady(instance, 5000);
  }
  // The loop thread uses the instance until it returns, so it is stopped and joined before the
  // instance goes.
  ~LocalInstance() {
    brelvoxa_StopUpdateThread(instance);
    loop.join();
    brelvoxa_ExitProcess(instance);
    brelvoxa_FreeParameters(parameters);
  }
  brelvoxa_parameters* parameters = nullptr;
  brelvoxa_instance* instance = nullptr;
  std::thread loop;
};

std::unique_ptr<LocalInstance> local;
std::shared_ptr<web::Conn> direct;

void BM_DirectRoundTrip(benchmark::State& state) {
  if (state.thread_index() == 0) {
    local = std::make_unique<LocalInstance>();
    direct = web::NewDirectConn(local->instance);
  }
  auto& mine = latencies[static_cast<size_t>(state.thread_index())];
  // The library may call this function several times while it searches for an iteration count that
  // fills the minimum time; samples of earlier trials are dropped.
  mine.clear();
  std::shared_ptr<ConnInstance> connection;
  for (auto _ : state) {
    // Opened inside the loop because thread 0 sets `direct` while the others may already run, and
    // the loop's start is where all threads first meet. It precedes `begin`, so no sample includes
    // connecting.
    if (!connection && direct->Connect({}, {}, connection)) {
      state.SkipWithError("connect failed");
      break;
    }
    const auto begin = std::chrono::steady_clock::now();
    size_t count = 0;
    connection->Write(kRequest, sizeof kRequest - 1, count);
    char buffer[4096];
    // An answer may come in several reads. It is complete when the last byte received is a
    // newline; testing count first keeps count - 1 from wrapping around at zero.
    do {
      if (connection->Read(buffer, sizeof buffer, count)) break;
    } while (count == 0 || buffer[count - 1] != '\n');
    const auto end = std::chrono::steady_clock::now();
    mine.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  if (state.thread_index() != 0) return;
  // Every caller's loop has ended here; the clients go before the instance.
  Report(state);
  direct->CloseAll();
  direct.reset();
  local.reset();
}
BENCHMARK(BM_DirectRoundTrip)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

std::unique_ptr<test::PeerProcess> airhost;
std::unique_ptr<web::JsonManager> manager;

void BM_TcpManagerRoundTrip(benchmark::State& state) {
  if (state.thread_index() == 0) {
    const int port = test::FreePort();
    airhost = std::make_unique<test::PeerProcess>(AIRHOST_PATH, port, "/tmp/brelvox-link-bench");
    manager = std::make_unique<web::JsonManager>(std::stop_token{}, std::stop_token{},
                                                 web::NewTcpConn("127.0.0.1", port, ""));
    // Waits here so that starting the process and connecting to it stay out of the samples.
    manager->WaitConnected(true, 10000ms);
  }
  auto& mine = latencies[static_cast<size_t>(state.thread_index())];
  mine.clear();
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    std::string answer;
    if (manager->ProcessRequestString(kRequest, answer)) {
      state.SkipWithError("request failed");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    mine.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  if (state.thread_index() != 0) return;
  Report(state);
  // The manager goes first, while the process at the other end of its connection still runs.
  manager.reset();
  airhost.reset();
}
// The 99.9th percentile needs many samples: among 1000, only about one lies above it.
BENCHMARK(BM_TcpManagerRoundTrip)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace brelvox::bench
