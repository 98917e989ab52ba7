// The merge functions through their C interface: logging, invalid handles,
// the merged text read again, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "instance/process_description.h"
#include "tests/support/log_capture.h"
#include "web/ui/vars/xml.h"
#include "web/ui/varsmuxer/varsmuxer.h"

namespace brelvox::varsmuxer {
namespace {

// A small module with one object, a scale, a preset entry, a status bar control and options. Its
// paths carry no module name yet; the merge tests check that they gain one. The spaces around the
// variable's text are there to be compared after the round trip.
const char* kPlugin = R"(<process>
  <objects><object id="gate"><preset><var id="thr" scale="lvl"> text </var></preset>
    <workspace id="process" showvar="/preset.gate.thr"/></object></objects>
  <scales><scale mode="float" id="lvl" min="0" max="1"/></scales>
  <preset><object id="gate" object="gate" title="Gate"/></preset>
  <statusbar><metertext var="/vu.gate.x" pos="first"/></statusbar>
  <options><gate/></options>
</process>)";

// Walks through the failures in two parts: what creating and configuring logs, then what a wrong
// handle logs in the other calls.
TEST(VarsMuxer, LogsFailuresAndInvalidHandles) {
  test::LogCapture capture(kWarn);
  EXPECT_EQ(MuxVarsCreate("<x"), 0u);
  // Gives only the start of the message, since the parser's own wording follows it.
  EXPECT_EQ(capture.Count(kError, "MuxVarsCreate: XML error "), 1);
  // Well-formed text that fails one step later: preset and vu of one object both declare "a". The
  // caller gets the same zero handle, so only the log tells the two failures apart.
  EXPECT_EQ(MuxVarsCreate("<process><objects><object id=\"o\"><preset><var id=\"a\"/></preset>"
                          "<vu><var id=\"a\"/></vu></object></objects></process>"),
            0u);
  EXPECT_EQ(capture.Count(kError, "MuxVarsCreate: Initialize error Can not use same name"), 1);

  const uintptr_t config = MuxConfigNew();
  MuxConfigAddOption(config, "workonly", "1");
  EXPECT_EQ(capture.Count(kWarn, "Unexpected Merge Config option 'workonly'"), 1);
  // Drops the messages checked so far, because the comparison at the end is with the complete
  // list.
  capture.Clear();
  // A live handle of the wrong kind is refused just like zero: a configuration does not pass for a
  // variable description.
  EXPECT_EQ(MuxVarsGet(config), nullptr);
  EXPECT_EQ(MuxVarsError(0), nullptr);
  EXPECT_EQ(MuxVarsAdd(config, "m", kPlugin, config), -1);
  // This delete is valid and logs nothing; it turns the handle stale for the two calls that
  // follow.
  MuxConfigDelete(config);
  MuxConfigSetPos(config, 1);
  MuxVarsDelete(config);
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{"MuxVarsGet with invalid handle", "MuxVarsError with invalid handle",
                                      "MuxVarsAdd with invalid handle", "MuxConfigSetPos with invalid handle",
                                      "MuxVarsDelete with invalid handle"}));
}

// Reaches the same merged model in two ways, through the C interface and its text, and by calling
// the model directly, then compares them.
TEST(VarsMuxer, MergedTextReadsBackToTheMergedModel) {
  // The variable shares its name with the namespace. That works because a name in front of :: is
  // looked up among namespaces and types only.
  const uintptr_t vars = MuxVarsCreate(GetProcessXml());
  const uintptr_t config = MuxConfigNew();
  MuxConfigSetPos(config, vars::kInsertPosOutput);
  MuxConfigAddOption(config, "TitlePrefix", "P ");
  ASSERT_EQ(MuxVarsAdd(vars, "fm1", kPlugin, config), 0) << MuxVarsError(vars);
  // The text must be read before the handle that supplied it is deleted.
  vars::Process again = vars::ReadProcess(MuxVarsGet(vars));
  again.Initialize("");
  MuxConfigDelete(config);
  MuxVarsDelete(vars);

  // The same merge by hand. Main description and plugin are both initialised, each under its own
  // module name, before they are merged.
  vars::Process expected = vars::ReadProcess(GetProcessXml());
  expected.Initialize("");
  vars::Process plugin = vars::ReadProcess(kPlugin);
  plugin.Initialize("fm1");
  vars::MergeConfig c;
  c.Pos = vars::kInsertPosOutput;
  c.TitlePrefix = "P ";
  expected.MergePosition(plugin, c);
  // Read again, an inserted entry's identifier prefix is its list's: the
  // module stands in its base paths only.
  for (vars::ObjectList* list : {&expected.Preset, &again.Preset, &expected.Settings, &again.Settings})
    for (vars::ObjectOrInsert& e : list->ObjectOrInsert)
      if (e.ModuleName == "fm1") {
        EXPECT_TRUE(e.BaseId == "fm1_process" || e.BaseId == "process") << e.BaseId;
        // Cleared in both models, so that this one permitted difference does not decide the
        // comparison below.
        e.BaseId.clear();
      }
  EXPECT_TRUE(again == expected);
  // The plugin wrote "/preset.gate.thr"; the merge puts the module name right after the slash.
  EXPECT_EQ(again.FindObject("fm1_gate").Workspace[0].ShowVar, "/fm1.preset.gate.thr");
  EXPECT_EQ(again.BuildVarPath("thr", again.FindObject("fm1_gate"), again.Preset, -1, -1), "fm1.preset.gate.thr");
}

// Eight threads run forty full cycles each, 320 in all, with handles of their own. What they share
// is the main text, which is only read, and the failure counter.
TEST(VarsMuxer, ManyThreadsAtOnce) {
  const std::string main = "<process><preset><insertpoint id=\"PLUGIN_INSERTPOS_OUTPUT\"/></preset></process>";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captures t by value, because the loop changes it while the thread may still be starting.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const uintptr_t vars = MuxVarsCreate(main.c_str());
        const uintptr_t config = MuxConfigNew();
        MuxConfigSetPos(config, vars::kInsertPosOutput);
        MuxConfigAddOption(config, "NoOptions", "");
        // Differs for each thread and round, for example "p3_17", so text that came from another
        // thread's description would not contain it.
        const std::string name = "p" + std::to_string(t) + "_" + std::to_string(i);
        if (vars == 0 || config == 0 || MuxVarsAdd(vars, name.c_str(), kPlugin, config) != 0) ++failures;
        const char* text = MuxVarsGet(vars);
        // The null test comes first: building a string from a null pointer is undefined.
        if (!text || std::string(text).find("_modulename=\"" + name + "\"") == std::string::npos) ++failures;
        if (MuxVarsError(vars) != nullptr) ++failures;
        MuxConfigDelete(config);
        MuxVarsDelete(vars);
      }
    });
  }
  // Joining before the counter is read also keeps the captured locals alive for as long as a
  // thread uses them.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace brelvox::varsmuxer
