// Effective attributes, array sizes and text lengths of variables, and the
// removal of development items.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/web/ui/vars_test_util.h"
#include "web/ui/vars/expression.h"
#include "web/ui/vars/xml.h"

namespace brelvox::vars {
namespace {

// Several entries lack something on purpose: pctnomax has no max, fx has an unreadable precision,
// e has no values, and stmissing names a scale that is not defined.
const char* kScales = R"(<process>
  <defines><define id="NB" value="3"/></defines>
  <scales>
    <scale mode="float" id="s20" min="-20" max="20" step="0.5"/>
    <scale mode="int" id="pct" min="0" max="100"/>
    <scale mode="int" id="pctnomax" min="0"/>
    <scale mode="int" id="i"/>
    <scale mode="float" id="f"/>
    <scale mode="float" id="f2" precision="2"/>
    <scale mode="float" id="fx" precision="x"/>
    <scale mode="enum" id="e"/>
    <scale mode="enum" id="ev"><value id="a" title="Longest"/><value id="bb" name="Nm"/><value id="ccc"/></scale>
    <scale mode="bool" id="b" checked="On" unchecked="Off"/>
    <scale mode="string" id="str"/>
  </scales>
  <structs>
    <struct id="st"><var id="m1" scale="pct"/><var id="m2" scale="pct" dims="%"/></struct>
    <struct id="stnomax"><var id="m1" scale="pctnomax"/></struct>
    <struct id="st2"><var id="m1" scale="pct"/><var id="m2" scale="s20"/></struct>
    <struct id="stmissing"><var id="m1" scale="gone"/></struct>
  </structs>
</process>)";

Object_Var Var(const char* scale, const char* structName = "") {
  Object_Var v;
  v.ScaleName = scale;
  v.StructName = structName;
  return v;
}

using test::ErrorOf;

TEST(VarsAttributes, EffectiveAttributes) {
  Process p = ReadProcess(kScales);
  // An attribute set on the variable wins over its scale; the others still come from the scale, so
  // the min is -10 while the max stays 20.
  Object_Var own = Var("s20");
  own.ScaleMin = "-10";
  EXPECT_EQ(own.GetMin(p), "-10");
  EXPECT_EQ(own.GetMax(p), "20");
  EXPECT_EQ(Var("s20").GetMin(p), "-20");
  EXPECT_EQ(Var("i").GetMin(p), "");
  EXPECT_EQ(Var("s20").GetWarnTh(p), "");
  EXPECT_TRUE(Var("s20").IsNumeric(p));

  // The variable's own step is returned without looking up the scale, so it works even with an
  // unknown scale name. GetMin has no own value to return, needs the scale and throws.
  Object_Var missing = Var("gone");
  missing.ScaleStep = "0.3";
  EXPECT_EQ(missing.GetStep(p), "0.3");
  EXPECT_EQ(ErrorOf([&] { missing.GetMin(p); }), "Scale gone not found");
  EXPECT_EQ(ErrorOf([&] { Var("", "stmissing").GetMin(p); }), "Scale gone not found");

  // A struct takes on a scale when its members share it, and the result points at the process's
  // own Scale, hence the comparison of addresses. A shared scale without a max (stnomax),
  // differing scales (st2) and an unknown struct all give null.
  EXPECT_EQ(Var("", "st").FindScaleRef(p), &p.FindScale("pct"));
  Object_Var nomax = Var("", "stnomax");
  EXPECT_EQ(nomax.FindScaleRef(p), nullptr);
  EXPECT_EQ(nomax.GetMin(p), "");
  // With no scale to fall back on, the variable's own limit still counts.
  nomax.ScaleMin = "5";
  EXPECT_EQ(nomax.GetMin(p), "5");
  Object_Var two = Var("", "st2");
  EXPECT_EQ(two.FindScaleRef(p), nullptr);
  EXPECT_FALSE(two.IsNumeric(p));
  EXPECT_EQ(two.GetMaxString(p), -1);
  EXPECT_EQ(Var("", "nostruct").FindScaleRef(p), nullptr);

  const Struct& st = p.FindStruct("st");
  EXPECT_EQ(st.FindFirstDims(), "%");
  EXPECT_EQ(st.FindFirstLabels(), "");
  EXPECT_EQ(st.FindObjectVar("m2").Id, "m2");
  EXPECT_EQ(ErrorOf([&] { st.FindObjectVar("q"); }), "q not found");
  EXPECT_EQ(ErrorOf([&] { p.FindScale("q"); }), "Scale not found");
  EXPECT_EQ(ErrorOf([&] { p.FindStruct("q"); }), "Struct not found");

  // An empty name between two separators is kept, but a wholly empty text gives an empty list, not
  // a list of one empty name. The title falls back to the id when the item has nothing else to
  // show.
  Scale_Item item{"a", "", "", "", "", "", 0, "", "a||b"};
  EXPECT_EQ(item.GetCompatibilityNames(), (std::vector<std::string>{"a", "", "b"}));
  item.Compatibility = "old|older";
  EXPECT_EQ(item.GetCompatibilityNames(), (std::vector<std::string>{"old", "older"}));
  item.Compatibility = "";
  EXPECT_TRUE(item.GetCompatibilityNames().empty());
  EXPECT_EQ(item.GetTitle(), "a");
}

// One size expression with its outcome. Size is 0 whenever an error text is set, and -1 stands for
// dynamic.
struct SizeCase {
  const char* channel;
  const char* channelobj;
  int32_t size;
  const char* error;
  const char* warning;  // a WARN line expected, or ""
};

// Results are rounded half away from zero: 10/4 is 2.5 and gives 3, -3/2 is -1.5 and gives -2. The
// operators * and % run left to right, so (NB+1)*2%5 is 8%5 = 3. A leading 0 means octal. A bool
// result gives size 0 with a warning but no error text. Positions count from 1, and the failed +
// is reported after its right operand: position 8 of a text with 7 characters.
const SizeCase kSizes[] = {
    {"dynamic", "4", -1, "", ""},
    {"", "4", 4, "", ""},
    {"NB*2", "", 6, "", ""},
    {"010", "", 8, "", ""},
    {"0x1_0", "", 16, "", ""},
    {"-0b11", "", -3, "", ""},
    {"1_000", "", 1000, "", ""},
    {"3/2", "", 2, "", ""},
    {"-3/2", "", -2, "", ""},
    {"10/4", "", 3, "", ""},
    {"-2.5", "", -3, "", ""},
    {"(NB+1)*2%5", "", 3, "", ""},
    {"2>1", "", 0, "", "Get arraysize cast failed : bool true"},
    {"1>2 || !(NB==3)", "", 0, "", "Get arraysize cast failed : bool false"},
    {"SIZE", "", 0, "unknown name 'SIZE' at position 1", ""},
    {"2+", "", 0, "unexpected end at position 3", ""},
    {"(1>0)+1", "", 0, "operator + needs numbers at position 8", ""},
    {"NB/0", "", 0, "can not evaluate NB/0", "Error is: division by zero"},
    {"99999*99999", "", 0, "can not evaluate 99999*99999", "Expanded expression is: 99999*99999"},
    {"", "", 0, "", ""},
};

TEST(VarsAttributes, ArraySizes) {
  Process p = ReadProcess(kScales);
  for (const SizeCase& c : kSizes) {
    // Built anew for each case, so the count below covers the lines of this case alone.
    brelvox::test::LogCapture capture(kWarn);
    Object_Var v;
    v.Channel = c.channel;
    v.ChannelObj = c.channelobj;
    std::string error;
    EXPECT_EQ(v.GetArraySize(p, error), c.size) << c.channel;
    EXPECT_EQ(error, c.error) << c.channel;
    if (*c.warning) {
      EXPECT_EQ(capture.Count(kWarn, c.warning), 1) << c.channel;
    }
  }
  // Channel alone does not decide: a dynamic variable is an array while ChannelObj is 4, but not
  // when ChannelObj is dynamic too.
  Object_Var dynamic;
  dynamic.Channel = "dynamic";
  dynamic.ChannelObj = "4";
  EXPECT_TRUE(dynamic.IsArray());
  dynamic.ChannelObj = "dynamic";
  EXPECT_FALSE(dynamic.IsArray());
}

TEST(VarsAttributes, ExpressionsAreBounded) {
  // Input nested this deeply must come back as an error result; a parser that went one call deeper
  // for each character could run out of stack.
  EXPECT_EQ(EvaluateExpression(std::string(100000, '-') + "1").kind, ExpressionResult::Kind::kError);
  EXPECT_EQ(EvaluateExpression(std::string(100000, '(') + "1").kind, ExpressionResult::Kind::kError);
  // Rounding comes before the range check: 2147483647.4 rounds down to the largest int32, while .6
  // rounds up past it and gives no value.
  EXPECT_EQ(RoundHalfAway(2147483647.4), 2147483647);
  EXPECT_EQ(RoundHalfAway(2147483647.6), std::nullopt);
  EXPECT_EQ(ParseIntegerLiteral("2147483648", true), std::nullopt);
  // The sign has to take part in the range check, since 2147483648 without it does not fit.
  EXPECT_EQ(ParseIntegerLiteral("-2147483648", true), INT32_MIN);
  // A single underscore between digits is accepted only when the flag is true, a double one not
  // even then.
  EXPECT_EQ(ParseIntegerLiteral("1__0", true), std::nullopt);
  EXPECT_EQ(ParseIntegerLiteral("1_0", false), std::nullopt);
}

TEST(VarsAttributes, LongestText) {
  Process p = ReadProcess(kScales);
  // For ev the longest shown text is the title Longest with 7 characters, for b it is Off with 3,
  // and for pct it is 100 with 3. A result of -1 means that no longest text is known, as for a
  // string scale or an enum without values.
  const std::pair<const char*, int32_t> cases[] = {
      {"i", 6}, {"f", 7}, {"f2", 10}, {"fx", 14}, {"e", -1}, {"ev", 7}, {"b", 3}, {"str", -1}, {"pct", 3}, {"", -1},
  };
  for (auto [scale, length] : cases) EXPECT_EQ(Var(scale).GetMaxString(p), length) << scale;
  // Both limits are written with the scale's two decimals and the longer text counts, so the max
  // decides here.
  Object_Var limits = Var("f2");
  limits.ScaleMin = "-1.005";
  limits.ScaleMax = "12345.5";
  EXPECT_EQ(limits.GetMaxString(p), 8);  // 12345.50
}

// A host may switch the C library to a locale with a decimal comma
// (scripts/install-deps.sh generates de_DE.UTF-8).
TEST(VarsAttributes, NumbersReadTheSameInADecimalCommaLocale) {
  // Copied into a string because a later setlocale call may overwrite the text the pointer refers
  // to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing";
  // The destructor also runs when a later ASSERT leaves the test early; otherwise the following
  // tests of this program would run under the comma locale.
  struct Restore {
    std::string locale;
    ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
  } restore{previous};

  // A reader that follows the locale would stop at the point, take -2 and end at -4 instead of -5.
  const ExpressionResult half = EvaluateExpression("-2.5*2");
  EXPECT_EQ(half.kind, ExpressionResult::Kind::kNumber) << half.error;
  EXPECT_EQ(half.number, -5);

  Process p = ReadProcess(kScales);
  Object_Var limits = Var("f2");
  limits.ScaleMin = "-1.005";
  limits.ScaleMax = "12345.5";
  EXPECT_EQ(limits.GetMaxString(p), 8);   // 12345.50
  EXPECT_EQ(Var("f2").GetMaxString(p), 10);  // -888888.89

  Process stepped = ReadProcess(
      "<process><objects><object id=\"o\"><preset><var id=\"v\" scale-step=\"0.05\" scale-precision=\"2\"/>"
      "</preset></object></objects><preset><object id=\"i\" object=\"o\"/></preset></process>");
  stepped.Initialize("");
  // Started after Initialize, so only messages of the integrity check are compared.
  brelvox::test::LogCapture capture(kWarn);
  EXPECT_EQ(ErrorOf([&] { stepped.CheckProcessIntegrity(); }), "(no error)");
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
}

// The removal of development items: each case holds an object body of the
// definition "a" (preset x, dev y; meters m, dev n) and what its written
// form holds afterwards, or must not hold.
struct RemoveCase {
  const char* name;
  const char* body;
  const char* kept;
  const char* gone;
};

// A vugroup that loses its last meter goes as well, but an emptied item stays as a self-closing
// element. That is why ParameqInItemAndRow looks for the open form of the item tag as gone, while
// the same parameq survives in a row. In DevItemsGo a control naming an unknown variable is
// dropped like one naming a dev variable, and a dev item takes its sub-items with it. A history
// survives even though its variable is dev.
const RemoveCase kRemovals[] = {
    {"ShowVarPruned", R"(<workspace id="process" showvar="/preset.a.x|/preset.a.y"/>)",
     R"(<workspace id="process" showvar="/preset.a.x">)", "preset.a.y"},
    {"VuGroups", R"(<workspace id="vu"><vu><vugroup title="g1"><vumeter var="n"/></vugroup>
        <vugroup title="g2"><vumeter var="m"/><vumeter var="/vu.a.n"/></vugroup></vu></workspace>)",
     "<vugroup title=\"g2\">\n            <vumeter var=\"m\" />\n          </vugroup>", "g1"},
    {"HistoryKept", R"(<workspace id="vu"><vu><history var="n"/><vumeter var="n"/></vu></workspace>)",
     "<history var=\"n\" />", "vumeter"},
    {"ParameqInItemAndRow", R"(<workspace id="settings"><item title="i"><parameq gain="m" freq="f" Q="q" on="o"/></item>
        <config><row><parameq gain="m" freq="f" Q="q" on="o"/></row></config></workspace>)",
     "<row>\n            <parameq gain=\"m\"", "<item title=\"i\">"},
    {"DevItemsGo", R"(<workspace id="settings"><item title="gone" dev="1"><item title="sub"/></item>
        <item title="stays"><slider var="nothing"/><onoff var="y"/></item></workspace>)",
     R"(<item title="stays" />)", "sub"},
    {"DevWorkspaceAndPanel", R"(<workspace id="w1" dev="1"/><workspace id="w2"/>
        <vupanel><row><vumeter var="m"/></row></vupanel>)",
     "<vupanel />\n      <workspace id=\"w2\">", "w1"},
    {"DevEnumValues", "", R"(<value id="v1" /><value id="v3" />)", "v2"},
};

class VarsRemoveDev : public testing::TestWithParam<RemoveCase> {};

TEST_P(VarsRemoveDev, Removes) {
  const RemoveCase& c = GetParam();
  Process p = ReadProcess(std::string(R"(<process><scales><scale mode="enum" id="e"><value id="v1"/>
      <value id="v2" dev="1"/><value id="v3"/></scale></scales><objects><object id="a">
      <preset><var id="x"/><var id="y" dev="1"/></preset><vu><var id="m"/><var id="n" dev="1"/></vu>)") +
                          c.body + "</object></objects><preset><object id=\"a\" object=\"a\"/></preset></process>");
  p.Initialize("");
  p.RemoveDev();
  // The loop after this joins value elements written on separate lines. The 17 it replaces is the
  // length of the searched text, including the line break and six spaces of indentation, so it
  // must change along with the writer's indentation.
  std::string written = MarshalXML(p);
  // Values written on one line, as the case spells them.
  for (size_t at; (at = written.find("\" />\n      <value")) != std::string::npos;)
    written.replace(at, 17, "\" /><value");
  EXPECT_NE(written.find(c.kept), std::string::npos) << written;
  EXPECT_EQ(written.find(c.gone), std::string::npos) << written;
  // Whatever the case's body holds, only x and m may remain of the definition's variables.
  EXPECT_EQ(p.Object[0].Preset.Var.size(), 1u);
  EXPECT_EQ(p.Object[0].Vu.Var.size(), 1u);
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VarsRemoveDev, testing::ValuesIn(kRemovals),
                         [](const testing::TestParamInfo<RemoveCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brelvox::vars
