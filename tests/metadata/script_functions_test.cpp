#include <gtest/gtest.h>

#include <string>

#include "metadata/parser_engine.h"
#include "metadata/parser_script.h"
#include "tests/metadata/parser_test_support.h"

namespace brelvox {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;
using test::ParserHarness;

TEST(ScriptFunctionsTest, LoggingAndPrint) {
  ParserHarness h;
  ASSERT_TRUE(h.Run("LogInfo('a', 1, nil, true) LogInfo(2.5, {}, print) LogWarning() LogError('a\\0b') "
                    "print(12) print('one', 'two') LogInfo(select(2, pcall(print))) LogInfo(('x'):rep(65539)) "
                    "LogInfo(('\\x80'):rep(65537))"));
  // A record longer than 64 KiB is cut, saying how much.
  EXPECT_EQ(h.Logged(kInfo), (Strings{"a1????", "2.5????", "bad argument #1 to 'print' (string expected, got no value)",
                                      std::string(65536, 'x') + " [3 bytes cut]",
                                      std::string(65536, '\x80') + " [1 bytes cut]"}));
  EXPECT_EQ(h.Logged(kWarn), Strings{""});
  EXPECT_EQ(h.Logged(kError), Strings{"a"});
  EXPECT_EQ(h.Logged(kVerb), (Strings{"12", "one"}));
}

TEST(ScriptFunctionsTest, XPath) {
  ParserHarness h;
  ASSERT_TRUE(h.Run(R"(UseXmlParser()
    function OnXMLParsed()
      local r = {}
      for _, e in ipairs({'count(title)', 'title', 'title/text()', 'string(title)', '@id', 'nothing', 'count(*) > 0'}) do
        r[#r + 1] = XPath(e)
      end
      LogInfo(table.concat(r, ','))
      LogInfo('[', XPath('title['), ']')
    end
    function OnText(t) LogInfo(t, ' in ', XPath('name(..)')) end
    function OnLineReceived() local v, m = XPath('x') LogInfo(tostring(v), ' ', m) end)"));
  EXPECT_TRUE(h.parser.Feed("<song id=\"7\"><title>T</title></song>", false));
  EXPECT_EQ(h.Logged(kInfo), (Strings{"T in title", "1,title,T,T,7,,true", "[]"}));
  const Strings errors = h.Logged(kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("LUA XPath: ", 0), 0u);
  EXPECT_GT(errors[0].size(), 11u);

  ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived() local v, m = XPath('x') LogInfo(tostring(v), ' ', m) end"));
  h.capture.Clear();
  EXPECT_TRUE(h.parser.Feed("x", false));
  const std::string outside = "LUA XPath: LUA XPath needs to be called in an XML callback !";
  EXPECT_EQ(h.Logged(kInfo), Strings{"nil " + outside});
  EXPECT_EQ(h.Logged(kError), Strings{outside});
}

TEST(ScriptFunctionsTest, NodeObjects) {
  const struct {
    const char* script;
    Strings info;
    const char* song;  // handed over by SendMetaNow at the end; empty: nothing
  } cases[] = {
      {"local t = meta:Add('title', 'Song') LogInfo(t:GetName()) meta:Add('title', 'X') "
       "LogInfo(meta:Set('title', 'Y'):GetName())",
       {"title", "title"},
       "<metadata><title>Y</title><title>X</title><compact_song>Y</compact_song></metadata>"},
      {"local s = meta:Set('song') local a = s:Add('artist', 'A') meta:Set('song')\n"
       "LogInfo('[', a:GetName(), ']')\nLogInfo('[', a:GetName(), ']', tostring(rawequal(a:Add('x'), a)), "
       "tostring(rawequal(a:AddAttribute('k', 'v'), a)), tostring(rawequal(a:Set('y'), a)))\n"
       "LogInfo(s:GetName()) s:Add('artist', 'B')",
       {"[]", "[]truetruetrue", "song"},
       "<metadata><song><artist>B</artist></song></metadata>"},
      {"local n = meta:Add('a'):AddAttribute('k', '1'):AddAttribute('k', '2'):AddAttribute('j', '3')",
       {},
       "<metadata><a k=\"2\" j=\"3\"/></metadata>"},
      {"local u = XMLNode() LogInfo(select(2, pcall(u.Add, u, 'x'))) LogInfo(select(2, pcall(u.AddAttribute, u, 'k', 'v')))\n"
       "LogInfo(select(2, pcall(u.Set, u, 'x'))) LogInfo(select(2, pcall(u.GetName, u)))",
       {"XMLNode:Add on an unbound node", "XMLNode:AddAttribute on a non-element node",
        "XMLNode:Set on an unbound node", "XMLNode:GetName on an unbound node"},
       ""},
      {"LogInfo(select(2, pcall(meta.Add, 'x'))) LogInfo(select(2, pcall(meta.Add, {[0] = {}}, 'x')))",
       {"bad argument #1 to '?' (table expected, got string)", "bad argument #1 to '?' (XMLNode expected, got table)"},
       ""},
      {"meta:Add('title', '\\xE9') meta:Add('artist', 'caf\\xC3\\xA9'):AddAttribute('k', '\\xE9')",
       {},
       "<metadata><title>\xC3\xA9</title><artist k=\"\xC3\xA9\">caf\xC3\xA9</artist>"
       "<compact_song>caf\xC3\xA9 - \xC3\xA9</compact_song></metadata>"},
      {"meta:Add('artist', ''):Add('x', 'y') meta:Add('title', 'T') meta:Add('next_song'):Add('artist', 'N')",
       {},
       "<metadata><artist><x>y</x></artist><title>T</title><next_song><artist>N</artist>"
       "<compact_song>N</compact_song></next_song><compact_song>T</compact_song></metadata>"},
      {"LogInfo(ToAscii('Caf\\xC3\\xA9'), ' ', #ToAscii('a\\0b')) SetAlbumArtURL('http://x/a.jpg')", {"Cafe 3"}, ""},
  };
  for (const auto& c : cases) {
    ParserHarness h;
    const std::string send = *c.song ? " SendMetaNow()" : "";
    ASSERT_TRUE(h.Run(c.script + send)) << h.parser.LastError();
    EXPECT_EQ(h.Logged(kInfo), c.info) << c.script;
    EXPECT_EQ(h.songs, *c.song ? Strings{c.song} : Strings{}) << c.script;
  }
}

TEST(ScriptFunctionsTest, StaleNodesWarnOncePerObject) {
  ParserHarness h;
  ASSERT_TRUE(h.Run("local a = meta:Add('a') local b = a:Add('b')\nSendMetaNow()\n"
                    "a:GetName() a:GetName()\nb:Add('c')\nLogInfo(meta:GetName())"));
  EXPECT_EQ(h.Logged(kWarn), (Strings{"Metadata script line 3: XMLNode used after being replaced by Set(), ignored",
                                      "Metadata script line 4: XMLNode used after being replaced by Set(), ignored"}));
  EXPECT_EQ(h.Logged(kInfo), Strings{"metadata"});
  EXPECT_EQ(h.Logged(kVerb5), Strings{"LUA: Send metadata now"});
}

TEST(ScriptFunctionsTest, Sending) {
  {
    ParserHarness h;
    ASSERT_TRUE(h.Run("meta:Add('artist','Ann') meta:Add('title','Blue') SendMetaNow()"));
    EXPECT_TRUE(h.parser.Disconnect());
    EXPECT_EQ(h.songs, Strings{"<metadata><artist>Ann</artist><title>Blue</title><compact_song>Ann - Blue</compact_song></metadata>"});
  }
  {
    ParserHarness h;
    EXPECT_FALSE(h.Run("meta:Add('title', 'T') SendMetaDataSong('X')"));
    EXPECT_NE(h.parser.LastError().find("bad argument #2 to 'SendMetaDataSong'"), std::string::npos);
    EXPECT_TRUE(h.songs.empty());
  }
  {
    ParserHarness h;
    ASSERT_TRUE(h.Run("meta:Add('url', 'u') meta:Add('title', 'T') SendMetaDataSong('X', '') "
                      "meta:Add('artist', 'A') meta:Add('title', 'T') SendMetaDataSong('', 'http://u')"));
    EXPECT_TRUE(h.parser.Disconnect());
    EXPECT_EQ(h.songs, (Strings{"<metadata><title>T</title><compact_song>X</compact_song></metadata>",
                                "<metadata><artist>A</artist><title>T</title><url>http://u</url>"
                                "<compact_song>A - T</compact_song></metadata>"}));
  }
  {
    ParserHarness h;
    ASSERT_TRUE(h.Run("UseXmlParser() function OnXMLParsed() meta:Add('title', XPath('string(.)')) DoNotSendMeta() end"));
    EXPECT_TRUE(h.parser.Feed("<a>T</a>", false));
    EXPECT_TRUE(h.parser.songSent());
    EXPECT_TRUE(h.parser.Disconnect());
    EXPECT_TRUE(h.songs.empty());
    EXPECT_EQ(h.Logged(kVerb5), Strings{"LUA: Do Not Send Metadata"});
  }
}

TEST(ScriptFunctionsTest, SongText) {
  const struct {
    const char* xml;
    const char* song;
  } cases[] = {
      {"<m><artist>A</artist><title>T</title></m>", "A - T"},
      {"<m><artist>A</artist></m>", "A"},
      {"<m><title>T</title></m>", "T"},
      {"<m><artist/><title>T</title></m>", "T"},
      {"<m><artist><![CDATA[C]]></artist><title><x>no</x>T</title></m>", "C - T"},
      {"<m/>", ""},
  };
  for (const auto& c : cases) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(c.xml));
    EXPECT_EQ(SongTextBuilder(document.first_child()), c.song) << c.xml;
  }
  EXPECT_EQ(SongTextBuilder(pugi::xml_node()), "");
}

// A value of 64 KiB passes, one byte more is refused before the document
// changes; 1 MiB of names and values pass per operation, and the next
// operation starts its count afresh.
TEST(ScriptFunctionsTest, HandedValuesAreBounded) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // empty: the script runs
  };
  const std::string kMax = "local v = ('x'):rep(65536) ";
  const std::string kOver = "local v = ('x'):rep(65537) ";
  const Case cases[] = {
      {"Set at the bound", kMax + "meta:Set('title', v)", ""},
      {"Set above", kOver + "meta:Set('title', v)", "XMLNode:Set: value of 65537 bytes above 65536"},
      {"Add above", kOver + "meta:Add('title', v)", "XMLNode:Add: value of 65537 bytes above 65536"},
      {"element name above", kOver + "meta:Add(v)", "XMLNode:Add: value of 65537 bytes above 65536"},
      {"attribute above", kOver + "meta:Add('a'):AddAttribute('n', v)",
       "XMLNode:AddAttribute: value of 65537 bytes above 65536"},
      {"song text above", kOver + "SendMetaDataSong(v, '')", "SendMetaDataSong: value of 65537 bytes above 65536"},
      {"URL above", kOver + "SendMetaDataSong('', v)", "SendMetaDataSong: value of 65537 bytes above 65536"},
      {"15 values of 64 KiB and their names", kMax + "for i = 1, 15 do meta:Set('t', v) end", ""},
      {"beyond 1 MiB in one run", kMax + "for i = 1, 16 do meta:Set('t', v) end",
       "XMLNode:Set: values above 1048576 bytes in one run"},
      {"many sends of 20 MB refused at once", "local v = ('x'):rep(20 << 20) for i = 1, 50 do meta:Set('t', v) SendMetaNow() end",
       "XMLNode:Set: value of 20971520 bytes above 65536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParserHarness h;
    EXPECT_EQ(h.Run(c.script), c.error.empty()) << h.parser.LastError();
    if (c.error.empty()) continue;
    EXPECT_NE(h.parser.LastError().find(c.error), std::string::npos) << h.parser.LastError();
    EXPECT_TRUE(h.songs.empty());
  }
  ParserHarness h;
  ASSERT_TRUE(h.Run("UseLineParser() local v = ('x'):rep(65536) "
                    "function OnLineReceived(n) for i = 1, 15 do meta:Set('t', v) end meta:Set('n', n) SendMetaNow() end"));
  EXPECT_TRUE(h.parser.Feed("a", false));
  EXPECT_TRUE(h.parser.Feed("b", false)) << "each run counts afresh";
  EXPECT_EQ(h.songs.size(), 2u);
  EXPECT_FALSE(h.parser.Feed(std::string(65536, 'c'), false)) << "the line's own value counts in its run";
  EXPECT_NE(h.parser.LastError().find("XMLNode:Set: values above 1048576 bytes in one run"), std::string::npos);
  EXPECT_EQ(h.songs.size(), 2u);
}

}  // namespace
}  // namespace brelvox
