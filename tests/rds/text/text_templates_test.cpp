/*
 * Checks the two passes that turn a template into display text. The placeholder pass replaces
 * {name} by the value of that element in the metadata document and wraps it as [+CLASS[value]+] if
 * the name is a known field. The markup pass then strips such wrappers and records where each
 * value landed, in bytes or in characters. Because it reads the output of the first pass, markup
 * inside a value takes effect too. Both look names up in the registry, which the fixture fills
 * beforehand.
 */
#include "rds/text/text_templates.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "rds/static_init.h"

namespace brelvox {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FieldSpan; inside the unnamed namespace it would be missed and failures would print raw bytes.
void PrintTo(const FieldSpan& span, std::ostream* out) { *out << "{" << span.start << ", " << span.length << "}"; }

namespace {

class TextTemplatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StaticInitializeRdsTables()); }
};

using Spans = std::map<int32_t, FieldSpan>;

// A map compares against a braced list in one step and prints whole when a case fails. It sorts by
// code itself, so the iteration order of FieldSpans needs its own test.
Spans AsMap(const FieldSpans& fields) {
  Spans spans;
  for (auto [code, span] : fields) spans[code] = span;
  return spans;
}

MetadataDocumentRef Document(const char* xml) {
  auto document = std::make_shared<pugi::xml_document>();
  // A parse error is reported but does not stop the test: ASSERT macros cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(document->load_string(xml)) << xml;
  return document;
}

TEST_F(TextTemplatesTest, Markup) {
  // A field ends at the first "]+]", so an inner opening is plain content: in the nested case the
  // title holds the 12 bytes "a [+artist[b". A well-formed but unknown name, xyz or 54, loses its
  // markers and gets no span, whereas a malformed one such as title2 or 001 leaves the text as it
  // was. A line break inside a field also leaves it unread. When a code occurs twice, the later
  // span wins.
  const struct {
    std::string input;
    TextUnit unit;
    std::string text;  // "=" for unchanged
    Spans spans;
  } cases[] = {
      {"[+TITLE[Hello]+]", TextUnit::kBytes, "Hello", {{1, {0, 5}}}},
      {"[+01[Hello]+]", TextUnit::kBytes, "Hello", {{1, {0, 5}}}},
      {"[+item.title[Hello]+]", TextUnit::kBytes, "Hello", {{1, {0, 5}}}},
      {"[+title2[Hello]+]", TextUnit::kBytes, "=", {}},
      {"[+1[Hello]+]", TextUnit::kBytes, "=", {}},
      {"[+001[Hello]+]", TextUnit::kBytes, "=", {}},
      {"[+title [Hello]+]", TextUnit::kBytes, "=", {}},
      {"[+xyz[Hello]+]", TextUnit::kBytes, "Hello", {}},
      {"[+54[Hello]+]", TextUnit::kBytes, "Hello", {}},
      {"[+title[]+]", TextUnit::kBytes, "", {{1, {0, 0}}}},
      {"[+title[abc", TextUnit::kBytes, "=", {}},
      {"[+title[a]+]b]+]", TextUnit::kBytes, "ab]+]", {{1, {0, 1}}}},
      {"[+title[a [+artist[b]+] c]+]", TextUnit::kBytes, "a [+artist[b c]+]", {{1, {0, 12}}}},
      {"[+title[x]+][+title[y]+]", TextUnit::kBytes, "xy", {{1, {1, 1}}}},
      {"[+artist[Zo\xC3\xAB]+] [+title[x]+]", TextUnit::kCharacters, "Zo\xC3\xAB x", {{4, {0, 3}}, {1, {4, 1}}}},
      {"[+artist[Zo\xC3\xAB]+] [+title[x]+]", TextUnit::kBytes, "Zo\xC3\xAB x", {{4, {0, 4}}, {1, {5, 1}}}},
      {"[+title[a\nb]+]", TextUnit::kBytes, "=", {}},
      {"[+title[a\rb]+]", TextUnit::kBytes, "=", {}},
      {"[+title[a\nb]+] [+artist[c]+]", TextUnit::kBytes, "[+title[a\nb]+] c", {{4, {15, 1}}}},
      {"[+[+title[x]+]", TextUnit::kBytes, "[+x", {{1, {2, 1}}}},
      {"Now: [+ITEM.ARTIST[Ann]+] - [+ITEM.TITLE[Blue]+]!", TextUnit::kBytes, "Now: Ann - Blue!",
       {{4, {5, 3}}, {1, {11, 4}}}},
      {"[+title[\xC3\xA9]+][+63[x]+]", TextUnit::kCharacters, "\xC3\xA9x", {{1, {0, 1}}, {63, {1, 1}}}},
      {"plain text", TextUnit::kBytes, "=", {}},
      {"", TextUnit::kBytes, "", {}},
  };
  for (const auto& c : cases) {
    const ExpandedText expanded = ExpandMetadataTemplate(c.input, c.unit);
    EXPECT_EQ(expanded.text, c.text == "=" ? c.input : c.text) << c.input;
    EXPECT_EQ(AsMap(expanded.fields), c.spans) << c.input;
  }
}

TEST_F(TextTemplatesTest, SpansInAscendingCode) {
  // The text becomes "abcd", so code 33 sits at 3 although it comes third in the iteration: the
  // order follows the codes, not the positions.
  const ExpandedText expanded = ExpandMetadataTemplate("[+63[a]+][+artist[b]+][+01[c]+][+33[d]+]", TextUnit::kBytes);
  std::vector<int32_t> codes;
  for (auto [code, span] : expanded.fields) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 4, 33, 63}));
  EXPECT_EQ(expanded.fields.size(), 4u);
  ASSERT_NE(expanded.fields.Find(33), nullptr);
  EXPECT_EQ(*expanded.fields.Find(33), (FieldSpan{3, 1}));
  EXPECT_EQ(expanded.fields.Find(2), nullptr);
  FieldSpans spans;
  // Set ignores codes it has no place for, here 64 and -1, while 63 above is still accepted.
  spans.Set(64, {1, 1});
  spans.Set(-1, {1, 1});
  EXPECT_TRUE(spans.empty());
}

TEST_F(TextTemplatesTest, Placeholders) {
  // Element names are matched with their case, so title, Title and TIT2 are three different values
  // that share one field class. Of the two title elements the first counts, and of the comment
  // only the text before its child element.
  const MetadataDocumentRef document = Document(
      "<metadata><artist>Ann</artist><title>Blue</title><Title>T</Title><TIT2>t2</TIT2><empty/>"
      "<genre>Caf\xC3\xA9</genre><album><![CDATA[<b>]]></album><comment>x<b/>y</comment>"
      "<markup>[+artist[X]+]</markup><title>second</title></metadata>");
  const struct {
    std::string input;
    // A name with no element, like mood, vanishes, and so does {}. Braces around spaces or a
    // dotted name are no placeholder and stay. The elements empty and markup are no known fields,
    // so their values go in without a wrapper. In {{title}} only the inner pair is used.
    std::string placed;
  } cases[] = {
      {"Now: {artist} - {title}{mood}", "Now: [+ITEM.ARTIST[Ann]+] - [+ITEM.TITLE[Blue]+]"},
      {"{}", ""},
      {"{ title }", "{ title }"},
      {"{news.local}", "{news.local}"},
      {"{title", "{title"},
      {"{{title}}", "{[+ITEM.TITLE[Blue]+]}"},
      {"{Title}", "[+ITEM.TITLE[T]+]"},
      {"{TIT2}", "[+ITEM.TITLE[t2]+]"},
      {"<{empty}>", "<>"},
      {"{genre}", "[+ITEM.GENRE[Caf\x82]+]"},
      {"{album}", "[+ITEM.ALBUM[<b>]+]"},
      {"{comment}", "[+ITEM.COMMENT[x]+]"},
      {"{markup}", "[+artist[X]+]"},
  };
  for (const auto& c : cases) {
    const PlaceholderResult result = ExpandMetadataPlaceholders(c.input, document, true);
    EXPECT_TRUE(result.expanded);
    EXPECT_EQ(result.text, c.placed) << c.input;
  }
  // The last argument selects the character table: with true é is the byte 0x82, with false the
  // plain letter e. The B variant keeps UTF-8.
  EXPECT_EQ(ExpandMetadataPlaceholders("{genre}", document, false).text, "[+ITEM.GENRE[Cafe]+]");
  EXPECT_EQ(ExpandMetadataPlaceholdersB("{genre}", document).text, "[+ITEM.GENRE[Caf\xC3\xA9]+]");

  // The worked example, through both expansions.
  const ExpandedText expanded = ExpandMetadataTemplate(
      ExpandMetadataPlaceholders("Now: {artist} - {title}{mood}", document, true).text, TextUnit::kBytes);
  // "Now: " takes 5 bytes, Ann ends at 8 and " - " at 11, where Blue starts.
  EXPECT_EQ(expanded.text, "Now: Ann - Blue");
  EXPECT_EQ(AsMap(expanded.fields), (Spans{{4, {5, 3}}, {1, {11, 4}}}));
  const ExpandedText marked = ExpandMetadataTemplate(ExpandMetadataPlaceholders("{markup}", document, true).text,
                                                     TextUnit::kBytes);
  // The markup came from the element's value, not from the template, and is still read as an
  // artist field.
  EXPECT_EQ(marked.text, "X");
  EXPECT_EQ(AsMap(marked.fields), (Spans{{4, {0, 1}}}));
}

TEST_F(TextTemplatesTest, PlaceholderValues) {
  EXPECT_EQ(ExpandMetadataPlaceholders("{title}", Document("<metadata><title/></metadata>"), true).text,
            "[+ITEM.TITLE[]+]");
  // A value holding "]+]" ends its field early.
  const PlaceholderResult early = ExpandMetadataPlaceholders(
      "{title}", Document("<metadata><title>a]+]b</title></metadata>"), true);
  // The first pass gives "[+ITEM.TITLE[a]+]b]+]", and the markup pass closes the title after the
  // a. The rest, including the real end marker, stays in the text.
  const ExpandedText expanded = ExpandMetadataTemplate(early.text, TextUnit::kBytes);
  EXPECT_EQ(expanded.text, "ab]+]");
  EXPECT_EQ(AsMap(expanded.fields), (Spans{{1, {0, 1}}}));
  // Line breaks in a value become spaces, in both expansions: the field is still read.
  for (const PlaceholderResult& lines :
       {ExpandMetadataPlaceholders("{title}", Document("<metadata><title>a&#10;b&#13;c</title></metadata>"), true),
        ExpandMetadataPlaceholdersB("{title}", Document("<metadata><title>a&#10;b&#13;c</title></metadata>"))}) {
    // The character references put an LF and a CR into the value. Left in, they would keep the
    // markup pass from reading the field, and the markers would show in the text.
    const ExpandedText read = ExpandMetadataTemplate(lines.text, TextUnit::kBytes);
    EXPECT_EQ(read.text, "a b c");
    EXPECT_EQ(AsMap(read.fields), (Spans{{1, {0, 5}}}));
  }
  // No "metadata" element, or no document at all.
  EXPECT_EQ(ExpandMetadataPlaceholders("a{title}b", Document("<other><title>x</title></other>"), true).text, "ab");
  // No document differs from a document without values: the placeholder stays in the text and
  // expanded is false, where the case above removes it.
  const PlaceholderResult none = ExpandMetadataPlaceholders("a{title}b", nullptr, true);
  EXPECT_EQ(none.text, "a{title}b");
  EXPECT_FALSE(none.expanded);
  EXPECT_FALSE(ExpandMetadataPlaceholdersB("{title}", nullptr).expanded);
}

// Sizes at which a matcher that recursed for each character could exhaust the stack, and one that
// searched the whole rest again at each opening would take very long.
TEST_F(TextTemplatesTest, LongInput) {
  const std::string value(1 << 20, 'a');
  const ExpandedText field = ExpandMetadataTemplate("[+title[" + value + "]+]", TextUnit::kCharacters);
  EXPECT_EQ(field.text, value);
  EXPECT_EQ(AsMap(field.fields), (Spans{{1, {0, 1 << 20}}}));

  std::string unclosed;
  for (int i = 0; i < 100000; ++i) unclosed += "[+title[";
  EXPECT_EQ(ExpandMetadataTemplate(unclosed, TextUnit::kBytes).text, unclosed);
  // The only end marker closes the first of 100000 openings. Its content is the other 99999
  // openings, 8 bytes each, and the x: 800000 - 8 + 1 = 799993 bytes.
  const ExpandedText last = ExpandMetadataTemplate(unclosed + "x]+]", TextUnit::kBytes);
  EXPECT_EQ(last.text, unclosed.substr(8) + "x");  // the first opening takes the rest
  EXPECT_EQ(AsMap(last.fields), (Spans{{1, {0, static_cast<int32_t>(unclosed.size() - 8 + 1)}}}));

  std::string lines;
  // Here an end marker exists, but each opening has a line break before it, so none may reach it
  // and the text stays whole.
  for (int i = 0; i < 100000; ++i) lines += "[+title[x\n";
  EXPECT_EQ(ExpandMetadataTemplate(lines + "]+]", TextUnit::kBytes).text, lines + "]+]");

  const std::string braces(1 << 20, '{');
  const MetadataDocumentRef document = Document("<metadata><title>x</title></metadata>");
  EXPECT_EQ(ExpandMetadataPlaceholders(braces, document, true).text, braces);
  // Only the last brace belongs to the placeholder; the 1048575 before it remain as text.
  EXPECT_EQ(ExpandMetadataPlaceholders(braces + "title}", document, true).text,
            braces.substr(1) + "[+ITEM.TITLE[x]+]");
  const std::string word = "{" + std::string(1 << 20, 'w');
  EXPECT_EQ(ExpandMetadataPlaceholders(word, document, true).text, word);
}

}  // namespace
}  // namespace brelvox
