// Merging plugin descriptions into the built-in one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "instance/process_description.h"
#include "tests/web/ui/vars_test_util.h"
#include "web/ui/vars/xml.h"

namespace brelvox::vars {
namespace {

using test::ErrorOf;

// The pos attributes are deliberately out of document order, so a merge that ignored them would
// show. NB_EQ repeats a define of the built-in description with the same value, while PLUG is new.
// The object gate is used from both the preset and the settings list, which matters for the title
// cases.
const char* kGatePlugin = R"(<process title="ignored">
  <defines><define id="NB_EQ" value="4"/><define id="PLUG" value="2"/></defines>
  <scales><scale mode="float" id="lvl" min="0" max="1"/></scales>
  <objects>
    <object id="gate">
      <preset><var id="thr" scale="lvl"/></preset>
      <workspace id="process" title="Gate" flavor="default"><diagram title="Dia"/>
        <item title="It"><item title="Sub"/></item></workspace>
      <workspace id="settings" flavor="settings"/>
      <workspace id="plain" title="Plain"/>
    </object>
  </objects>
  <preset><object id="gate" object="gate" title="Gate" pos="first"/><insertpoint id="PLUGIN_INSERTPOS_OUTPUT"/></preset>
  <settings><object id="gateset" object="gate"/></settings>
  <presetbar><onoff var="/preset.gate.b" pos="last"/><onoff var="/preset.gate.a"/>
    <onoff var="/preset.gate.thr" pos="first"/></presetbar>
  <statusbar><metertext var="/vu.gate.x" pos="last"/><metertext var="/vu.gate.y" pos="first"/></statusbar>
  <vutable><vutableitem title="Gate"/></vutable>
  <channelbar><led var="/vu.gate.led"/></channelbar>
  <options><gate>1</gate></options>
</process>)";

// A second module without workspaces, bars or defines, for cases that depend on the order of two
// merges.
const char* kCompPlugin = R"(<process>
  <objects><object id="comp"><preset><var id="on"/></preset></object></objects>
  <preset><object id="comp" object="comp"/></preset>
  <settings><object id="compset" object="comp"/></settings>
</process>)";

// Returns a new copy each time, since a merge changes its target.
Process Builtin() {
  Process p = ReadProcess(GetProcessXml());
  p.Initialize("");
  return p;
}

// Initialize puts the module name into ids and paths, so the definition gate becomes fm1_gate.
// This must happen before the merge, which refuses a plugin whose paths equal those of the target.
Process Plugin(const char* text, const char* name) {
  Process p = ReadProcess(text);
  p.Initialize(name);
  return p;
}

// The index of the first entry of the list with that id, or -1.
int IndexOf(const ObjectList& list, const std::string& id, const char* kind = "object") {
  // Objects and insert points share one list, so the element name has to match along with the id.
  for (size_t i = 0; i < list.ObjectOrInsert.size(); ++i)
    if (list.ObjectOrInsert[i].Id == id && list.ObjectOrInsert[i].XMLName == kind) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> VarsOf(const std::vector<WsControl>& controls) {
  std::vector<std::string> vars;
  for (const WsControl& c : controls) vars.push_back(c.VarId);
  return vars;
}

// The check returns void because a failing ASSERT leaves its function with a plain return; it then
// ends that case only.
struct MergeCase {
  const char* name;
  std::function<void()> check;
};

// Spelled out instead of reusing kInsertPosOutput, so a changed value of that constant fails the
// checks on Pos.
const char* kOutput = "PLUGIN_INSERTPOS_OUTPUT";

const MergeCase kMerges[] = {
    {"AtNamedPositionBeforeTheInsertPoints",
     [] {
       Process p = Builtin();
       MergeConfig c;
       c.Pos = kInsertPosOutput;
       p.MergePosition(Plugin(kGatePlugin, "fm1"), c);
       p.MergePosition(Plugin(kCompPlugin, "fm2"), c);
       for (const ObjectList* list : {&p.Preset, &p.Settings}) {
         // Entries go directly before the insert point, which itself stays. Two merges therefore
         // leave fm1 two places and fm2 one place before it, in merge order.
         const int point = IndexOf(*list, kOutput, "insertpoint");
         // Guards the two index computations below, and also catches the -1 of a missing insert
         // point.
         ASSERT_GE(point, 2);
         const ObjectOrInsert& first = list->ObjectOrInsert[point - 2];
         const ObjectOrInsert& second = list->ObjectOrInsert[point - 1];
         EXPECT_EQ(first.ModuleName, "fm1");
         EXPECT_EQ(first.Pos, kOutput);
         EXPECT_EQ(second.ModuleName, "fm2");
         EXPECT_EQ(second.Pos, kOutput);
       }
       // The entry keeps the base path of its module, while the list it now stands in keeps its
       // own.
       EXPECT_EQ(p.Preset.ObjectOrInsert[IndexOf(p.Preset, "gate")].BasePath, "fm1.preset");
       EXPECT_EQ(p.Preset.BasePath, "preset");
       EXPECT_EQ(p.MergedModules, (std::set<std::string>{"fm1", "fm2"}));
       EXPECT_EQ(p.Title, "BRELVOXA");
       // The plugin's own insert point is not taken over.
       EXPECT_EQ(std::count_if(p.Preset.ObjectOrInsert.begin(), p.Preset.ObjectOrInsert.end(),
                               [](const ObjectOrInsert& e) { return e.Id == kOutput; }),
                 1);
     }},
    {"AtPositionNoneAppended",
     [] {
       Process p = Builtin();
       MergeConfig c;
       // Without a named position the prefix is not applied: the title below is still Gate. The
       // entry's own pos="first" is cleared too, and the definition keeps its three workspaces
       // whatever their flavor.
       c.TitlePrefix = "P ";
       p.MergePosition(Plugin(kGatePlugin, "fm1"), c);
       const ObjectOrInsert& last = p.Preset.ObjectOrInsert.back();
       EXPECT_EQ(last.Id, "gate");
       EXPECT_EQ(last.Pos, "");
       EXPECT_EQ(last.Title, "Gate");
       EXPECT_EQ(p.Settings.ObjectOrInsert.back().Id, "gateset");
       EXPECT_EQ(p.FindObject("fm1_gate").Workspace.size(), 3u);
     }},
    {"TitlePrefixAndSuffix",
     [] {
       Process p = Builtin();
       MergeConfig c;
       c.Pos = kInsertPosOutput;
       c.TitlePrefix = "P:";
       c.TitleSuffix = ":S";
       p.MergePosition(Plugin(kGatePlugin, "fm1"), c);
       EXPECT_EQ(p.Preset.ObjectOrInsert[IndexOf(p.Preset, "gate")].Title, "P:Gate:S");
       // The settings entry has no title, so prefix and suffix enclose an empty text.
       EXPECT_EQ(p.Settings.ObjectOrInsert[IndexOf(p.Settings, "gateset")].Title, "P::S");
       // Prepared once per inserted entry: the definition serves both lists.
       const Workspace& ws = p.FindObject("fm1_gate").Workspace[0];
       // Both gate and gateset refer to this definition, so the title is wrapped twice: Gate
       // becomes P:Gate:S, then P:P:Gate:S:S. Diagram and top-level item titles follow, but nested
       // items are left alone.
       EXPECT_EQ(ws.Title, "P:P:Gate:S:S");
       EXPECT_EQ(ws.Diagram->Title, "P:P:Dia:S:S");
       EXPECT_EQ(ws.Item[0].Title, "P:P:It:S:S");
       EXPECT_EQ(ws.Item[0].Item[0].Title, "Sub");
     }},
    {"FlavoursKeptAndRenamed",
     [] {
       Process p = Builtin();
       MergeConfig c;
       c.Pos = kInsertPosOutput;
       c.WorkspaceID = "newid";
       Process plugin = Plugin(kGatePlugin, "fm1");
       // With the settings entry gone, the definition is prepared for a single insertion.
       plugin.Settings.ObjectOrInsert.clear();
       p.MergePosition(plugin, c);
       const std::vector<Workspace>& ws = p.FindObject("fm1_gate").Workspace;
       // The workspace of flavor settings is dropped; the one of flavor default and the one
       // without a flavor remain, both under the new id and with the flavor cleared.
       ASSERT_EQ(ws.size(), 2u);
       EXPECT_EQ(ws[0].Title, "Gate");
       EXPECT_EQ(ws[1].Title, "Plain");
       for (const Workspace& w : ws) {
         EXPECT_EQ(w.Id, "newid");
         EXPECT_EQ(w.Flavor, "");
       }
     }},
    {"MergeInTheMiddleThenBadPosition",
     [] {
       Process p = Builtin();
       p.Merge(Plugin(kCompPlugin, "fm2"));
       const int comp = IndexOf(p.Preset, "comp");
       // Merge without a configuration appends the entry at the end and leaves its Pos empty.
       EXPECT_EQ(comp, static_cast<int>(p.Preset.ObjectOrInsert.size()) - 1);
       EXPECT_EQ(p.Preset.ObjectOrInsert[comp].Pos, "");

       Process named = Builtin();
       MergeConfig c;
       c.Pos = kInsertPosOutput;
       named.MergePosition(Plugin(kCompPlugin, "fm2"), c);
       // The entry complained about is comp, already in the target: it still carries the named
       // position of the earlier merge, which Merge does not accept.
       EXPECT_EQ(ErrorOf([&] { named.Merge(Plugin(kGatePlugin, "fm1")); }),
                 "Object comp has bad position PLUGIN_INSERTPOS_OUTPUT");
     }},
    {"PresetBarsOfOneIdJoin",
     [] {
       Process p = Builtin();
       Process plugin = Plugin(kGatePlugin, "fm1");
       // Bars join when their ids are equal; the single bar checked below shows that no second one
       // was added.
       plugin.PresetBar[0].Id = "process";
       p.PresetBar[0].Control[0].Pos = "last";
       WsControl first;
       first.XMLName = "onoff";
       first.VarId = "target_first";
       first.Pos = "first";
       p.PresetBar[0].Control.push_back(first);
       p.MergePosition(plugin, MergeConfig{});
       ASSERT_EQ(p.PresetBar.size(), 1u);
       // Order of the joined bar: controls marked first, then unmarked ones, then those marked
       // last. Within first and last, the target's control stands before the plugin's, so operate
       // precedes gate.b.
       EXPECT_EQ(VarsOf(p.PresetBar[0].Control),
                 (std::vector<std::string>{"target_first", "/fm1.preset.gate.thr", "/fm1.preset.gate.a", "operate",
                                           "/fm1.preset.gate.b"}));
     }},
    {"StatusBarBadPosition",
     [] {
       Process p = Builtin();
       Process plugin = Plugin(kGatePlugin, "fm1");
       // The position is checked during the merge, and the error names the control by its path
       // with the module already in it.
       plugin.StatusBar.Control[0].Pos = "middle";
       EXPECT_EQ(ErrorOf([&] { p.MergePosition(plugin, MergeConfig{}); }),
                 "StatusBar Control /fm1.vu.gate.x has bad position middle");
       Process q = Builtin();
       q.MergePosition(Plugin(kGatePlugin, "fm1"), MergeConfig{});
       std::vector<std::string> vars = VarsOf(q.StatusBar.Control);
       EXPECT_EQ(vars.front(), "/fm1.vu.gate.y");
       EXPECT_EQ(vars.back(), "/fm1.vu.gate.x");
     }},
    {"VuTableAndOptions",
     [] {
       Process kept = Builtin();
       kept.Options.InnerXML = "<mine/>";
       MergeConfig c;
       // These flags leave the target's table and options as they were. Without them, the plugin's
       // option text is appended after the target's.
       c.NoVuTable = c.NoOptions = true;
       kept.MergePosition(Plugin(kGatePlugin, "fm1"), c);
       EXPECT_TRUE(kept.VuTable.VuTableItem.empty());
       EXPECT_EQ(kept.Options.InnerXML, "<mine/>");
       Process joined = Builtin();
       joined.Options.InnerXML = "<mine/>";
       joined.MergePosition(Plugin(kGatePlugin, "fm1"), MergeConfig{});
       ASSERT_EQ(joined.VuTable.VuTableItem.size(), 1u);
       EXPECT_EQ(joined.Options.InnerXML, "<mine/><gate>1</gate>");
       EXPECT_EQ(joined.ChannelBar.Control.size(), 1u);
     }},
    {"Defines",
     [] {
       Process p = Builtin();
       const size_t defines = p.Define.size();
       p.MergePosition(Plugin(kGatePlugin, "fm1"), MergeConfig{});
       EXPECT_EQ(p.Define.size(), defines + 1);  // NB_EQ equal, PLUG new
       Process q = Builtin();
       // Copied first, to show that a conflicting define is found before the preset list is
       // changed. The module name is recorded by then all the same.
       const ObjectList before = q.Preset;
       Process plugin = Plugin(kGatePlugin, "fm1");
       plugin.Define[0].Value = "5";
       EXPECT_EQ(ErrorOf([&] { q.MergePosition(plugin, MergeConfig{}); }),
                 "Duplicate define 'NB_EQ' with different value");
       EXPECT_TRUE(q.Preset == before);
       EXPECT_TRUE(q.MergedModules.count("fm1"));
     }},
    {"SamePathRefused",
     [] {
       Process p = Builtin();
       // An empty module name leaves the plugin with the base path preset, the same as the
       // target's, and such a merge is refused.
       EXPECT_EQ(ErrorOf([&] { p.MergePosition(Plugin(kCompPlugin, ""), MergeConfig{}); }),
                 "Both objects have same path ?");
       EXPECT_TRUE(p.Preset.ObjectOrInsert.empty());
       EXPECT_EQ(p.Preset.BasePath, "preset");
     }},
};

// Each check builds its own processes, so the cases do not depend on the order in which they run.
class VarsMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(VarsMerge, Merges) { GetParam().check(); }

INSTANTIATE_TEST_SUITE_P(Cases, VarsMerge, testing::ValuesIn(kMerges),
                         [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brelvox::vars
