#include "web/server/template_options.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "web/server/html_templates.h"
#include "web/server/template_engine.h"

namespace brelvox::web {
namespace {

// The decoded intro holds a script end tag, which would close the options element early if written
// raw. The repeated logo_text shows that the first one wins, with its outer spaces trimmed.
constexpr const char* kVarsXml = R"(<process><options>
  <create_preset_wizard><intro>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</intro>
    <title>Wizard &amp; co</title></create_preset_wizard>
  <logo_text> Brelvox </logo_text><logo_text>second</logo_text>
</options></process>)";

TEST(TemplateOptions, OptionsReachThePageAsTextsAndAsWholeJson) {
  ProcessXmlOptions options;
  // FromVarsXml gives a false value on success.
  ASSERT_FALSE(options.FromVarsXml(kVarsXml));
  EXPECT_EQ(ProcessOptionsJson(options),
            "{\"create_preset_wizard\":{\"intro\":\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/"
            "script\\u003e\",\"title\":\"Wizard \\u0026 co\"},\"logo_text\":\"Brelvox\"}");

  HtmlTemplateSet set;
  ASSERT_EQ(set.Add("page.html", std::string(kHtmlAutoescape) +
                                     "<p id=\"logo\">{{OPTION_logo_text}}</p><p>{{OPTION_create_preset_wizard_title}}"
                                     "</p><script type=\"application/json\" id=\"process-options\">"
                                     "{{PROCESS_OPTIONS_JSON:none}}</script><script>var after = 1;</script>"),
            "");
  ctemplate::TemplateDictionary data("data");
  FillProcessOptions(data, options);
  std::string page;
  ASSERT_EQ(set.Expand("page.html", data, page), "");
  EXPECT_NE(page.find("<p id=\"logo\">Brelvox</p><p>Wizard &amp; co</p>"), std::string::npos) << page;

  // The options element ends at its own end tag and holds the options whole.
  const std::string open = "id=\"process-options\">";
  const size_t start = page.find(open) + open.size();
  const size_t end = page.find("</script>", start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(page.substr(end), "</script><script>var after = 1;</script>");
  JsonValue parsed;
  // Parsing the JSON back proves that the escapes change only the spelling, not the value.
  ASSERT_TRUE(ParseJson(page.substr(start, end - start), parsed));
  EXPECT_STREQ(parsed["create_preset_wizard"]["intro"].GetString(), "</script><script>alert(1)</script>");
}

}  // namespace
}  // namespace brelvox::web
