// Reports of the processor state document to one client: a change report of
// an unchanged state (what a browser polling every 20 ms costs), one after a
// meter set changed, a client's first (full) report and a full write.
// Counter answer_bytes: the compact text of the answer.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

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

}  // namespace
}  // namespace brelvox::bench
