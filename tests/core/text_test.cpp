#include <gtest/gtest.h>

#include <cerrno>

#include "core/text.h"

namespace brelvox {
namespace {

TEST(DecodeToUtf8, ByteCases) {
  const struct {
    std::string input;
    size_t offset;
    uint32_t codePage;
    bool ok;
    std::string output;  // for a failure: the output left as it was
  } cases[] = {
      {{"\x41\x00\x42\x00", 4}, 0, 1200, true, "AB"},
      {{"\x41\x00\x42\x00", 4}, 0, 1201, true, "\xE4\x84\x80\xE4\x88\x80"},  // U+4100 U+4200
      {{"\x41\x00\x42", 3}, 0, 1200, false, "before"},
      {{"\x00\xD8", 2}, 0, 1200, false, "before"},  // lone high surrogate
      {{"\x3D\xD8\x00\xDE", 4}, 0, 1200, true, "\xF0\x9F\x98\x80"},
      {{"\x00\xF6\x01\x00", 4}, 0, 12000, true, "\xF0\x9F\x98\x80"},  // U+1F600
      {{"\x00\x01\xF6\x00", 4}, 0, 12001, true, "\xF0\x9F\x98\x80"},
      {{"\x00\x00\x11\x00", 4}, 0, 12000, false, "before"},  // U+110000
      {{"\x00\xD8\x00\x00", 4}, 0, 12000, false, "before"},  // U+D800
      {{"\x41\x00\x00", 3}, 0, 12000, false, "before"},
      {"\xC3\x28", 0, 65001, false, "before"},
      {"\xC3\x28", 0, 1252, true, "\xC3\x83\x28"},
      {"\xEF\xBB\xBF\x41", 3, 65001, true, "A"},
      {"\xEF\xBB\xBF\x41", 0, 65001, true, "\xEF\xBB\xBF\x41"},
      {"\x80", 0, 0, true, "\xE2\x82\xAC"},  // the default narrow code page is Windows 1252
      {"\xE9", 0, 28591, true, "\xC3\xA9"},
      {"\xE9", 0, 28595, true, "\xD1\x89"},
      {"\x82\xA0", 0, 932, true, "\xE3\x81\x82"},
      {"\x80", 0, 20127, false, "before"},
      {"A", 0, 4000000, false, "before"},  // no such code page
      {"AB", 2, 1200, true, ""},
      {"AB", 2, 12001, true, ""},
      {"AB", 2, 1252, true, ""},
      {"AB", 3, 1252, false, "before"},
  };
  for (const auto& c : cases) {
    std::string output = "before";
    EXPECT_EQ(DecodeToUtf8(c.input, output, c.offset, c.codePage), c.ok) << "case " << &c - cases;
    EXPECT_EQ(output, c.output) << "case " << &c - cases;
  }
}

TEST(WideText, StrictToUtf8AndReplacingFromUtf8) {
  std::string output = "kept";
  const char16_t lowAlone[] = {u'a', 0xDC00};
  EXPECT_FALSE(WideToUtf8(lowAlone, 2, output));
  const char16_t highAtEnd[] = {u'a', 0xD83D};
  EXPECT_FALSE(WideToUtf8(highAtEnd, 2, output));
  EXPECT_FALSE(WideToUtf8(u"a", 0, output));
  EXPECT_EQ(output, "kept");
  const char16_t mixed[] = {u'\u00E9', 0xD83D, 0xDE00, u'x'};
  EXPECT_TRUE(WideToUtf8(mixed, 4, output));
  EXPECT_EQ(output, "\xC3\xA9\xF0\x9F\x98\x80x");

  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(Utf8ToWide("\xC3\xA9\xF0\x9F\x98\x80"), std::u16string({0x00E9, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf8ToWide("a\xFF" "b\xE2\x82"), std::u16string({u'a', 0xFFFD, u'b', 0xFFFD}));
}

TEST(Utf8Length, CountsCharacterStarts) {
  EXPECT_EQ(Utf8Length("\x61\xC3\xA9\xE2\x82\xAC"), 3u);
  EXPECT_EQ(Utf8Length("\x80\x80"), 0u);
  EXPECT_EQ(Utf8Length(""), 0u);
  EXPECT_EQ(Utf8Length(std::string(40, 'a') + "\xF0\x9F\x98\x80"), 41u);
}

TEST(Utf8Truncate, NeverCutsInsideACharacter) {
  const struct {
    const char* text;
    size_t max;
    const char* expected;
  } cases[] = {
      {"\x61\xC3\xA9", 2, "\x61"},
      {"\x61\xC3\xA9", 3, "\x61\xC3\xA9"},
      {"\x61\xC3\xA9", 9, "\x61\xC3\xA9"},
      {"\xE2\x82\xAC", 2, ""},
      {"\xE2\x82\xAC", 1, ""},
      {"abc", 0, ""},
      {"ab\xF0\x9F\x98\x80", 5, "ab"},
      {"ab\xF0\x9F\x98\x80z", 6, "ab\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8Truncate(c.text, c.max), c.expected) << c.text << " " << c.max;
}

TEST(TextCutting, ByteAndCharacterCases) {
  // "e acute" then "a": a two-byte character and one ASCII letter.
  const std::string ea = "\xC3\xA9" "a";
  const struct {
    bool bytes;  // TruncateText(text, take) instead of Utf8Substr(text, skip, take)
    std::string text;
    uint32_t skip, take;
    std::string expected;
  } cases[] = {
      {false, ea, 1, 1, "a"},
      {false, ea, 0, 1, "\xC3\xA9"},
      {false, ea, 0, 0, ""},
      {false, ea, 2, 1, ""},
      {false, ea, 7, 1, ""},
      {false, "", 0, 5, ""},
      {false, "", 3, 0, ""},
      {false, "ab\xE2\x82\xAC" "cd", 1, 99, "b\xE2\x82\xAC" "cd"},
      {false, "ab\xE2\x82\xAC" "cd", 2, 1, "\xE2\x82\xAC"},
      {false, "\x80\x80" "ab", 1, 1, "b"},  // leading continuation bytes go with the first character
      {false, "a\x80\x80" "b", 0, 1, "a\x80\x80"},
      {true, "\xC3\xA9", 0, 1, "\xC3"},
      {true, "abc", 0, 0, ""},
      {true, "abc", 0, 3, "abc"},
      {true, "abc", 0, 9, "abc"},
  };
  for (const auto& c : cases) {
    const std::string result = c.bytes ? TruncateText(c.text, c.take) : Utf8Substr(c.text, c.skip, c.take);
    EXPECT_EQ(result, c.expected) << (c.bytes ? "TruncateText " : "Utf8Substr ") << c.skip << " " << c.take;
  }
}

TEST(SystemErrorText, KnownUnknownAndCurrent) {
  EXPECT_EQ(GetWin32ErrorText(ENOENT), "No such file or directory");
  errno = ENOENT;
  EXPECT_EQ(GetWin32ErrorText(0), "No such file or directory");
  EXPECT_EQ(GetWin32ErrorText(999999), "");
}

}  // namespace
}  // namespace brelvox
