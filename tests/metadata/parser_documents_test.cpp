/*
 * Feeds whole XML and JSON inputs through small recording scripts and compares the logged
 * callbacks, the errors and the resulting document with what is expected. An input may hold
 * several roots, each delivered as its own document. The second argument of Feed tells whether
 * more input may follow, and while it may, a parse failure stays silent. The last test runs the
 * whitespace normalizer directly on a parsed tree.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "metadata/parser_engine.h"
#include "metadata/parser_xml_whitespace.h"
#include "tests/metadata/parser_test_support.h"

namespace brelvox {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;
using test::ParserHarness;

// Logs every walk callback as one INFO line.
constexpr char kXmlRecorder[] = R"(UseXmlParser()
  function OnElementStart(n, a) local k = {} for key, v in pairs(a) do k[#k + 1] = key .. '=' .. v end
    table.sort(k) LogInfo('start ', n, ' ', table.concat(k, ' ')) end
  function OnElementEnd(n) LogInfo('end ', n) end
  function OnText(t) LogInfo('text [', t, ']') end
  function OnComment(t) LogInfo('comment') end
  function OnDeclaration(n) LogInfo('declaration') end
  function OnUnknown(n) LogInfo('unknown') end
  function OnXMLParsed() LogInfo('parsed ', #meta:GetName()) meta:Add('seen') end)";

// Nested(2, "t") gives <e><e>t</e></e>; the text sits one level below the innermost element.
std::string Nested(int levels, const std::string& text) {
  std::string xml;
  for (int i = 0; i < levels; ++i) xml += "<e>";
  xml += text;
  for (int i = 0; i < levels; ++i) xml += "</e>";
  return xml;
}

TEST(ParserDocumentsTest, XmlWalk) {
  // "parsed 8" is the length of the root name, metadata. With two roots the script adds an element
  // for each, yet one remains, because the second document starts empty.
  const struct {
    std::string input;
    bool parsed;
    Strings calls;
    int seen;  // elements "seen" in the document afterwards
  } cases[] = {
      {"<?xml version=\"1.0\"?><!-- c --><?pi x?><a k=\"1\" j=\"2\"><b>x</b><c/></a>", true,
       {"start a j=2 k=1", "start b ", "text [x]", "end b", "start c ", "end c", "end a", "parsed 8"}, 1},
      {"<a>  \n  </a>", true, {"start a ", "end a", "parsed 8"}, 1},
      {"<a>  one \t\r\n two  <![CDATA[  raw  ]]></a>", true,
       {"start a ", "text [one two]", "text [  raw  ]", "end a", "parsed 8"}, 1},
      {"<a k=\"x\ny\"/>", true, {"start a k=x y", "end a", "parsed 8"}, 1},
      {"<a/><b/>", true, {"start a ", "end a", "parsed 8", "start b ", "end b", "parsed 8"}, 1},
      {Nested(63, "t"), true, [] {
         // The text counts as a level of its own: 63 elements and the text make 64 and pass. With
         // 64 elements the text would be level 65, so the walk stops after the last start, with no
         // ends and no OnXMLParsed, although Feed still returns true.
         Strings calls(63, "start e ");
         calls.push_back("text [t]");
         calls.insert(calls.end(), 63, "end e");
         calls.push_back("parsed 8");
         return calls;
       }(), 1},
      {Nested(64, "t"), true, Strings(64, "start e "), 0},
      {"<a>", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const auto& c : cases) {
    ParserHarness h;
    h.parser.SetScriptOutputLimit(1000);  // the deep walks log 63 lines from one script line
    ASSERT_TRUE(h.Run(kXmlRecorder));
    EXPECT_EQ(h.parser.Feed(c.input, false), c.parsed) << c.input;
    EXPECT_EQ(h.Logged(kInfo), c.calls) << c.input;
    int seen = 0;
    h.parser.SetScriptText("");  // keep the state; count what the script built
    // Disconnecting hands the finished document to the harness, where the added elements can be
    // counted. Songs may be empty when the script built nothing, hence the check before the
    // search.
    EXPECT_TRUE(h.parser.Disconnect());
    if (!h.songs.empty())
      for (size_t at = 0; (at = h.songs[0].find("<seen", at)) != std::string::npos; ++at) ++seen;
    EXPECT_EQ(seen, c.seen) << c.input;
    const bool deep = c.input == Nested(64, "t");
    EXPECT_EQ(h.capture.Count(kError, "Metadata parser: XML nesting deeper than 64, input rejected"), deep ? 1 : 0);
  }
}

TEST(ParserDocumentsTest, XmlParseFailures) {
  ParserHarness h;
  ASSERT_TRUE(h.Run(kXmlRecorder));
  EXPECT_FALSE(h.parser.Feed("<a><b></a>", true));
  EXPECT_TRUE(h.Logged(kError).empty());
  EXPECT_EQ(h.parser.UnhandledText(), "");
  EXPECT_FALSE(h.parser.Feed("<a><b></a>", false));
  const Strings errors = h.Logged(kError);
  ASSERT_EQ(errors.size(), 1u);
  // Offset 8 is the letter a in the closing tag, counted from zero.
  EXPECT_EQ(errors[0], "Metadata parser: XML parsing failed: Start-end tags mismatch [offset 8]");
  EXPECT_EQ(h.parser.UnhandledText(), "XML parsing failed: Start-end tags mismatch [offset 8]");
  EXPECT_EQ(h.parser.LastError(), h.parser.UnhandledText());
  // Input up to its first zero byte.
  h.capture.Clear();
  // The s suffix keeps the part behind the zero byte in the string. Without it the input would end
  // there anyway and the test would show nothing.
  EXPECT_TRUE(h.parser.Feed("<z/>\0<broken"s, false));
  EXPECT_EQ(h.parser.UnhandledText(), "");
  // A callback error ends the walk of that root without OnXMLParsed; the next root is delivered.
  ASSERT_TRUE(h.Run("UseXmlParser() function OnElementStart(n) if n == 'bad' then error('no') end end "
                    "function OnXMLParsed() LogInfo('parsed') end"));
  h.capture.Clear();
  // The error raised for the first root is only a warning, and the input as a whole still counts
  // as parsed.
  EXPECT_TRUE(h.parser.Feed("<bad/><good/>", false));
  EXPECT_EQ(h.Logged(kInfo), Strings{"parsed"});
  EXPECT_EQ(h.Logged(kWarn), Strings{"LUA: input not handled: 1: no"});
}

// An error text that quotes input in a single-byte code page reaches the
// status (a JSON text) as UTF-8.
TEST(ParserDocumentsTest, ErrorTextsQuotingInputAreUtf8) {
  ParserHarness h;
  ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived(l) error('bad ' .. l) end"));
  h.parser.Feed("Caf\xE9", false);
  EXPECT_EQ(h.parser.UnhandledText(), "1: bad Caf\xC3\xA9");
  EXPECT_EQ(h.parser.LastError(), h.parser.UnhandledText());
}

TEST(ParserDocumentsTest, ParseXmlFromScript) {
  ParserHarness h;
  ASSERT_TRUE(h.Run("UseLineParser() function OnText(t) LogInfo('text ', t) end "
                    "function OnLineReceived(l) ParseXML(l) LogInfo('done') end"));
  EXPECT_TRUE(h.parser.Feed("<a>x</a>", false));
  EXPECT_TRUE(h.parser.Feed("<a>", false));
  // The second input is broken XML, but ParseXML does not raise a Lua error, so the script goes on
  // and logs done again.
  EXPECT_EQ(h.Logged(kInfo), (Strings{"text x", "done", "done"}));
  EXPECT_EQ(h.capture.Count(kError, "Metadata parser: XML parsing failed: "), 1);
}

// Numbers are shown by their Lua subtype, other values by their type. ipairs stops at the first
// nil, so what follows a null in an array is not shown.
constexpr char kJsonRecorder[] = R"(UseJsonParser()
  local function show(v)
    if type(v) ~= 'table' then return math.type(v) or type(v) end
    local parts = {} for i, e in ipairs(v) do parts[i] = show(e) end
    if v.k ~= nil then parts[#parts + 1] = 'k=' .. show(v.k) end
    return '[' .. table.concat(parts, ' ') .. ']'
  end
  function OnJSONParsed(v) LogInfo(show(v)) meta:Add('seen') end)";

std::string NestedArrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ParserDocumentsTest, Json) {
  // Numbers become integers only within 32 bits and without fraction or exponent: -2147483648
  // does, 3000000000 and 1e3 do not. A broken tail, as the x at offset 8, keeps even the valid
  // document before it from being delivered. Of two equal keys the last wins. The root array is
  // not counted as nesting, so 65 levels pass; 66 parse but reach no callback, and 300 already
  // fail in the parser.
  const struct {
    std::string input;
    bool parsed;
    Strings calls;
    std::string error;
  } cases[] = {
      {"{\"k\":1}\n{\"k\":\"s\"}", true, {"[k=integer]", "[k=string]"}, ""},
      {"[1][2] ", true, {"[integer]", "[integer]"}, ""},
      {"{\"k\":1} x", false, {}, "Metadata parser: JSON parsing failed: Invalid value. (8)"},
      {"[5, 3000000000, 5.0, 1e3, -2147483648, true, null, \"s\"]", true,
       {"[integer float float float integer boolean]"}, ""},
      {"[1, [2]]", true, {"[integer [integer]]"}, ""},
      {"{\"k\":1,\"k\":[]}", true, {"[k=[]]"}, ""},
      {"42", false, {}, "Metadata parser: JSON parsing failed: the root is not an object or an array (0)"},
      {"   42", false, {}, "Metadata parser: JSON parsing failed: the root is not an object or an array (3)"},
      {"", false, {}, ""},
      {" \n ", false, {}, ""},
      {NestedArrays(65), true, {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}, ""},
      {NestedArrays(66), true, {}, "Metadata parser: JSON nesting too deep (>64)"},
      {NestedArrays(300), false, {}, "Metadata parser: JSON parsing failed: Nesting deeper than 256 levels (256)"},
      {"[\"\xE9\"]", false, {}, "Metadata parser: JSON parsing failed: Invalid encoding in string. (2)"},
  };
  for (const auto& c : cases) {
    ParserHarness h;
    ASSERT_TRUE(h.Run(kJsonRecorder));
    EXPECT_EQ(h.parser.Feed(c.input, false), c.parsed) << c.input;
    EXPECT_EQ(h.Logged(kInfo), c.calls) << c.input;
    EXPECT_EQ(h.Logged(kError), c.error.empty() ? Strings{} : Strings{c.error}) << c.input;
    // The status text lacks the log prefix. Input nested too deep is excluded, since it logs an
    // error but counts as parsed.
    if (!c.parsed && !c.error.empty()) {
      EXPECT_EQ("Metadata parser: " + h.parser.UnhandledText(), c.error);
    }
    // Silenced while more may come.
    ParserHarness quiet;
    ASSERT_TRUE(quiet.Run(kJsonRecorder));
    quiet.parser.Feed(c.input, true);
    if (!c.parsed) {
      EXPECT_TRUE(quiet.Logged(kError).empty()) << c.input;
    }
  }
}

TEST(ParserDocumentsTest, DocumentsOfOneInputStartEmpty) {
  ParserHarness h;
  ASSERT_TRUE(h.Run("UseJsonParser() function OnJSONParsed(v) meta:Add('n', v[1]) end"));
  EXPECT_TRUE(h.parser.Feed("[\"a\"][\"b\"]", false));
  EXPECT_TRUE(h.parser.Disconnect());
  // Without a fresh document for each root, the value a would stand here beside b.
  EXPECT_EQ(h.songs, Strings{"<metadata><n>b</n></metadata>"});
}

TEST(ParserDocumentsTest, WhitespaceNormalizer) {
  pugi::xml_document document;
  // The extra flag keeps text nodes that are only whitespace, so that b has one for the normalizer
  // to empty.
  ASSERT_TRUE(document.load_string("<a>\t x \v\f y\r\n<b>  </b><![CDATA[ c  d ]]>z</a>", pugi::parse_default | pugi::parse_ws_pcdata));
  XmlWhitespaceNormalizer normalizer;
  document.traverse(normalizer);
  std::ostringstream out;
  document.print(out, "", pugi::format_raw);
  // Runs of whitespace shrink to one space and the ends are trimmed, vertical tab and form feed
  // included, while the CDATA section keeps its spaces.
  EXPECT_EQ(out.str(), "<a>x y<b></b><![CDATA[ c  d ]]>z</a>");
}

}  // namespace
}  // namespace brelvox
