/*
 * Runs script discovery on a real directory made for each test, then selects scripts and loads
 * their texts by the names it found. Discovery returns whether the set of names changed, and later
 * calls go by that set, so the tests change files before and after a scan to tell the two apart.
 * The last test uses no directory and checks the document helpers on a running parser.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/text.h"
#include "metadata/parser_engine.h"
#include "tests/metadata/parser_test_support.h"

namespace brelvox {
namespace {

using Strings = std::vector<std::string>;
using test::ParserHarness;
namespace fs = std::filesystem;

class ParserDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test so that tests do not share files; whatever an aborted run left
    // behind is removed first.
    directory_ = fs::temp_directory_path() /
                 ("brelvox_scripts_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next call looks at it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(directory_ / name, std::ios::binary) << text; }

  fs::path directory_;
};

TEST_F(ParserDiscoveryTest, Scan) {
  for (const char* name : {"b.lua", "a.lua", "c.LUA", "notes.txt"}) Write(name, "x = 1");
  // A directory with a matching name is not a script, while a link to a regular file is. The names
  // come back sorted, although b was written before a.
  fs::create_directory(directory_ / "d.lua");
  fs::create_symlink(directory_ / "a.lua", directory_ / "link.lua");
  ParserHarness h;
  EXPECT_FALSE(h.parser.DiscoverScripts(""));
  EXPECT_TRUE(h.parser.DiscoverScripts(directory_));
  EXPECT_EQ(h.parser.ScriptNames(), (Strings{"a", "b", "link"}));
  EXPECT_EQ(h.Logged(kVerb5), (Strings{"Metadata parser: found lua script a", "Metadata parser: found lua script b",
                                       "Metadata parser: found lua script link"}));
  h.capture.Clear();
  EXPECT_FALSE(h.parser.DiscoverScripts(directory_));
  EXPECT_TRUE(h.Logged(kVerb5).empty());
  fs::remove(directory_ / "b.lua");
  fs::remove(directory_ / "link.lua");
  EXPECT_TRUE(h.parser.DiscoverScripts(directory_));
  EXPECT_EQ(h.parser.ScriptNames(), Strings{"a"});
  fs::remove(directory_ / "a.lua");
  EXPECT_TRUE(h.parser.DiscoverScripts(directory_));
  EXPECT_TRUE(h.parser.ScriptNames().empty());
  Write("a.lua", "x = 1");
  EXPECT_TRUE(h.parser.DiscoverScripts(directory_));
  h.capture.Clear();
  // A missing directory is an error but no change: the call returns false and the names of the
  // last scan stay.
  EXPECT_FALSE(h.parser.DiscoverScripts(directory_ / "missing"));
  EXPECT_EQ(h.Logged(kError),
            Strings{"Metadata parser: " + (directory_ / "missing").string() + " does not exists, no scripts available !"});
  EXPECT_EQ(h.parser.ScriptNames(), Strings{"a"});
}

// A name that is not UTF-8 could not be written into the status.
TEST_F(ParserDiscoveryTest, ANameThatIsNotUtf8IsLeftOut) {
  for (const char* name : {"a.lua", "caf\xE9.lua"}) Write(name, "x = 1");
  ParserHarness h;
  EXPECT_TRUE(h.parser.DiscoverScripts(directory_));
  EXPECT_EQ(h.parser.ScriptNames(), Strings{"a"});
  EXPECT_EQ(h.Logged(kError),
            Strings{"Metadata parser: script caf\xEF\xBF\xBD.lua left out: the file name is not UTF-8"});
}

TEST_F(ParserDiscoveryTest, SelectScript) {
  Write("a.lua", "UseLineParser() function OnLineReceived(l) LogInfo('a ', l) end");
  ParserHarness h;
  ASSERT_TRUE(h.parser.DiscoverScripts(directory_));
  // A name that discovery never found is refused without a log line. Further down, a name that was
  // found but whose file has gone is refused with an error giving the path.
  EXPECT_FALSE(h.parser.SelectScript("zz"));
  EXPECT_EQ(h.parser.state(), MetadataParserState::kNotFound);
  EXPECT_TRUE(h.Logged(kError).empty());
  EXPECT_TRUE(h.parser.SelectScript("a"));
  EXPECT_EQ(h.parser.state(), MetadataParserState::kReady);
  ASSERT_TRUE(h.parser.Load("x"));
  EXPECT_TRUE(h.parser.Feed("1", false));
  EXPECT_EQ(h.Logged(kInfo), Strings{"a 1"});
  fs::remove(directory_ / "a.lua");
  EXPECT_FALSE(h.parser.SelectScript("a"));
  EXPECT_EQ(h.parser.state(), MetadataParserState::kNotFound);
  EXPECT_EQ(h.Logged(kError), Strings{"Can not find file " + (directory_ / "a.lua").string()});
  EXPECT_FALSE(h.parser.SetScriptPath(directory_ / "b.lua"));
  EXPECT_EQ(h.capture.Count(kError, "Can not find file " + (directory_ / "b.lua").string()), 1);
}

TEST_F(ParserDiscoveryTest, ScriptText) {
  Write("bom.lua", "\xEF\xBB\xBFx = 1");
  Write("caf\xC3\xA9.lua", "y = 2");
  Write("gone.lua", "z = 3");
  // Texts that decode to nothing: the text goes into the settings, which a
  // state file holding bytes that are not UTF-8 would not give back.
  Write("latin.lua", "\xEF\xBB\xBF" "caf\xE9");
  // The explicit length keeps the zero bytes. After the UTF-16 byte order mark comes a lone
  // surrogate and then the letter a, which is split off so that it does not become part of the hex
  // escape.
  Write("surrogate.lua", std::string("\xFF\xFE\x00\xD8" "a\x00", 6));
  ParserHarness h;
  ASSERT_TRUE(h.parser.DiscoverScripts(directory_));
  Write("late.lua", "w = 4");
  fs::remove(directory_ / "gone.lua");
  // A file written after the scan counts as unknown, and a part of a name matches nothing. Like
  // the file deleted since the scan, both give an empty text and log no error.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"bom", "x = 1"}, {"caf\xC3\xA9", "y = 2"}, {"gone", ""}, {"late", ""}, {"bo", ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadMetadataScriptText(h.parser, c.name), c.text) << c.name;
  // The mark promises UTF-8, but the byte E9 is not valid there, so the text is read as a
  // single-byte code page and converted.
  EXPECT_EQ(LoadMetadataScriptText(h.parser, "latin"), "caf\xC3\xA9");
  EXPECT_TRUE(IsWellFormedUtf8(LoadMetadataScriptText(h.parser, "surrogate")));
  EXPECT_TRUE(h.Logged(kError).empty());
}

TEST(ParserDocumentChecksTest, FirstElementAndText) {
  ParserHarness h;
  EXPECT_FALSE(FirstMetadataElement(h.parser));
  EXPECT_EQ(MetadataXmlToText(h.parser), "");
  ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived(l) meta:Add(l) end"));
  EXPECT_FALSE(FirstMetadataElement(h.parser));
  EXPECT_EQ(MetadataXmlToText(h.parser), "<metadata/>");
  EXPECT_TRUE(h.parser.Feed("e", false));
  EXPECT_TRUE(FirstMetadataElement(h.parser));
  EXPECT_EQ(MetadataXmlToText(h.parser), "<metadata><e/></metadata>");
  h.parser.BuildSongText();
  EXPECT_EQ(h.songs, Strings{"<metadata><e/></metadata>"});
  // Building the song text passes the document on and leaves an empty one behind.
  EXPECT_FALSE(FirstMetadataElement(h.parser));
}

}  // namespace
}  // namespace brelvox
