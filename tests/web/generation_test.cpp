#include "web/ui/webhtml/generation.h"

#include <gtest/gtest.h>

#include "web/server/template_engine.h"

namespace brelvox::web::webhtml {
namespace {

// A generation-level template in the manner of the setup page: the panel
// only for callers with the right to view presets, the form-protection
// field in its form, a title as text and attribute, a description as markup.
const std::string kGeneration = std::string(kHtmlAutoescape) +
                                "{{=<% %>=}}{{#ACCESS_VIEWPRESET}}<div class=\"panel\">"
                                "<h3 data-title=\"<%TITLE%>\"><%TITLE%></h3>"
                                "<div class=\"description\"><%DESCRIPTION:none%></div>"
                                "<form class=\"upload-file\">{{CSRF_FIELD:none}}</form>"
                                "<p>{{USERNAME}}</p></div>{{/ACCESS_VIEWPRESET}}";

struct Page {
  std::string generated;
  std::string request_error;
  std::string with_right;
  std::string without_right;
};

Page Render(const std::string& title, const std::string& description) {
  HtmlTemplateSet generation;
  EXPECT_EQ(generation.Add("setup.html", kGeneration), "");
  ctemplate::TemplateDictionary data("description");
  SetGenerationValue(data, "TITLE", title);
  SetGenerationValue(data, "DESCRIPTION", description);
  Page page;
  EXPECT_EQ(ExpandGeneration(generation, "setup.html", data, page.generated), "");

  HtmlTemplateSet request;
  page.request_error = ParseGeneratedPage(request, "setup.html", page.generated);
  if (!page.request_error.empty()) return page;
  ctemplate::TemplateDictionary viewer("request");
  viewer.ShowSection("ACCESS_VIEWPRESET");
  viewer.SetValue("CSRF_FIELD", "<input type=\"hidden\" name=\"csrf\" value=\"t\">");
  viewer.SetValue("USERNAME", "<bob>");
  EXPECT_EQ(request.Expand("setup.html", viewer, page.with_right), "");
  ctemplate::TemplateDictionary visitor("request");
  visitor.SetValue("USERNAME", "eve");
  EXPECT_EQ(request.Expand("setup.html", visitor, page.without_right), "");
  return page;
}

TEST(TemplateLevels, RequestMarkersPassTheGenerationLevel) {
  const Page page = Render("Gate", "<b>d</b>");
  ASSERT_EQ(page.request_error, "");
  EXPECT_EQ(page.with_right,
            "<div class=\"panel\"><h3 data-title=\"Gate\">Gate</h3><div class=\"description\"><b>d</b></div>"
            "<form class=\"upload-file\"><input type=\"hidden\" name=\"csrf\" value=\"t\"></form>"
            "<p>&lt;bob&gt;</p></div>");
  EXPECT_EQ(page.without_right, "");
}

TEST(TemplateLevels, DescriptionValuesStayText) {
  const struct {
    std::string title, description;
    std::vector<std::string> present;
  } cases[] = {
      {"<b>x</b>", "", {"<h3 data-title=\"&lt;b&gt;x&lt;/b&gt;\">&lt;b&gt;x&lt;/b&gt;</h3>"}},
      {"x\" onmouseover=\"alert(1)", "", {"data-title=\"x&quot; onmouseover=&quot;alert(1)\""}},
      // A value's "{{" reaches the browser as written, never as a marker.
      {"{{USERNAME}}",
       "{{#ACCESS_VIEWPRESET}}{{CSRF_FIELD:none}}",
       {"data-title=\"&#123;{USERNAME}}\">&#123;{USERNAME}}</h3>",
        "<div class=\"description\">&#123;{#ACCESS_VIEWPRESET}}&#123;{CSRF_FIELD:none}}</div>"}},
      {"{{{x", "", {">&#123;&#123;{x</h3>"}},
      // An unbalanced request-level section from a value cannot break the page.
      {"{{/ACCESS_VIEWPRESET}}", "", {">&#123;{/ACCESS_VIEWPRESET}}</h3>"}},
  };
  for (const auto& c : cases) {
    const Page page = Render(c.title, c.description);
    ASSERT_EQ(page.request_error, "") << c.title;
    for (const std::string& text : c.present)
      EXPECT_NE(page.with_right.find(text), std::string::npos) << text << "\n" << page.with_right;
    EXPECT_EQ(page.with_right.find("<bob>"), std::string::npos);
    EXPECT_EQ(page.without_right, "") << c.title;
  }
}

TEST(TemplateLevels, AGeneratedPageThatDoesNotParseIsAnError) {
  HtmlTemplateSet request;
  const std::string error = ParseGeneratedPage(request, "work.html", "<div>{{#ACCESS_VIEWPRESET}}</div>");
  EXPECT_EQ(error.rfind("HTML template \"work.html\": ", 0), 0u) << error;
  EXPECT_NE(error.find("File ended before all sections were closed"), std::string::npos) << error;
}

}  // namespace
}  // namespace brelvox::web::webhtml
