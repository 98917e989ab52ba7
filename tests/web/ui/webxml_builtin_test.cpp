// The web interface description of the built-in variable description, and
// its state paths against the state tree of a fresh instance.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <pugixml.hpp>

#include "instance/process_description.h"
#include "tests/commands/station_fixture.h"
#include "web/ui/vars/xml.h"
#include "web/ui/webxml/builders.h"
#include "web/ui/webxml/debug_xml.h"

namespace brelvox::webxml {
namespace {

// The description is built and written to XML once for the suite, and the tests share the results
// through static pointers. A build error is kept in error_ instead of being asserted here, so each
// test first checks that it is empty before it looks at the rest.
class BuiltIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    process_ = new vars::Process(vars::ReadProcess(GetProcessXml()));
    process_->Initialize("");
    std::string error;
    descr_ = new Descr(CreateWebXML(*process_, error));
    error_ = new std::string(error);
    doc_ = new pugi::xml_document;
    dump_ = new std::string(WriteWebInterfaceXml(*descr_));
    // pugixml parses its own copy of the text, so doc_ does not depend on dump_ staying alive.
    doc_->load_string(dump_->c_str());
  }
  static void TearDownTestSuite() {
    delete doc_;
    delete dump_;
    delete error_;
    delete descr_;
    delete process_;
  }
  // The result is text, so a count is compared as "4" and an attribute that does not exist reads
  // as "".
  static std::string Eval(const char* xpath) { return pugi::xpath_query(xpath).evaluate_string(*doc_); }

  static vars::Process* process_;
  static Descr* descr_;
  static std::string* error_;
  static std::string* dump_;
  static pugi::xml_document* doc_;
};
vars::Process* BuiltIn::process_;
Descr* BuiltIn::descr_;
std::string* BuiltIn::error_;
std::string* BuiltIn::dump_;
pugi::xml_document* BuiltIn::doc_;

TEST_F(BuiltIn, BuildsWithTheProcessTabPresetBarAndStatusBar) {
  ASSERT_EQ(*error_, "");
  EXPECT_EQ(descr_->Work.Name, "Process");
  // The first title that a "process" workspace gives, in display order.
  std::string title;
  // An object whose "process" workspace has an empty title does not end the search, because title
  // is still empty afterwards. If none gives a title, the tab is expected to be called "Process".
  for (const auto& e : descr_->OrderBlocs.ObjectOrInsert)
    for (const auto& o : process_->Object)
      if (o.Id == e.Object && title.empty())
        for (const auto& ws : o.Workspace)
          if (ws.Id == "process" && title.empty()) title = ws.Title;
  EXPECT_EQ(Eval("string(//work/tab[@id='process']/@Title)"), title.empty() ? "Process" : title);
  EXPECT_NE(Eval("count(//work/tab[@id='process']/bloc)"), "0");

  EXPECT_EQ(Eval("count(//statusbar/*)"), "4");
  // Together with the total of four above, this shows that every status bar entry is a metertext
  // with this lower limit.
  EXPECT_EQ(Eval("count(//statusbar/metertext[@TextMin='-99.9'])"), "4");

  EXPECT_EQ(Eval("count(//tab[@id='process']/presetbar/*)"), "1");
  EXPECT_EQ(Eval("string(//tab[@id='process']/presetbar/@id)"), "process_presetbar");
  EXPECT_EQ(Eval("string(//tab[@id='process']/presetbar/onoff/@Mode)"), "alert");
  EXPECT_EQ(Eval("string(//tab[@id='process']/presetbar/onoff/@Variable)"), "settings.general.operate");
  EXPECT_EQ(Eval("string(//tab[@id='process']/presetbar/onoff/@IsSettingVar)"), "true");
  EXPECT_EQ(Eval("string(//tab[@id='process']/presetbar/onoff/@IsSettingGeneralVar)"), "true");
}

TEST_F(BuiltIn, TheMeterGroupsOfTheSettingsWorkspacesComeBeforeThoseOfTheVuWorkspaces) {
  ASSERT_EQ(*error_, "");
  // Each half is rebuilt on its own and compared with its part of the full list, which also pins
  // the order inside the halves.
  Builder b(*process_);
  Descr settings, vu;
  ASSERT_EQ(b.create_orderblocs(settings), "");
  ASSERT_EQ(b.create_orderblocs(vu), "");
  b.create_vu(settings, "settings");
  b.create_vu(vu, "vu");
  EXPECT_EQ(b.find_vumeter("vu"), "vu");
  const auto& all = descr_->Vumeters.Vugroup;
  const size_t n = settings.Vumeters.Vugroup.size();
  ASSERT_EQ(all.size(), n + vu.Vumeters.Vugroup.size());
  ASSERT_GT(all.size(), 3u);
  Descr head, tail;
  // The first n groups must be the settings groups. head never went through create_orderblocs, so
  // the texts match only if what that call adds stays out of the XML.
  head.Vumeters.Vugroup.assign(all.begin(), all.begin() + long(n));
  tail.Vumeters.Vugroup.assign(all.begin() + long(n), all.end());
  EXPECT_EQ(WriteWebInterfaceXml(head), WriteWebInterfaceXml(settings));
  EXPECT_EQ(WriteWebInterfaceXml(tail), WriteWebInterfaceXml(vu));
  // The "vu" groups take the workspaces' titles.
  EXPECT_EQ(vu.Vumeters.Vugroup.front().Title, "Input");
}

TEST_F(BuiltIn, ElementIdsAreUnique) {
  ASSERT_EQ(*error_, "");
  // One set serves all the paths, so a table may not reuse the id of a block either. An attribute
  // written as id="" counts too, so at most one may be empty.
  std::set<std::string> seen;
  // The paths must select different elements. One that two paths matched would be reported as a
  // duplicate of itself.
  for (const char* xpath : {"//tab/bloc/@id", "//bloc/config/@id", "//config/*/@id", "//table/@id",
                            "//dynamictable/@id", "//diagrambloc/@id"}) {
    for (const auto& n : doc_->select_nodes(xpath)) {
      const std::string id = n.attribute().value();
      EXPECT_TRUE(seen.insert(id).second) << xpath << " " << id;
    }
  }
  EXPECT_GT(seen.size(), 10u);
}

// Every bound path names a member of the state tree.
bool Names(const JsonValue& tree, const std::string& path) {
  // Walks down one piece at a time: "a.1.b" takes member a, then array element 1, then its member
  // b. The value at the end may be of any kind, null included.
  const JsonValue* at = &tree;
  std::stringstream pieces(path);
  std::string piece;
  // An empty path yields no piece and so names the root.
  while (std::getline(pieces, piece, '.')) {
    if (at->IsObject()) {
      const auto member = at->FindMember(piece.c_str());
      if (member == at->MemberEnd()) return false;
      at = &member->value;
    } else if (at->IsArray()) {
      size_t used = 0;
      int index = -1;
      try {
        // stoi throws both for text without digits and for a number too large for int; either way
        // the piece is no index.
        index = std::stoi(piece, &used);
      } catch (...) {
        return false;
      }
      // The length check rejects "1x", where stoi stops after one character. The sign is tested
      // before the cast, which would turn -1 into a huge size.
      if (used != piece.size() || index < 0 || size_t(index) >= at->Size()) return false;
      at = &(*at)[rapidjson::SizeType(index)];
    } else {
      return false;
    }
  }
  return true;
}

TEST_F(BuiltIn, EveryBoundPathNamesAMemberOfTheDefaultState) {
  ASSERT_EQ(*error_, "");
  test::Station station;
  ASSERT_TRUE(station.Ready());
  auto client = station.NewClient();
  const JsonValue answer = test::Parsed(test::Ask(client.get(), R"({"get":null})"));
  ASSERT_TRUE(answer.HasMember("get"));
  // tree refers into answer, which therefore has to outlive the loops below.
  const JsonValue& tree = answer["get"];

  // Names are compared exactly, case included. A binding attribute missing from this list is not
  // checked at all.
  static const char* kChecked[] = {"Variable",  "VariablePeak", "VariableVu", "VarMeters", "VarIn",     "VarInPeak",
                                   "VarInVu",   "VarGain",      "VarFreq",    "VarQ",      "VarOn",     "ShowVar",
                                   "HideVar",   "BypassVar",    "EnableVar",  "DisableVar", "statevar", "valuevar",
                                   "TitleVar"};
  int checked = 0;
  std::set<std::string> missing;
  for (const auto& n : doc_->select_nodes("//*")) {
    for (const auto& a : n.node().attributes()) {
      bool bound = false;
      for (const char* k : kChecked) bound = bound || std::string(a.name()) == k;
      if (!bound || !*a.value()) continue;
      std::string alternative;
      std::stringstream alternatives(a.value());
      // A value may hold several paths: "a.b@x:c.d[1]|e" is split at the bar and the colon, then
      // cut at the at sign and the bracket, which leaves a.b, c.d and e.
      while (std::getline(alternatives, alternative, '|')) {
        std::string term;
        std::stringstream terms(alternative);
        while (std::getline(terms, term, ':')) {
          std::string path = term.substr(0, term.find('@'));
          path = path.substr(0, path.find('['));
          if (path.empty()) continue;
          ++checked;
          if (!Names(tree, path)) missing.insert(std::string(n.node().name()) + "@" + a.name() + "=" + path);
        }
      }
    }
  }
  // Guards against passing because no attribute matched. The set above lists a repeated path once
  // per element and attribute, and all misses appear in one failure.
  EXPECT_GT(checked, 100);
  std::string list;
  for (const auto& m : missing) list += m + "\n";
  EXPECT_TRUE(missing.empty()) << missing.size() << " paths name no member:\n" << list;
}

}  // namespace
}  // namespace brelvox::webxml
