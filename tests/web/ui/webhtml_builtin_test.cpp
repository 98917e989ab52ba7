// The generated pieces of the built-in interface description.
#include <gtest/gtest.h>

#include <set>

#include "instance/process_description.h"
#include "web/server/html_templates.h"
#include "web/server/template_engine.h"
#include "web/ui/vars/xml.h"
#include "web/ui/webhtml/generation.h"
#include "web/ui/webhtml/pieces.h"
#include "web/ui/webhtml/variable_descr.h"
#include "web/ui/webxml/builders.h"

namespace brelvox::web::webhtml {
namespace {

// Parses the built-in description once and shares it among the tests, which must therefore leave
// both objects unchanged.
class BuiltInPieces : public ::testing::Test {
 protected:
  // The order matters: the model is read, then initialised, then turned into the web description
  // that the piece builders take.
  static void SetUpTestSuite() {
    process_ = new vars::Process(vars::ReadProcess(GetProcessXml()));
    process_->Initialize("");
    std::string error;
    descr_ = new webxml::Descr(webxml::CreateWebXML(*process_, error));
    ASSERT_EQ(error, "");
  }
  // Runs once after the last test and frees the objects in the reverse order of their making.
  static void TearDownTestSuite() {
    delete descr_;
    delete process_;
  }
  static vars::Process* process_;
  static webxml::Descr* descr_;
};
vars::Process* BuiltInPieces::process_ = nullptr;
webxml::Descr* BuiltInPieces::descr_ = nullptr;

// Goes through both stages for the real description: a builder must report no error, and its text
// must then parse as a template of its own.
TEST_F(BuiltInPieces, EveryBuilderSucceedsAndEveryPieceParsesAtRequestLevel) {
  const struct {
    std::string name;
    Piece piece;
  } pieces[] = {
      {"work.html", CreateWork(*descr_)},
      {"vumeters.html", CreateVU(*descr_)},
      {"setup.html", CreateSetup(*descr_)},
      {"setup_header.html", CreateSetupHeader(*descr_)},
      {"statusbar.html", CreateStatusBar(*descr_)},
      {"channelbar.html", CreateChannelBar(*descr_)},
      {"headertab.html", CreateHeaderTab(*descr_)},
      {"vutable.html", CreateVuTable(*descr_)},
      {"vumeterspanel.html", CreateVuPanel(*descr_)},
  };
  // One set takes all the pieces, so they are parsed side by side under their different names, as
  // templates of one collection.
  HtmlTemplateSet request;
  for (const auto& p : pieces) {
    EXPECT_EQ(p.piece.error, "") << p.name;
    // The parser returns its message, so an empty string means success.
    EXPECT_EQ(ParseGeneratedPage(request, p.name, p.piece.text), "") << p.name;
  }
  // Built from the process model and not from the web description.
  EXPECT_EQ(CreateVariableDescrJSON(*process_).error, "");
  // The built-in work area has two tabs: a header with the first active.
  ASSERT_EQ(descr_->Work.Tab.size(), 2u);
  // The closing quote belongs to the searched text: it proves that the second button has no
  // "active" class.
  const std::string header = CreateHeaderTab(*descr_).text;
  EXPECT_NE(header.find("<button class=\"ws-tab-header-button active\" data-settings=\"process\">"), std::string::npos)
      << header;
  EXPECT_NE(header.find("<button class=\"ws-tab-header-button\" data-settings=\"process_af\">"), std::string::npos)
      << header;
  EXPECT_NE(CreateVU(*descr_).text.find("vumeter-align-container vumeter-borderv"), std::string::npos);
}

// Expands one parsed template for two callers who differ in a single section, then compares what
// they see.
TEST_F(BuiltInPieces, SetupPanelsOnlyForCallersWhoViewPresets) {
  // Without an item the panel count below would be zero on both sides and prove nothing.
  ASSERT_FALSE(descr_->Setup.Item.empty());
  const Piece piece = CreateSetup(*descr_);
  ASSERT_EQ(piece.error, "");
  HtmlTemplateSet request;
  ASSERT_EQ(ParseGeneratedPage(request, "setup.html", piece.text), "");
  ctemplate::TemplateDictionary viewer("viewer");
  viewer.ShowSection("ACCESS_VIEWPRESET");
  std::string shown;
  ASSERT_EQ(request.Expand("setup.html", viewer, shown), "");
  // Leaves the section alone: a ctemplate section stays hidden until it is shown.
  ctemplate::TemplateDictionary visitor("visitor");
  std::string hidden;
  ASSERT_EQ(request.Expand("setup.html", visitor, hidden), "");
  size_t panels = 0;
  // The searched text has no closing quote, so a panel with further classes counts too. Stepping
  // on by one character keeps the search from finding the same place again.
  for (size_t at = 0; (at = shown.find("class=\"tabscontainer", at)) != std::string::npos; ++at) ++panels;
  EXPECT_EQ(panels, descr_->Setup.Item.size());
  // Line breaks and spaces around the markers may remain, but no markup.
  EXPECT_EQ(hidden.find_first_not_of(" \n"), std::string::npos) << hidden;
  // A panel writes the controls of its nested items only: every panel has
  // some, under an id that its link alone names.
  std::set<std::string> ids;
  for (const webxml::WorkItem& item : descr_->Setup.Item) {
    // The insertion reports false for an identifier that was already there.
    EXPECT_TRUE(ids.insert(item.Id).second) << item.Id;
    EXPECT_FALSE(item.Item.empty()) << item.Id;
  }
  size_t lines = 0;
  for (size_t at = 0; (at = shown.find("<div class=\"line\"", at)) != std::string::npos; ++at) ++lines;
  // A lower bound over the whole page: on average a panel has at least one line.
  EXPECT_GE(lines, descr_->Setup.Item.size());
}

// Checks the generated text first, where both tabs are present, and then the pages that two
// callers get from it.
TEST_F(BuiltInPieces, WorkAreaPerCaller) {
  const Piece piece = CreateWork(*descr_);
  ASSERT_EQ(piece.error, "");
  EXPECT_EQ(piece.text.rfind("<div id=\"settings\" class=\"worksettings waitlogin\">\n", 0), 0u) << piece.text;
  // Two tabs: both written, the first visible and active.
  EXPECT_NE(piece.text.find("<div id=\"settings_process_tabs\" class=\"ws-tab active\">"), std::string::npos);
  // The second tab is written but hidden by its style, so the page can switch to it without
  // another request.
  EXPECT_NE(piece.text.find("<div id=\"settings_process_af_tabs\" class=\"ws-tab\" style=\"display: none;\">"),
            std::string::npos);
  EXPECT_NE(piece.text.find("vq-slider wsserverlink-slider need-ctrl-align accesswritepreset"), std::string::npos);
  HtmlTemplateSet request;
  ASSERT_EQ(ParseGeneratedPage(request, "work.html", piece.text), "");
  ctemplate::TemplateDictionary viewer("viewer");
  viewer.ShowSection("ACCESS_VIEWPRESET");
  std::string shown;
  ASSERT_EQ(request.Expand("work.html", viewer, shown), "");
  ctemplate::TemplateDictionary visitor("visitor");
  std::string hidden;
  ASSERT_EQ(request.Expand("work.html", visitor, hidden), "");
  EXPECT_NE(shown.find("<div id=\"settings\" class=\"worksettings waitlogin\">"), std::string::npos);
  // The frame of the work area is there for both callers; only the setup dialogs inside can depend
  // on the right.
  EXPECT_NE(hidden.find("<div id=\"settings\" class=\"worksettings waitlogin\">"), std::string::npos);
  // Setup dialogs show their accordions to viewers only; a work area
  // without any is the same page for every caller.
  if (piece.text.find("{{#ACCESS_VIEWPRESET}}") == std::string::npos) {
    EXPECT_EQ(shown, hidden);
  } else {
    EXPECT_NE(shown.find("<div class=\"accordion\">"), std::string::npos);
    EXPECT_EQ(hidden.find("<div class=\"accordion\">"), std::string::npos);
  }
  // Opening braces left in the output would mean that a marker was neither expanded nor removed.
  EXPECT_EQ(hidden.find("{{"), std::string::npos);
  EXPECT_EQ(shown.find("{{"), std::string::npos);
}

}  // namespace
}  // namespace brelvox::web::webhtml
