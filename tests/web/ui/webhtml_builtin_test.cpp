// The generated pieces of the built-in interface description.
#include <gtest/gtest.h>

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

class BuiltInPieces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    process_ = new vars::Process(vars::ReadProcess(GetProcessXml()));
    process_->Initialize("");
    std::string error;
    descr_ = new webxml::Descr(webxml::CreateWebXML(*process_, error));
    ASSERT_EQ(error, "");
  }
  static void TearDownTestSuite() {
    delete descr_;
    delete process_;
  }
  static vars::Process* process_;
  static webxml::Descr* descr_;
};
vars::Process* BuiltInPieces::process_ = nullptr;
webxml::Descr* BuiltInPieces::descr_ = nullptr;

TEST_F(BuiltInPieces, EveryBuilderSucceedsAndEveryPieceParsesAtRequestLevel) {
  const struct {
    std::string name;
    Piece piece;
  } pieces[] = {
      {"vumeters.html", CreateVU(*descr_)},
      {"setup.html", CreateSetup(*descr_)},
      {"setup_header.html", CreateSetupHeader(*descr_)},
      {"statusbar.html", CreateStatusBar(*descr_)},
      {"channelbar.html", CreateChannelBar(*descr_)},
      {"headertab.html", CreateHeaderTab(*descr_)},
      {"vutable.html", CreateVuTable(*descr_)},
      {"vumeterspanel.html", CreateVuPanel(*descr_)},
  };
  HtmlTemplateSet request;
  for (const auto& p : pieces) {
    EXPECT_EQ(p.piece.error, "") << p.name;
    EXPECT_EQ(ParseGeneratedPage(request, p.name, p.piece.text), "") << p.name;
  }
  EXPECT_EQ(CreateVariableDescrJSON(*process_).error, "");
  // The built-in work area has two tabs: a header with the first active.
  ASSERT_EQ(descr_->Work.Tab.size(), 2u);
  const std::string header = CreateHeaderTab(*descr_).text;
  EXPECT_NE(header.find("<button class=\"ws-tab-header-button active\" data-settings=\"process\">"), std::string::npos)
      << header;
  EXPECT_NE(header.find("<button class=\"ws-tab-header-button\" data-settings=\"process_af\">"), std::string::npos)
      << header;
  EXPECT_NE(CreateVU(*descr_).text.find("vumeter-align-container vumeter-borderv"), std::string::npos);
}

TEST_F(BuiltInPieces, SetupPanelsOnlyForCallersWhoViewPresets) {
  ASSERT_FALSE(descr_->Setup.Item.empty());
  const Piece piece = CreateSetup(*descr_);
  ASSERT_EQ(piece.error, "");
  HtmlTemplateSet request;
  ASSERT_EQ(ParseGeneratedPage(request, "setup.html", piece.text), "");
  ctemplate::TemplateDictionary viewer("viewer");
  viewer.ShowSection("ACCESS_VIEWPRESET");
  std::string shown;
  ASSERT_EQ(request.Expand("setup.html", viewer, shown), "");
  ctemplate::TemplateDictionary visitor("visitor");
  std::string hidden;
  ASSERT_EQ(request.Expand("setup.html", visitor, hidden), "");
  size_t panels = 0;
  for (size_t at = 0; (at = shown.find("class=\"tabscontainer", at)) != std::string::npos; ++at) ++panels;
  EXPECT_EQ(panels, descr_->Setup.Item.size());
  EXPECT_EQ(hidden.find_first_not_of(" \n"), std::string::npos) << hidden;
}

}  // namespace
}  // namespace brelvox::web::webhtml
