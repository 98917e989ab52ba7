// Reading and writing the variable description.
#include <gtest/gtest.h>

#include <string>

#include "instance/process_description.h"
#include "tests/support/log_capture.h"
#include "web/ui/vars/xml.h"

namespace brelvox::vars {
namespace {

// Adds the result of the comparison, so a matching entry adds one. A list also keeps entries of
// other element names, as the "other" element of a round-trip case below shows, so the "object"
// and "insertpoint" counts need not add up to its size.
size_t CountOf(const ObjectList& list, const char* name) {
  size_t n = 0;
  for (const ObjectOrInsert& e : list.ObjectOrInsert) n += e.XMLName == name;
  return n;
}

// The numbers pin the built-in description itself: adding or removing a define, a scale or a
// preset entry there means changing the count here. Without them a reader that dropped a whole
// section would still pass the round trip, since both models would lack it.
TEST(VarsXml, BuiltInDescriptionRoundTrips) {
  Process first = ReadProcess(GetProcessXml());
  EXPECT_EQ(first.Define.size(), 14u);
  EXPECT_EQ(first.Scale.size(), 82u);
  EXPECT_EQ(first.Struct.size(), 20u);
  EXPECT_EQ(first.Object.size(), 31u);
  EXPECT_EQ(CountOf(first.Preset, "object"), 21u);
  EXPECT_EQ(CountOf(first.Preset, "insertpoint"), 6u);
  EXPECT_EQ(CountOf(first.Settings, "object"), 10u);
  EXPECT_EQ(CountOf(first.Settings, "insertpoint"), 6u);
  EXPECT_EQ(first.Title, "BRELVOXA");

  // The second text is compared with the first written one, not with the source: writing
  // normalises the layout, the section order and the empty elements, so only a text that went
  // through the writer can come back unchanged.
  const std::string written = MarshalXML(first);
  // Searching backwards from position 0 can match at the very start only, which makes this a test
  // of the prefix.
  EXPECT_EQ(written.rfind("<process ", 0), 0u) << written.substr(0, 80);
  Process second = ReadProcess(written);
  EXPECT_TRUE(second == first);
  EXPECT_EQ(MarshalXML(second), written);
}

// One document and the exact text that its model is written as. The name becomes part of the
// test's name, so it must be unique in the table and hold letters, digits and underscores only.
struct RoundTripCase {
  const char* name;
  const char* input;
  const char* expected;  // the written document
};

// The expected texts show the writer's rules. Sections come in a fixed order; preset, settings,
// statusbar, vutable, channelbar and options are written even when empty, while defines, structs
// and objects appear where the input has them. Children of a row are grouped by kind: the input's
// group, table, slider comes back as slider, table, group. Values are normalised too, so nosave "
// T " is written as "true" and dev " 1 " as "1". Options are the exception: their content keeps
// its spaces, comments and CDATA.
const RoundTripCase kRoundTrips[] = {
    {"ExtensionRootBecomesProcess", "<extension/>",
     "<process title=\"\" default_name=\"\">\n  <preset />\n  <settings />\n  <statusbar />\n  <vutable />\n"
     "  <channelbar />\n  <options />\n</process>\n"},
    {"TwoDefinesSectionsWriteAsOne",
     "<process title=\"T\" default_name=\"d\" preset_extension=\"x\"><defines><define id=\"A\" value=\"1\"/>"
     "</defines><defines><define id=\"B\" value=\"2\"/><define_in_code id=\"C\"/></defines></process>",
     "<process title=\"T\" default_name=\"d\" preset_extension=\"x\">\n  <defines>\n"
     "    <define id=\"A\" value=\"1\" />\n    <define id=\"B\" value=\"2\" />\n"
     "    <define_in_code id=\"C\" value=\"\" />\n  </defines>\n  <preset />\n  <settings />\n  <statusbar />\n"
     "  <vutable />\n  <channelbar />\n  <options />\n</process>\n"},
    {"OptionsComeBackByteForByte",
     "<process><options>\n text <a><b  x=\"1\">t&amp;</b>\n\t</a><!-- c --> <c/><![CDATA[<z>]]></options></process>",
     "<process title=\"\" default_name=\"\">\n  <preset />\n  <settings />\n  <statusbar />\n  <vutable />\n"
     "  <channelbar />\n  <options>\n text <a><b  x=\"1\">t&amp;</b>\n\t</a><!-- c --> <c/><![CDATA[<z>]]></options>\n"
     "</process>\n"},
    {"LastOptionsCount", "<process><options><a/></options><options>b</options></process>",
     "<process title=\"\" default_name=\"\">\n  <preset />\n  <settings />\n  <statusbar />\n  <vutable />\n"
     "  <channelbar />\n  <options>b</options>\n</process>\n"},
    {"VuTableTitleAndFreqPrecisionAreLost",
     "<process><vutable title=\"t\"><vutableitem title=\"\"><metertext var=\"/vu.a.b\"/></vutableitem></vutable>"
     "<statusbar><freq precision=\"2\" width=\"small\"/></statusbar></process>",
     "<process title=\"\" default_name=\"\">\n  <preset />\n  <settings />\n  <statusbar>\n"
     "    <freq width=\"small\" />\n  </statusbar>\n  <vutable>\n    <vutableitem title=\"\">\n"
     "      <metertext var=\"/vu.a.b\" />\n    </vutableitem>\n  </vutable>\n  <channelbar />\n  <options />\n"
     "</process>\n"},
    {"RowChildrenComeBackAsControlsTablesGroups",
     "<process><objects><object id=\"o\"><workspace id=\"process\"><config mode=\"m\"><row>"
     "<group><onoff var=\"a\"/></group><table><slider var=\"b\"/><setup><item title=\"i\"/></setup></table>"
     "<slider var=\"c\"/></row></config></workspace></object></objects></process>",
     "<process title=\"\" default_name=\"\">\n  <objects>\n    <object id=\"o\">\n      <preset />\n      <vu />\n"
     "      <vupanel />\n      <workspace id=\"process\">\n        <vu />\n        <config mode=\"m\">\n"
     "          <row>\n            <slider var=\"c\" />\n            <table id=\"\">\n"
     "              <slider var=\"b\" />\n              <setup>\n                <item title=\"i\" />\n"
     "              </setup>\n            </table>\n            <group>\n              <onoff var=\"a\" />\n"
     "            </group>\n          </row>\n        </config>\n      </workspace>\n    </object>\n"
     "  </objects>\n  <preset />\n  <settings />\n  <statusbar />\n  <vutable />\n  <channelbar />\n"
     "  <options />\n</process>\n"},
    {"VarDescriptionIsCData",
     "<process><structs><struct id=\"s\"><var id=\"v\" nosave=\" T \" dev=\" 1 \">a &amp; b</var></struct>"
     "</structs><preset><object id=\"x\" object=\"o\" _modulename=\"m\"/><insertpoint id=\"P\"/><other/></preset>"
     "</process>",
     "<process title=\"\" default_name=\"\">\n  <structs>\n    <struct id=\"s\">\n"
     "      <var id=\"v\" dev=\"1\" nosave=\"true\"><![CDATA[a & b]]></var>\n    </struct>\n  </structs>\n"
     "  <preset>\n    <object id=\"x\" object=\"o\" _modulename=\"m\" />\n    <insertpoint id=\"P\" />\n"
     "    <other id=\"\" />\n  </preset>\n  <settings />\n  <statusbar />\n  <vutable />\n  <channelbar />\n"
     "  <options />\n</process>\n"},
};

// Empty on purpose: it only ties the test below to its parameter type.
class VarsRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Checks the written text first, then that it reads back to the same model. Where the input loses
// something, such as the title of the vutable, the second check holds because the model's equality
// does not see the loss either.
TEST_P(VarsRoundTrip, WritesTheExpectedDocument) {
  const RoundTripCase& c = GetParam();
  Process p = ReadProcess(c.input);
  const std::string written = MarshalXML(p);
  EXPECT_EQ(written, c.expected);
  EXPECT_TRUE(ReadProcess(written) == p);
}

// Takes the test's name from the case, so a failure reads
// Cases/VarsRoundTrip.WritesTheExpectedDocument/LastOptionsCount instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Cases, VarsRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Covers what the written text cannot show: which model field an element lands in, and the lookups
// that work on the model.
TEST(VarsXml, ModelFieldsFromElements) {
  Process p = ReadProcess(
      "<process><objects><object id=\"o\"><workspace id=\"w\"><config><row>"
      "<col><setup title=\"s\"><item title=\"i\"/></setup><slider var=\"a\"/></col>"
      "<editadvertise advertise=\"x\"/></row></config></workspace>"
      "<workspace id=\"g\"><config><row><group><editadvertise advertise=\"x\"/></group></row></config>"
      "</workspace></object></objects></process>");
  // A reference into p, so p must stay unchanged while it is used. The col is the first control of
  // its row.
  const WsControl& col = p.Object[0].Workspace[0].Config[0].Row[0].Control[0];
  // Fatal, because the next line dereferences the optional, which is undefined when it is empty.
  ASSERT_TRUE(col.Setup.has_value());
  EXPECT_EQ(col.Setup->Title, "s");
  ASSERT_EQ(col.Setup->Item.size(), 1u);
  // The setup went to its own field, so the slider is the one control left. The assertion also
  // guards the index below.
  ASSERT_EQ(col.Control.size(), 1u);
  EXPECT_EQ(col.Control[0].XMLName, "slider");
  // An editadvertise directly in a row counts; one inside a group does not.
  EXPECT_TRUE(p.Object[0].Workspace[0].HasAdvertise());
  EXPECT_FALSE(p.Object[0].Workspace[1].HasAdvertise());
  // One workspace with an advertise is enough: the first has it, the second does not.
  EXPECT_TRUE(p.HasAdvertise());

  // The failure recorded after the call is what makes a missing exception visible; without it the
  // test would pass silently.
  try {
    p.FindObject("x");
    ADD_FAILURE() << "found x";
  } catch (const VarsError& e) {
    // The whole message is compared, including the space at its end.
    EXPECT_STREQ(e.what(), "Object 'x' not found ");
  }
  // Equal addresses show that the lookup hands out the model's own object and not a copy.
  EXPECT_EQ(&p.FindObject("o"), &p.Object[0]);
}

// An input that must be refused and the full message of the error.
struct FailureCase {
  const char* name;
  const char* input;
  const char* message;
};

// In the first case the closing tag starts at offset 12, after the nine characters of the process
// tag and the three of the inner one, so 14 is the first letter of its name. In the third, C3
// opens a two-byte UTF-8 sequence and 28 cannot continue it. The last two show that dev is checked
// on a variable and on a workspace alike.
const FailureCase kFailures[] = {
    {"NotWellFormed", "<process><a></process>", "Start-end tags mismatch at offset 14"},
    {"OtherEncoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><process/>",
     "the description names the encoding 'ISO-8859-1': only UTF-8 is read"},
    {"InvalidUtf8", "<process title=\"\xC3\x28\"/>", "the description is not valid UTF-8"},
    {"DevNotAnInteger", "<process><objects><object><preset><var id=\"v\" dev=\"x\"/></preset></object></objects></process>",
     "dev 'x' is not an integer"},
    {"DevOfAWorkspace", "<process><objects><object><workspace dev=\"1.5\"/></object></objects></process>",
     "dev '1.5' is not an integer"},
};

class VarsReadFailure : public testing::TestWithParam<FailureCase> {};

// Only a VarsError is caught; an exception of another type leaves the test body and is reported by
// the framework as a failure.
TEST_P(VarsReadFailure, FailsWithTheMessage) {
  try {
    ReadProcess(GetParam().input);
    ADD_FAILURE() << "read";
  } catch (const VarsError& e) {
    // Wrapped in a string so that the texts are compared; two plain char pointers would be
    // compared by address.
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VarsReadFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The four variables try one spelling each: "maybe" is unknown, "t" and "yes" are true, the empty
// value is false. The lower-case "utf-8" in the declaration must be accepted as well.
TEST(VarsXml, UnknownBooleanWarnsAndReadsFalse) {
  // Has to exist before the read, which is when the warning is logged.
  test::LogCapture capture(kWarn);
  Process p = ReadProcess(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><process><structs><struct id=\"s\"><var id=\"a\" nosave=\"maybe\"/>"
      "<var id=\"b\" nosave=\"t\"/><var id=\"c\" nosave=\"yes\"/><var id=\"d\" nosave=\"\"/></struct></structs>"
      "<objects><object><workspace><diagram row=\"F\"/></workspace></object></objects></process>");
  const std::vector<Object_Var>& v = p.Struct[0].Var;
  EXPECT_FALSE(v[0].NoSave);
  EXPECT_TRUE(v[1].NoSave);
  EXPECT_TRUE(v[2].NoSave);
  EXPECT_FALSE(v[3].NoSave);
  EXPECT_FALSE(p.Object[0].Workspace[0].Diagram->Row);
  // Comparing the whole list shows that neither the empty value nor the diagram's "F" warns: both
  // read as false without a message.
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"nosave 'maybe' is not a boolean"});
}

// A workspace with nothing but an identifier is not written as a self-closing element, because its
// vu element is written even when empty.
TEST(VarsXml, WorkspaceWithoutMetersHasAnEmptyVu) {
  Process p = ReadProcess("<process><objects><object id=\"o\"><workspace id=\"w\"/></object></objects></process>");
  EXPECT_NE(MarshalXML(p).find("<workspace id=\"w\">\n        <vu />\n      </workspace>"), std::string::npos);
}

TEST(VarsXml, RefusesDeepNesting) {
  // Puts depth elements inside the status bar, alternating col and item by the index's parity. The
  // closing loop runs backwards with the same parity so that the tags match: depth 3 gives col,
  // item, col and then their ends in reverse.
  auto nested = [](int depth) {
    std::string text = "<process><statusbar>";
    for (int i = 0; i < depth; ++i) text += i % 2 ? "<item>" : "<col>";
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "</item>" : "</col>";
    return text + "</statusbar></process>";
  };
  // Tests both sides of the limit. The process and statusbar elements come on top of depth, so
  // they do not count towards kMaxNesting.
  EXPECT_NO_THROW(ReadProcess(nested(kMaxNesting)));
  try {
    ReadProcess(nested(kMaxNesting + 1));
    ADD_FAILURE() << "read";
  } catch (const VarsError& e) {
    EXPECT_STREQ(e.what(), "Description nested too deeply");
  }
}

}  // namespace
}  // namespace brelvox::vars
