/*
 * Reads the options element of a vars document into ProcessXmlOptions and looks entries up by
 * dotted names. FromVarsXml returns an empty optional on success and an error text otherwise, and
 * each call replaces what the one before had read.
 */
#include "web/server/process_options.h"

#include <gtest/gtest.h>

namespace brelvox::web {
namespace {

TEST(ProcessXmlOptions, DottedNamesAndTexts) {
  ProcessXmlOptions options;
  ASSERT_EQ(options.FromVarsXml(R"(<?xml version="1.0"?>
<vars>
  <var id="x"/>
  <options>
    <create_preset_wizard a="ignored">
      <intro>
        Pick a <![CDATA[<b>style</b>]]>
      </intro>
      <steps><one>1</one><one>second</one></steps>
    </create_preset_wizard>
    <title>  Studio  </title>
  </options>
  <options><title>later</title></options>
</vars>)"),
            std::nullopt);
  // The text and the CDATA section are joined, the white space around them is trimmed, and the
  // markup from the CDATA stays unescaped.
  EXPECT_EQ(options.GetHtml("create_preset_wizard.intro"), "Pick a <b>style</b>");
  EXPECT_EQ(options.GetHtml("create_preset_wizard"), "") << "a list is no text";
  ASSERT_NE(options.Get("create_preset_wizard"), nullptr);
  EXPECT_TRUE(options.Get("create_preset_wizard")->is_list);
  EXPECT_EQ(options.GetHtml("create_preset_wizard.steps.one"), "1") << "the first entry of a name";
  EXPECT_EQ(options.GetHtml("title"), "Studio") << "the first options element";
  // "title" holds text, not a list, so a path can't lead on below it.
  EXPECT_EQ(options.Get("title.more"), nullptr);
  EXPECT_EQ(options.Get("missing"), nullptr);
  EXPECT_EQ(options.Options().size(), 2u);
}

TEST(ProcessXmlOptions, DocumentsWithoutOptions) {
  ProcessXmlOptions options;
  ASSERT_EQ(options.FromVarsXml("<vars><options><a>1</a></options></vars>"), std::nullopt);
  EXPECT_EQ(options.FromVarsXml("<vars/>"), std::nullopt);
  EXPECT_TRUE(options.Options().empty()) << "each read starts empty";
  // Input without a root element is an error, "EOF", whereas <vars/> above succeeds with no
  // options.
  EXPECT_EQ(options.FromVarsXml(""), "EOF");
  EXPECT_EQ(options.FromVarsXml("<!-- a comment -->"), "EOF");
  EXPECT_NE(options.FromVarsXml("<vars><options>"), std::nullopt);
}

}  // namespace
}  // namespace brelvox::web
