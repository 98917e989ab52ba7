// Var paths, initialisation, defines and array sizes of the variable description.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "instance/process_description.h"
#include "tests/support/log_capture.h"
#include "tests/web/ui/vars_test_util.h"
#include "web/ui/vars/xml.h"

namespace brelvox::vars {
namespace {

// NB gives eq three elements, agc1 has two and noch gives no size. Apart from x, the instance ids
// differ from their definition ids, so a result that mixed the two up would show.
const char* kPathFixture = R"(<process>
  <defines><define id="NB" value="3"/></defines>
  <objects>
    <object id="x"><preset><var id="a"/><var id="b"/><var id="level"/></preset><vu><var id="m"/></vu></object>
    <object id="eqdef"><preset><var id="gain"/><var id="on"/></preset></object>
    <object id="agcdef"><preset><var id="gain"/></preset></object>
    <object id="plain"><preset><var id="v"/></preset></object>
  </objects>
  <preset>
    <object id="x" object="x"/>
    <object id="eq" object="eqdef" channel="NB"/>
    <object id="agc1" object="agcdef" channel="2"/>
    <object id="noch" object="plain"/>
  </preset>
</process>)";

using test::ErrorOf;

// The element is the index within an array instance, with -1 for none.
struct PathCase {
  const char* name;
  const char* path;
  const char* object;
  int32_t element;
  const char* expected;  // the built path, or the error text
};

// In a path, | separates alternatives, : separates terms and @ starts a label. A plain name is
// looked up in both the preset and the meter variables, so m becomes vu.x.m, while a preset.
// prefix limits the search to presets. The .* is replaced by each index of the array: %IDX% counts
// from 0 and %NUM% from 1, so index 2 is Band 3. During an expansion, terms without .* are
// dropped. ElementAndIndex puts element 1 after the instance id and keeps the variable's own index
// 3 at the end.
const PathCase kPaths[] = {
    {"Alternatives", "a|b", "x", -1, "preset.x.a|preset.x.b"},
    {"MeterVariable", "m", "x", -1, "vu.x.m"},
    {"PresetPrefixSearchesPresetsOnly", "preset.m", "x", -1, "BuildVarPath did not find the path preset.m from object x"},
    {"VuPrefix", "vu.m@T", "x", -1, "vu.x.m@T"},
    {"Terms", "a:vu.m", "x", -1, "preset.x.a:vu.x.m"},
    {"ExpansionWithNumbers", "/preset.eq.*.gain@Band %NUM%", "x", -1,
     "preset.eq.0.gain@Band 1|preset.eq.1.gain@Band 2|preset.eq.2.gain@Band 3"},
    {"ExpansionInBothTerms", "/preset.eq.*.on:/preset.eq.*.gain@%IDX%", "x", -1,
     "preset.eq.0.on:preset.eq.0.gain@0|preset.eq.1.on:preset.eq.1.gain@1|preset.eq.2.on:preset.eq.2.gain@2"},
    {"ExpansionDropsPlainTerms", "/preset.eq.*.on:/preset.x.y", "x", -1, "preset.eq.0.on|preset.eq.1.on|preset.eq.2.on"},
    {"ExpansionWithoutSize", "/preset.noch.*.v", "x", -1,
     "buildVarPath for /preset.noch.*.v: failed to find len for prefix=/preset.noch"},
    {"ExpansionWithoutPrefix", ".*.v", "x", -1, "buildVarPath for .*.v: no prefix before .* ?"},
    {"ElementAndIndex", "gain.3", "agcdef", 1, "preset.agc1.1.gain.3"},
    {"UnknownVariable", "zz", "x", -1, "BuildVarPath did not find the path zz from object x"},
    {"DefinitionWithoutInstance", "a", "lonely", -1, "Object a not found in lonely"},
};

class VarsPaths : public testing::TestWithParam<PathCase> {};

TEST_P(VarsPaths, Builds) {
  Process p = ReadProcess(kPathFixture);
  p.Initialize("");
  // Added after Initialize and used by no list entry, so it serves the case of a definition
  // without an instance.
  p.Object.push_back(Object{"lonely", {}, {}, {}, {}});
  const PathCase& c = GetParam();
  std::string built;
  std::string error = ErrorOf([&] { built = p.BuildVarPath(c.path, p.FindObject(c.object), p.Preset, c.element, -1); });
  // ErrorOf returns "(no error)" when nothing was thrown; only then is the built path compared.
  EXPECT_EQ(error == "(no error)" ? built : error, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VarsPaths, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST(VarsPathsMore, ModulesLookupsAndPruning) {
  Process p = ReadProcess(kPathFixture);
  p.Initialize("");
  // Refers into p's object list, so p must not gain or lose objects while x is in use.
  const Object& x = p.FindObject("x");

  Process in_module = p;
  // A full path gets the module path in front. The definition x has no variable y, which shows
  // that a full path is not checked for existence here.
  in_module.ModulePath = "m1";
  EXPECT_EQ(in_module.BuildVarPath("/preset.x.y", x, p.Preset, -1, -1), "m1.preset.x.y");

  // m1 is the beginning of m12 and p the beginning of preset, so matching by mere prefix would
  // pick the wrong module below.
  p.MergedModules = {"m1", "m12", "p"};
  SplitPath split = p.splitVar("m12.preset.x.y", "");
  EXPECT_EQ(split.Module, "m12");
  EXPECT_EQ(split.ListWord, "preset");
  EXPECT_EQ(split.InstanceId, "x");
  EXPECT_EQ(split.Rest, std::vector<std::string>{"y"});
  EXPECT_EQ(split.List, &p.Preset);
  // A module name is matched as a whole name only.
  EXPECT_EQ(p.splitVar("/preset.x.y", "").Module, "");
  // The path names no module, so the second argument supplies it. The list word here has two
  // parts, vu.settings, and selects the settings list.
  split = p.splitVar("/vu.settings.s.v", "m1");
  EXPECT_EQ(split.Module, "m1");
  EXPECT_EQ(split.ListWord, "vu.settings");
  EXPECT_EQ(split.List, &p.Settings);
  EXPECT_EQ(split.Mode, 2);

  // The index of the variable text is not carried through an object path.
  const Object_Var* found = nullptr;
  EXPECT_EQ(p.GetVarPath_Str("level.2", "preset.x", &x, p.Preset, -1, &found), "preset.x.level");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Id, "level");
  // Without an object path the variable is searched in the object itself, and its index is kept.
  EXPECT_EQ(p.GetVarPath_Str("level.2", "", &x, p.Preset, -1), "preset.x.level.2");
  EXPECT_EQ(p.GetVarPath(Var_Ref{"/preset.eq.1.gain", "", "", ""}, &x, p.Preset, -1), "preset.eq.1.gain");
  // An empty variable name asks about the instance alone; the count of 3 comes from the define NB.
  varref_info info = p.FindVarRef_Str("", "/preset.eq", &x, p.Preset, -1);
  EXPECT_EQ(info.Obj_count, 3);
  EXPECT_EQ(info.Search_in, 1);
  EXPECT_EQ(ErrorOf([&] { p.FindVarRef_Str("a", "preset.nope", &x, p.Preset, -1); }),
            "findVarRef a with path preset.nope not found");
  EXPECT_EQ(ErrorOf([&] { p.FindVarRef_Str("a", "", nullptr, p.Preset, -1); }), "findVarRef a: o is nil");
  EXPECT_EQ(ErrorOf([&] { x.findVar("/preset.x.a", 0); }),
            "findVar with relative path is not possible (object x var /preset.x.a)");
  // The index is split off before the search, so the lookup uses q and the message reports 4
  // separately.
  EXPECT_EQ(ErrorOf([&] { x.findVar("q.4", 0); }), "findVar q.4 not found in object x (index 4) (id q)");

  // eq is an array, but the existence check does not need an element index.
  EXPECT_TRUE(p.checkVarExists("/preset.eq.gain", ""));
  EXPECT_FALSE(p.checkVarExists("/preset.eq.nope", ""));
  auto [var, def] = p.FindVarFromPath("/vu.x.m", x);
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->Id, "m");
  EXPECT_EQ(def, &x);

  const Object& plain = p.FindObject("plain");
  // Unknown names are dropped one by one, terms inside an alternative as well as whole
  // alternatives; when nothing is left, the result is empty.
  EXPECT_EQ(p.pruneVarPath("a:v|c", plain), "v");
  EXPECT_EQ(p.pruneVarPath("a:c", plain), "");
  // What is kept stays as written, with its slash, label and index.
  EXPECT_EQ(p.pruneVarPath("/preset.x.a@A|preset.v.2|/preset.x.q", plain), "/preset.x.a@A|preset.v.2");
}

TEST(VarsDefines, Replacement) {
  Process p;
  // The value of D holds replacement marks: $$ gives a dollar sign, $0 and ${0} give the matched
  // name, unknown names give nothing, and a lone final $ stays. That makes $, x, D, D and $. The
  // resulting DD is a name of its own, so D is not replaced again.
  p.Define = {{"A", "B+1"}, {"B", "2"}, {"NB", "8"}, {"D", "$$x$0${0}$y${z}$"}};
  // Replacement works on text and adds no parentheses: A becomes B+1, then 2+1, so the product
  // reads 2+1*2+1.
  EXPECT_EQ(p.ReplaceDefines("A*A"), "2+1*2+1");
  // Only whole names are replaced, which leaves NB_BANDS and XNB alone.
  EXPECT_EQ(p.ReplaceDefines("NB_BANDS+XNB+NB"), "NB_BANDS+XNB+8");
  EXPECT_EQ(p.ReplaceDefines("D"), "$xDD$");

  Process cycle;
  cycle.Define = {{"A", "B"}, {"B", "A"}};
  EXPECT_EQ(ErrorOf([&] { cycle.ReplaceDefines("A"); }), "Define replacement does not end (cycle through 'A')");

  // Each define repeats the next twice: the text would double at every link.
  Process doubling;
  for (int i = 0; i < 24; ++i) {
    const std::string next = "D" + std::to_string(i + 1);
    doubling.Define.push_back({"D" + std::to_string(i), i < 23 ? next + " " + next : "1"});
  }
  // D20 is three links before D23, which holds 1, so it doubles three times to 8 ones. D0 would
  // give 2^23 of them and has to be stopped by the size limit.
  EXPECT_EQ(doubling.ReplaceDefines("D20"), "1 1 1 1 1 1 1 1");
  EXPECT_EQ(ErrorOf([&] { doubling.ReplaceDefines("D0"); }).rfind("Define replacement grows beyond 65538 bytes", 0),
            0u);
  // The limit applies to growth over the input, so a text that is already this long can still have
  // its define replaced.
  const std::string longText(kMaxDefinedGrowth, 'x');
  EXPECT_EQ(doubling.ReplaceDefines(longText + " D20"), longText + " 1 1 1 1 1 1 1 1");

  // A define with an empty id is skipped, with one warning at Initialize.
  Process empty = ReadProcess("<process><defines><define id=\"\" value=\"1\"/><define id=\"N\" value=\"2\"/>"
                              "</defines></process>");
  // Open across both calls, so the count of 1 also shows that ReplaceDefines does not repeat the
  // warning.
  brelvox::test::LogCapture capture(kWarn);
  empty.Initialize("");
  EXPECT_EQ(empty.ReplaceDefines("N+N"), "2+2");
  EXPECT_EQ(capture.Count(kWarn, "Define with an empty id"), 1);
}

struct SizeCase {
  const char* channel;
  int32_t size;
  const char* error;
  const char* warning;  // a WARN line expected, or ""
};

// NB is 8 in this test. The logged expression is the one after replacement, so NB*2 appears as
// 8*2. A define marked as in code has no value to calculate with and ends in an error, with size
// 0.
const SizeCase kInstanceSizes[] = {
    {"4", 4, "", ""},
    {"NB", 8, "", ""},
    {"NB*2", 16, "", "GetArraySize: expr:8*2"},
    {"0x10", 16, "", ""},
    {"dynamic", -1, "", ""},
    {"INCODE", 0, "define is in code", ""},
    {"2.5", 3, "", "GetArraySize: expr:2.5"},
    {"-2.5", -3, "", ""},
    {"", 0, "", ""},
    {"NB/0", 0, "can not evaluate NB/0", ""},
    {"2>1", 0, "", "Get arraysize cast failed : bool true"},
    {"SIZE+1", 0, "unknown name 'SIZE' at position 1", ""},
};

TEST(VarsArraySize, OfInstances) {
  Process p;
  p.Define = {{"NB", "8"}};
  p.DefineInCode = {{"INCODE", ""}};
  for (const SizeCase& c : kInstanceSizes) {
    brelvox::test::LogCapture capture(kWarn);
    Object_Ref ref;
    ref.Channel = c.channel;
    std::string error;
    EXPECT_EQ(ref.GetArraySize(p, error), c.size) << c.channel;
    EXPECT_EQ(error, c.error) << c.channel;
    // An empty warning field means that logged lines are not checked, not that there must be none.
    if (*c.warning) {
      EXPECT_EQ(capture.Count(kWarn, c.warning), 1) << c.channel;
    }
  }
}

// Uses both full and relative variable paths, because only the full ones take on the module name.
const char* kPlugin = R"(<process>
  <objects>
    <object id="agc">
      <preset><var id="gain" scale="dB"/></preset>
      <workspace id="process" showvar="/preset.agc.gain|gain">
        <config><row><slider var="/preset.agc.gain"/><slider var="gain" object_path="/preset.agc"/></row></config>
      </workspace>
    </object>
  </objects>
  <scales><scale mode="float" id="dB" min="-1" max="1"/></scales>
  <preset><object id="agc" object="agc" title="AGC"/></preset>
  <statusbar><metertext var="/vu.agc.level"/></statusbar>
</process>)";

TEST(VarsInitialize, UnderModulePaths) {
  Process p = ReadProcess(kPlugin);
  p.Initialize("fm1");
  // This reference is read again after the second Initialize, which relies on the entries being
  // changed in place and not moved.
  const ObjectOrInsert& e = p.Preset.ObjectOrInsert[0];
  EXPECT_EQ(e.ModuleName, "fm1");
  // Paths join the module name with a dot, ids with an underscore.
  EXPECT_EQ(e.Object, "fm1_agc");
  EXPECT_EQ(e.BasePath, "fm1.preset");
  EXPECT_EQ(e.BasePathVU, "fm1.vu");
  EXPECT_EQ(e.BaseId, "fm1_process");
  EXPECT_EQ(p.Preset.BasePath, "fm1.preset");
  EXPECT_EQ(p.Settings.BasePathVU, "fm1.vu.settings");
  EXPECT_EQ(p.Object[0].Id, "fm1_agc");
  EXPECT_EQ(p.Object[0].Preset.Var[0].ScaleName, "fm1_dB");
  EXPECT_EQ(p.Scale[0].Id, "fm1_dB");
  EXPECT_EQ(p.MergedModules, std::set<std::string>{"fm1"});
  const Workspace& ws = p.Object[0].Workspace[0];
  // Only the alternative with a leading slash gets the module; gain is relative to its object and
  // stays as it is.
  EXPECT_EQ(ws.ShowVar, "/fm1.preset.agc.gain|gain");
  const std::vector<WsControl>& row = ws.Config[0].Row[0].Control;
  EXPECT_EQ(row[0].VarId, "/fm1.preset.agc.gain");
  EXPECT_EQ(row[1].VarId, "gain");
  // The object path loses its leading slash, unlike the variable paths.
  EXPECT_EQ(row[1].Object_path, "fm1.preset.agc");
  EXPECT_EQ(p.StatusBar.Control[0].VarId, "/fm1.vu.agc.level");
  EXPECT_EQ(p.BuildVarPath("gain", p.Object[0], p.Preset, -1, -1), "fm1.preset.agc.gain");

  // A second Initialize puts the outer name in front of the first, giving host.fm1 in paths and
  // host_fm1 in ids.
  p.Initialize("host");
  EXPECT_EQ(e.ModuleName, "host.fm1");
  EXPECT_EQ(e.BaseId, "host_fm1_process");
  EXPECT_EQ(e.BasePath, "host.fm1.preset");
  EXPECT_EQ(e.Object, "host_fm1_agc");
  EXPECT_TRUE(p.MergedModules.count("host.fm1"));
}

TEST(VarsInitialize, BuiltInAndNameClash) {
  Process builtin = ReadProcess(GetProcessXml());
  EXPECT_NO_THROW(builtin.Initialize(""));
  EXPECT_EQ(builtin.PresetBar.at(0).Id, "process");
  // Every instance has its definition, every step and precision reads, and
  // each precision shows the last digit of its step.
  {
    brelvox::test::LogCapture capture(kWarn);
    EXPECT_NO_THROW(builtin.CheckProcessIntegrity());
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
  }

  Process clash = ReadProcess(
      "<process><objects><object id=\"a\"/><object id=\"o\"><preset><var id=\"level\"/></preset>"
      "<vu><var id=\"level\"/></vu></object><object id=\"after\"/></objects></process>");
  EXPECT_EQ(ErrorOf([&] { clash.Initialize("m"); }),
            "Can not use same name for variable in preset and vu (L&S compat): Id='level' in object 'm_o'");
  // Objects are renamed in order up to the one that fails. An error therefore leaves the process
  // half renamed: a has its prefix and after does not.
  EXPECT_EQ(clash.Object[0].Id, "m_a");
  EXPECT_EQ(clash.Object[2].Id, "after");
}

TEST(VarsInitialize, PrecisionCheck) {
  struct Case {
    const char* step;
    const char* precision;
    const char* logged;
  };
  // The place of the step's first nonzero digit decides. In 0.25 that is the first decimal, so
  // precision 1 passes; in 0.01 it is the second, so precision 1 is reported.
  const Case cases[] = {
      {"0.1", "1", ""}, {"0.05", "2", ""}, {"0.25", "1", ""}, {"1", "0", ""}, {"10", "0", ""},
      {"0.01", "1", "Var o.v: precision(1) not matching step(0.01 -> 2)"},
  };
  for (const Case& c : cases) {
    Process p = ReadProcess(std::string("<process><objects><object id=\"o\"><preset><var id=\"v\" scale-step=\"") +
                            c.step + "\" scale-precision=\"" + c.precision +
                            "\"/></preset></object></objects><preset><object id=\"i\" object=\"o\"/></preset>"
                            "</process>");
    p.Initialize("");
    brelvox::test::LogCapture capture(kWarn);
    EXPECT_NO_THROW(p.CheckProcessIntegrity()) << c.step;
    // An empty logged text demands that nothing at all was logged.
    EXPECT_EQ(capture.Messages(), *c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
        << c.step;
  }
  Process bad = ReadProcess(
      "<process><objects><object id=\"o\"><preset><var id=\"v\" scale-step=\"x\" scale-precision=\"1\"/>"
      "</preset></object></objects><preset><object id=\"i\" object=\"o\"/><object id=\"j\" object=\"q\"/>"
      "</preset></process>");
  // The check stops at its first error, so the unknown definition q of instance j only shows once
  // the step has been corrected.
  EXPECT_EQ(ErrorOf([&] { bad.CheckProcessIntegrity(); }), "Var o.v: can not parse step(x) as float");
  bad.Object[0].Preset.Var[0].ScaleStep = "0.1";
  EXPECT_EQ(ErrorOf([&] { bad.CheckProcessIntegrity(); }), "object j not found");
}

TEST(VarsBuildId, Identifiers) {
  // Empty parts are skipped and add no separator; the dot inside a part becomes an underscore.
  EXPECT_EQ(BuildId({"preset.agc", "", "gain"}), "preset_agc_gain");
  EXPECT_EQ(BuildId({"a&amp;b"}), "a_b");
  // The two bytes of this character give a single underscore, so replacement goes by character and
  // not by byte.
  EXPECT_EQ(BuildId({"\xC3\xA9"}), "_");
  // A named entity such as &b; collapses to one underscore. The numeric form does not: its &, #
  // and ; are replaced one at a time, giving x__38_y. The last part gives two underscores, which
  // follow the joining one.
  EXPECT_EQ(BuildId({"a&b;c", "x&#38;y", "&;"}), "a_c_x__38_y___");
}

}  // namespace
}  // namespace brelvox::vars
