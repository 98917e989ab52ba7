// airhost's CPU per second of audio in raw mode, against the chain alone at
// the same N. 60 s of programme-like float from a tmpfs file through
// `airhost -r -d 60 -f N` into a tmpfs file; user + sys of the process from
// wait4. The cost of a 0 s input (start-up and shutdown) is reported apart
// and taken off. "host_share_pct": what airhost adds to the chain's CPU;
// "capi_cpu_per_audio_s": brelvoxa_ProcessAudio alone, the instance's part of it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "core/aligned.h"
#include "tests/chain/chain_test_util.h"
#include "tests/services/loop_fixture.h"

namespace brelvox::bench {
namespace {

constexpr int kSeconds = 60;
constexpr int kRepeats = 3;  // the least of three runs counts

struct ProcessCost {
  double cpu = 0.0;   // user + sys, seconds
  double wall = 0.0;  // seconds
};

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

ProcessCost RunAirhost(const std::filesystem::path& input, const std::filesystem::path& output,
                       const std::filesystem::path& storage, int frames) {
  const std::string port = std::to_string(test::FreePort()), n = std::to_string(frames), seconds = std::to_string(kSeconds);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(null, 2);
    execl(AIRHOST_PATH, "airhost", "-r", "-d", seconds.c_str(), "-f", n.c_str(), "-j", port.c_str(), "-D",
          storage.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  ProcessCost cost;
  cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.cpu = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(usage.ru_utime) + Seconds(usage.ru_stime) : -1.0;
  return cost;
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The chain of a fresh instance (the build this CPU picks, as in airhost)
// over the same input, chunk by chunk; with throughInterface, the same
// through brelvoxa_ProcessAudio (the instance around the chain).
double ChainCpu(const std::vector<float>& programme, int frames, bool throughInterface) {
  brelvoxa_SetLogSeverity(BRELVOXA_LOG_ERROR);
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  brelvoxa_SetParameter(parameters, "FILE_MODE", std::to_string(kSeconds).c_str());
  brelvoxa_instance* handle = brelvoxa_InitProcess3(nullptr, parameters, frames);
  brelvoxa_FreeParameters(parameters);
  if (!handle) return -1.0;
  IStageChain* chain = capi::FromHandle(handle)->Processing().CurrentChain();
  float* in = static_cast<float*>(AlignedAlloc64(2 * size_t(frames) * sizeof(float)));
  float* out = static_cast<float*>(AlignedAlloc64(2 * size_t(frames) * sizeof(float)));
  const double start = ThreadCpu();
  for (size_t at = 0; (at + size_t(frames)) * 2 <= programme.size(); at += size_t(frames)) {
    std::memcpy(in, programme.data() + 2 * at, 2 * size_t(frames) * sizeof(float));
    if (throughInterface)
      brelvoxa_ProcessAudio(handle, in, out);
    else
      chain->Process(in, out);
    benchmark::DoNotOptimize(out);
  }
  const double cpu = ThreadCpu() - start;
  AlignedFree64(in);
  AlignedFree64(out);
  brelvoxa_ExitProcess(handle);
  return cpu;
}

void AirhostRaw(benchmark::State& state) {
  const int frames = int(state.range(0));
  const std::filesystem::path root = std::filesystem::path("/dev/shm") / ("airhost_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "st" / "state");
  const std::vector<float> programme = test::ProgrammeNoise(size_t(kSeconds) * 48000, 0.2f, 1);
  {
    FILE* file = std::fopen((root / "in.raw").c_str(), "wb");
    std::fwrite(programme.data(), sizeof(float), programme.size(), file);
    std::fclose(file);
    std::fclose(std::fopen((root / "empty.raw").c_str(), "wb"));
  }
  ProcessCost startup{1e9, 1e9}, full{1e9, 1e9};
  double chain = 1e9, capi = 1e9;
  for (auto _ : state) {
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      const ProcessCost empty = RunAirhost(root / "empty.raw", root / "out.raw", root / "st", frames);
      const ProcessCost run = RunAirhost(root / "in.raw", root / "out.raw", root / "st", frames);
      if (empty.cpu < 0 || run.cpu < 0) {
        state.SkipWithError("airhost failed");
        break;
      }
      if (std::filesystem::file_size(root / "out.raw") != programme.size() / size_t(2 * frames) * size_t(8 * frames)) {
        state.SkipWithError("short output");
        break;
      }
      startup = {std::min(startup.cpu, empty.cpu), std::min(startup.wall, empty.wall)};
      full = {std::min(full.cpu, run.cpu), std::min(full.wall, run.wall)};
      chain = std::min(chain, ChainCpu(programme, frames, false));
      capi = std::min(capi, ChainCpu(programme, frames, true));
    }
    state.SetIterationTime(full.wall);
  }
  std::filesystem::remove_all(root);
  const double processing = (full.cpu - startup.cpu) / kSeconds;
  const double chainPerSecond = chain / kSeconds;
  state.counters["startup_cpu_s"] = startup.cpu;
  state.counters["startup_wall_s"] = startup.wall;
  state.counters["airhost_cpu_per_audio_s"] = processing;
  state.counters["chain_cpu_per_audio_s"] = chainPerSecond;
  state.counters["capi_cpu_per_audio_s"] = capi / kSeconds;
  state.counters["host_share_pct"] = 100.0 * (processing - chainPerSecond) / chainPerSecond;
}

BENCHMARK(AirhostRaw)->Arg(64)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace brelvox::bench
