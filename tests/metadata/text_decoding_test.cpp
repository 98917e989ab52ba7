/*
 * Runs tables of raw byte strings through the decoding functions and compares the class found, the
 * text produced or the refusal. DetectTextEncoding is checked on its own, then DecodeTextToUtf8 on
 * bytes of the same families. IsValidUtf8 and EnsureUtf8 cover text that has to be UTF-8, and
 * DecodeByXmlDeclaration converts only when a declaration gives it grounds. The tests share no
 * state.
 */
#include "metadata/text_decoding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using namespace std::string_literals;

// The order of checks matters in the detector. FF FE 00 00 41 00 00 00 also starts with the
// two-byte UTF-16 mark, yet must give UTF-32 with mark 4. The UTF-8 mark wins over an odd length,
// so EF BB BF gives mark 3, while FE FF in five bytes counts as odd with mark 0.
TEST(TextDecodingTest, Classes) {
  using C = TextEncodingClass;
  const struct {
    // The s suffix on the literals keeps their zero bytes; a plain literal would end at its first
    // one.
    std::string bytes;
    C kind;
    size_t mark;
  } cases[] = {
      {"", C::kOddOrEmpty, 0},
      {"\xFF\xFE\x41\x00\x42\x00"s, C::kUtf16LittleEndian, 2},
      {"\x41\x00\x42\x00"s, C::kZeroBytesLittleEndian16, 0},
      {"\x00\x41\x00\x42"s, C::kZeroBytesBigEndian16, 0},
      {"\x00\x41\x00\x42\x00\x43"s, C::kUtf16BigEndian, 0},
      {"\x41\x00\x00\x00"s, C::kUtf32LittleEndian, 0},
      {"\x00\x00\x00\x41"s, C::kUtf32BigEndian, 0},
      {"\x00\x00\xFE\xFF\x00\x00\x00\x41"s, C::kUtf32BigEndian, 4},
      {"\xFF\xFE\x00\x00\x41\x00\x00\x00"s, C::kUtf32LittleEndian, 4},
      {"\xFE\xFF\x00\x41\x00"s, C::kOddOrEmpty, 0},
      {"\xEF\xBB\xBF"s, C::kUtf8Mark, 3},
      {"\xEF\xBB\xBF\xFF"s, C::kUtf8Mark, 3},
      {"\xEF\xBB"s, C::kNoZeroEvenLength, 0},
      {"caf\xE9"s, C::kNoZeroEvenLength, 0},
  };
  for (const auto& c : cases) {
    size_t mark = 0;
    EXPECT_EQ(DetectTextEncoding(c.bytes, &mark), c.kind) << testing::PrintToString(c.bytes);
    EXPECT_EQ(mark, c.mark) << testing::PrintToString(c.bytes);
  }
}

// The result can be bytes that are not UTF-8: EF BB BF FF only loses its mark and comes back as a
// bare FF.
TEST(TextDecodingTest, Decoding) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"\xFF\xFE\x41\x00\x42\x00"s, "AB"},
      {"\x41\x00\x42\x00"s, "AB"},
      {"\x00\x41\x00\x42\x00\x43"s, "ABC"},
      {"\x41\x00\x00\x00"s, "A"},
      {"\xFF\xFE\x00\x00\x41\x00\x00\x00"s, "A"},
      {"\xFE\xFF\x00\xE9"s, "\xC3\xA9"},
      // an odd length is never UTF-16: the byte list decodes it, here by Windows 1252
      {"\xFE\xFF\x00\x41\x00"s, "\xC3\xBE\xC3\xBF\x00\x41\x00"s},
      {"\xEF\xBB\xBF\xC3\xA9"s, "\xC3\xA9"},
      {"\xEF\xBB\xBF\xFF"s, "\xFF"},
      {"\xEF\xBB\xBF"s, ""},
      {"caf\xE9"s, "caf\xC3\xA9"},
      {"caf\xC3\xA9"s, "caf\xC3\xA9"},
      // Windows 1252 leaves 0x81 undefined: ISO-8859-1, next in the list, takes it
      {"\x63\x61\x66\x81"s, "\x63\x61\x66\xC2\x81"s},
      // a declaration is honoured for text that is not UTF-8
      {"<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><a>\xB1</a>"s,
       "<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><a>\xC4\x85</a>"s},
      // a declaration read as single bytes cannot be right in naming UTF-16
      // (software that writes its XML through a UTF-16 string says so)
      {"<?xml version=\"1.0\" encoding=\"utf-16\"?><t>caf\xE9</t>"s,
       "<?xml version=\"1.0\" encoding=\"utf-16\"?><t>caf\xC3\xA9</t>"s},
      {"\xFF\xFE\x00\xD8"s, "\x00\xD8"s},  // a lone surrogate: the body without its mark
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeTextToUtf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(TextDecodingTest, ValidityAndRepair) {
  // In order: zero overlong in two and in three bytes, the surrogate U+D800, U+110000 just past
  // the last code point, a lone continuation byte, a cut sequence, a five-byte form, and FF, which
  // UTF-8 does not use.
  for (const std::string& bad : {"\xC0\x80"s, "\xE0\x80\x80"s, "\xED\xA0\x80"s, "\xF4\x90\x80\x80"s, "\x80"s, "\xE2\x82"s,
                                "\xF8\x88\x80\x80\x80"s, "\xFF"s})
    EXPECT_FALSE(IsValidUtf8(bad)) << testing::PrintToString(bad);
  for (const std::string& good : {""s, "A"s, "\xC3\xA9"s, "\xF0\x9F\x98\x80"s, "\xF4\x8F\xBF\xBF"s, "a\0b"s})
    EXPECT_TRUE(IsValidUtf8(good)) << testing::PrintToString(good);

  EXPECT_EQ(EnsureUtf8("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(EnsureUtf8("caf\xE9"), "caf\xC3\xA9");
  // The question marks stand for the whole input: four bytes, the mark's three included, give four
  // of them.
  EXPECT_EQ(EnsureUtf8("\xEF\xBB\xBF\xFF"), "????");
}

TEST(TextDecodingTest, WideToUtf8Replacing) {
  const std::u16string address = u"10.0.0.1";
  EXPECT_EQ(WideToUtf8Replacing(address.data(), address.size()), "10.0.0.1");
  const char16_t e = 0xE9, lone = 0xD800;
  EXPECT_EQ(WideToUtf8Replacing(&e, 1), "\xC3\xA9");
  EXPECT_EQ(WideToUtf8Replacing(&lone, 1), "\xEF\xBF\xBD");
  // D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. The DC00
  // after it has no partner left and becomes U+FFFD, as the lone D800 does.
  const char16_t pair[] = {0xD83D, 0xDE00, 0xDC00};
  EXPECT_EQ(WideToUtf8Replacing(pair, 3), "\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8Replacing(&e, 0), "");
}

TEST(TextDecodingTest, DeclaredEncoding) {
  const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xE9</t>";
  const struct {
    std::string bytes;
    bool converted;
    std::string text;
  } cases[] = {
      {latin, true, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xC3\xA9</t>"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xC3\xA9</t>", false, ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>\xE9</t>", false, ""},
      {"<?xml version='1.0' encoding='latin1'?><t>\xE9</t>", true, "<?xml version='1.0' encoding='latin1'?><t>\xC3\xA9</t>"},
      {"<?xml version=\"1.0\" encoding=\"latin1'?><t>\xE9</t>", false, ""},
      {"<?xml version=\"1.0\"?><t encoding=\"latin1\">\xE9</t>", false, ""},
      {"<?xml encoding=\"latin1\" <t>\xE9</t>", true, "<?xml encoding=\"latin1\" <t>\xC3\xA9</t>"},
      {std::string(300, ' ') + "<?xml encoding=\"latin1\"?>\xE9", false, ""},
      {"<?xml version=\"1.0\" encoding=\"koi8-r\"?><t>\xE9</t>", false, ""},
      {"<?xml version=\"1.0\" encoding=\"\"?><t>\xE9</t>", false, ""},
      {"<?xml version=\"1.0\" encoding=\"us-ascii\"?><t>\xE9</t>", false, ""},  // not ASCII: conversion fails
      {"<?xml version=\"1.0\" encoding=\"utf-16\"?><t>caf\xE9</t>", false, ""},
      {"<?xm", false, ""},
  };
  for (const auto& c : cases) {
    // A refusal must leave the output as it was, so the sentinel has to survive the cases that
    // expect false.
    std::string output = "untouched";
    EXPECT_EQ(DecodeByXmlDeclaration(c.bytes, output, 0), c.converted) << c.bytes;
    EXPECT_EQ(output, c.converted ? c.text : "untouched") << c.bytes;
  }
  std::string output;
  EXPECT_TRUE(DecodeByXmlDeclaration(latin, output, 2));
  // The last argument skips bytes of the output, not of the search: the declaration is still found
  // although the result starts at "xml". The 7 is those 2 skipped bytes plus the 5 bytes of E9 and
  // "</t>", which are appended in converted form.
  EXPECT_EQ(output, latin.substr(2, latin.size() - 7) + "\xC3\xA9</t>");
  EXPECT_THROW(DecodeByXmlDeclaration(latin, output, latin.size() + 1), std::out_of_range);
}

TEST(TextDecodingTest, ScriptPrintLogsAtVerb) {
  test::LogCapture capture;
  LogScriptPrint("hello");
  EXPECT_EQ(capture.Count(kVerb, "hello"), 1);
}

}  // namespace
}  // namespace brelvox
