// Reports of the processor state document to one client: a change report of
// an unchanged state (what a browser polling every 20 ms costs), one after a
// meter set changed, a client's first (full) report and a full write.
// The Instance* cases make the same reports through the instance, as a
// client's "change" and "get" get them: the status refresh (every poll, the
// clock moving 20 ms per refresh), the parameter lock and the report; the
// chain stands in and its status read-out moves the input meter set when the
// case asks for it.
// Counter answer_bytes: the compact text of the answer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "commands/state_answers.h"
#include "instance/processing.h"
#include "params/state_document.h"

namespace brelvox::bench {
namespace {

// Times answer(target) into a fresh null target per iteration.
template <class Answer>
void MeasureAnswers(benchmark::State& state, Answer&& answer) {
  size_t bytes = 0;
  for (auto _ : state) {
    JsonValue target;
    answer(target);
    benchmark::DoNotOptimize(target);
    state.PauseTiming();
    const std::optional<std::string> text = JsonToText(target);
    bytes = text ? text->size() : 0;
    state.ResumeTiming();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_ChangeReportUnchanged(benchmark::State& state) {
  const CProcessorState current;
  CProcessorState snapshot;
  JsonValue first;
  (void)ReportProcessorState(first, current, snapshot, BindExistingOnly, true);
  MeasureAnswers(state, [&](JsonValue& target) {
    (void)ReportProcessorState(target, current, snapshot, BindExistingOnly, false);
  });
}
BENCHMARK(BM_ChangeReportUnchanged)->Unit(benchmark::kMicrosecond);

void BM_ChangeReportMeterSet(benchmark::State& state) {
  CProcessorState current;
  CProcessorState snapshot;
  JsonValue first;
  (void)ReportProcessorState(first, current, snapshot, BindExistingOnly, true);
  double level = 0;
  MeasureAnswers(state, [&](JsonValue& target) {
    level += 1.0;
    current.vu.in.bs_moment = -level;
    current.vu.in.bs_short = -level;
    current.vu.in.bs_long = -level;
    (void)ReportProcessorState(target, current, snapshot, BindExistingOnly, false);
  });
}
BENCHMARK(BM_ChangeReportMeterSet)->Unit(benchmark::kMicrosecond);

// A refresh's worth of moving meters with the MPX analysis on: the MPX
// spectrum (3 x 321), the MPX power statistics (401) and the audio spectra
// (6 x 200) all differ from the client's copy. The compact text is timed
// too: it is half of an answer's cost.
void BM_ChangeReportSpectra(benchmark::State& state) {
  CProcessorState current;
  CProcessorState snapshot;
  JsonValue first;
  (void)ReportProcessorState(first, current, snapshot, BindExistingOnly, true);
  // Two refreshes' worth of readings, taken in turn.
  StatusTree readings[2];
  for (int r = 0; r < 2; ++r) {
    StatusTree& st = readings[r];
    for (HoldMeterVector* v : {&st.mpx.fft, &st.settings.dft.in, &st.settings.dft.out}) {
      const size_t n = v == &st.mpx.fft ? 321 : 200;
      for (std::vector<double>* curve : {&v->hold, &v->pk, &v->vu}) {
        curve->resize(n);
        for (size_t i = 0; i < n; ++i) (*curve)[i] = -60.0 + 13.3 * std::sin(0.037 * double(i) + 0.1 * r);
      }
    }
    std::vector<double>& stats = st.settings.mpxpower.stats;
    stats.assign(401, 0.0);
    const double total = 768000.0 * (r + 1);
    for (size_t i = 120; i < 280; ++i) stats[i] = std::floor(total / (1.0 + std::abs(double(i) - 200.0))) / total;
  }
  StatusTree& st = current.vu;
  size_t bytes = 0;
  int turn = 0;
  for (auto _ : state) {
    const StatusTree& reading = readings[turn ^= 1];
    st.mpx.fft = reading.mpx.fft;
    st.settings.dft = reading.settings.dft;
    st.settings.mpxpower.stats = reading.settings.mpxpower.stats;
    JsonValue target;
    (void)ReportProcessorState(target, current, snapshot, BindExistingOnly, false);
    const std::optional<std::string> text = JsonToText(target);
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChangeReportSpectra)->Unit(benchmark::kMicrosecond);

void BM_FirstReport(benchmark::State& state) {
  const CProcessorState current;
  MeasureAnswers(state, [&](JsonValue& target) {
    CProcessorState snapshot;
    (void)ReportProcessorState(target, current, snapshot, BindExistingOnly, true);
  });
}
BENCHMARK(BM_FirstReport)->Unit(benchmark::kMicrosecond);

void BM_FullWrite(benchmark::State& state) {
  const CProcessorState current;
  MeasureAnswers(state, [&](JsonValue& target) { (void)WriteJsonProcessorState(target, current, BindNone); });
}
BENCHMARK(BM_FullWrite)->Unit(benchmark::kMicrosecond);

// --- through the instance -------------------------------------------------------------

class ReadOutChain final : public IStageChain {
 public:
  explicit ReadOutChain(StatusTree* status) : status_(status) {}
  void Process(const float*, float*) override {}
  void ProcessPlanar(const float* const[2], float* const[2]) override {}
  void ApplyChangedSettings() override {}
  bool IsReady() override { return true; }
  void ReadStatus() override {
    if (!moveMeters) return;
    level_ += 1.0;
    status_->in.bs_moment = -level_;
    status_->in.bs_short = -level_;
    status_->in.bs_long = -level_;
  }

  bool moveMeters = false;

 private:
  StatusTree* status_;
  double level_ = 0;
};

int64_t g_pollClock = 0;
int64_t PollClock() { return g_pollClock += 20000000; }

// An instance on the stand-in chain and one client that has had its first
// report.
class PolledInstance {
 public:
  PolledInstance() {
    hooks_.clock = &PollClock;
    hooks_.chainFactory = [this](IsaBuild, int, IChainOwner&, const ChainRecord& record) {
      auto chain = std::make_unique<ReadOutChain>(record.status);
      chain_ = chain.get();
      return std::unique_ptr<IStageChain>(std::move(chain));
    };
    SetProcessingTestHooks(&hooks_);
    processing = std::make_unique<CProcessingInstance>(false, CParameters(), 256);
    JsonValue first;
    (void)DiffToJSON(*processing, client, first, BindExistingOnly, true);
    client.firstRequest = false;
  }
  ~PolledInstance() {
    processing.reset();
    SetProcessingTestHooks(nullptr);
  }
  ReadOutChain& Chain() { return *chain_; }

  std::unique_ptr<CProcessingInstance> processing;
  services::CJsonClientContext client;

 private:
  ProcessingTestHooks hooks_;
  ReadOutChain* chain_ = nullptr;
};

void BM_InstanceChangeUnchanged(benchmark::State& state) {
  PolledInstance polled;
  MeasureAnswers(state, [&](JsonValue& target) {
    (void)DiffToJSON(*polled.processing, polled.client, target, BindExistingOnly, false);
  });
}
BENCHMARK(BM_InstanceChangeUnchanged)->Unit(benchmark::kMicrosecond);

void BM_InstanceChangeMeterSet(benchmark::State& state) {
  PolledInstance polled;
  polled.Chain().moveMeters = true;
  MeasureAnswers(state, [&](JsonValue& target) {
    (void)DiffToJSON(*polled.processing, polled.client, target, BindExistingOnly, false);
  });
}
BENCHMARK(BM_InstanceChangeMeterSet)->Unit(benchmark::kMicrosecond);

void BM_InstanceFirstReport(benchmark::State& state) {
  PolledInstance polled;
  MeasureAnswers(state, [&](JsonValue& target) {
    polled.client.firstRequest = true;
    (void)DiffToJSON(*polled.processing, polled.client, target, BindExistingOnly, polled.client.firstRequest);
  });
}
BENCHMARK(BM_InstanceFirstReport)->Unit(benchmark::kMicrosecond);

void BM_InstanceGet(benchmark::State& state) {
  PolledInstance polled;
  MeasureAnswers(state, [&](JsonValue& target) {
    (void)polled.processing->BuildGetAnswer(polled.client, target, BindExistingOnly, false, false);
  });
}
BENCHMARK(BM_InstanceGet)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brelvox::bench
