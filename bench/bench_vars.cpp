// The variable description: creating a merge handle from the built-in
// description (read and initialise, as every page generation reads it) and
// merging a plugin of 20 objects into it. Reported in ms per call.
#include <benchmark/benchmark.h>

#include <string>

#include "instance/process_description.h"
#include "web/ui/varsmuxer/varsmuxer.h"

namespace brelvox::bench {
namespace {

// Builds the plugin text in three growing strings: the object definitions, the references under
// preset and the references under settings. Each object has two preset variables, one level meter
// and a workspace with a slider and a switch. The workspace names its switch by the full path, for
// example "/preset.o3.on" for i = 3, so the id must be the same in the definition, the path and
// the reference.
std::string TwentyObjectPlugin() {
  std::string objects, preset, settings;
  for (int i = 0; i < 20; ++i) {
    const std::string id = "o" + std::to_string(i);
    objects += "<object id=\"" + id + "\"><preset><var id=\"gain\" scale=\"lvl\"/><var id=\"on\" scale=\"lvl\"/>"
               "</preset><vu><var id=\"level\"/></vu><workspace id=\"process\" title=\"T\" showvar=\"/preset." + id +
               ".on\"><config><row><slider var=\"gain\"/><onoff var=\"/preset." + id + ".on\"/></row></config>"
               "</workspace></object>";
    (i < 10 ? preset : settings) += "<object id=\"" + id + "\" object=\"" + id + "\" title=\"T\"/>";
  }
  // The scale "lvl" is defined here once, and the gain and on variables of all 20 objects refer to
  // it by that id.
  return "<process><scales><scale mode=\"float\" id=\"lvl\" min=\"0\" max=\"1\" step=\"0.1\" precision=\"1\"/>"
         "</scales><objects>" + objects + "</objects><preset>" + preset + "</preset><settings>" + settings +
         "</settings></process>";
}

void BM_MuxVarsCreateBuiltIn(benchmark::State& state) {
  for (auto _ : state) {
    // Creation and deletion are both inside the timed part. The handle is a plain integer, so
    // nothing releases it unless MuxVarsDelete is called.
    uintptr_t vars = MuxVarsCreate(GetProcessXml());
    benchmark::DoNotOptimize(vars);
    MuxVarsDelete(vars);
  }
}
BENCHMARK(BM_MuxVarsCreateBuiltIn)->Unit(benchmark::kMillisecond);

void BM_MuxVarsAddTwentyObjects(benchmark::State& state) {
  const std::string plugin = TwentyObjectPlugin();
  const uintptr_t config = MuxConfigNew();
  MuxConfigSetPos(config, 16);
  for (auto _ : state) {
    // A merge changes the handle it is given, so every iteration needs a new one made from the
    // built-in description. The pauses keep its creation and deletion out of the result, while the
    // config handle is shared by all iterations.
    state.PauseTiming();
    uintptr_t vars = MuxVarsCreate(GetProcessXml());
    state.ResumeTiming();
    // Any result other than 0 is a failure. The error text belongs to the handle, so it is fetched
    // before the handle is deleted.
    if (MuxVarsAdd(vars, "plug", plugin.c_str(), config) != 0) state.SkipWithError(MuxVarsError(vars));
    state.PauseTiming();
    MuxVarsDelete(vars);
    state.ResumeTiming();
  }
  MuxConfigDelete(config);
}
BENCHMARK(BM_MuxVarsAddTwentyObjects)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvox::bench
