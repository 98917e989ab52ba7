/*
 * Checks the RDS character conversion in both directions: UTF-8 to one-byte EBU codes or to an
 * ASCII fallback, and EBU bytes back to UTF-8. Some tests run literal examples through the
 * conversion functions; others walk the tables behind them and pin their sizes, order and
 * agreement with each other. They share the tables set up by StaticInitializeRdsTables and only
 * read them, so the tests can run in any order. Hex turns raw output into comparable text, and
 * Utf8 builds an input from a code point.
 */
#include "rds/rds_charset.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rds/static_init.h"

namespace brelvox {
namespace {

class RdsCharsetTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each test.
  static void SetUpTestSuite() { ASSERT_TRUE(StaticInitializeRdsTables()); }
};

std::string Hex(std::string_view bytes) {
  std::string out;
  char buffer[4];
  for (char c : bytes) {
    // The cast matters where char is signed: 0x82 would otherwise be sign-extended and print as
    // FFFFFF82. Four bytes of buffer hold a space, two digits and the terminator.
    std::snprintf(buffer, sizeof buffer, out.empty() ? "%02X" : " %02X", static_cast<uint8_t>(c));
    out += buffer;
  }
  return out;
}

// Encodes one code point in at most three bytes, so the code must be below 0x10000. For example
// 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, which is C3 A9.
std::string Utf8(uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

TEST_F(RdsCharsetTest, BothForms) {
  // Some literals are split because a hex escape takes every hex digit after it: without the
  // split, the "e" after \x9F would become part of the escape. The malformed rows differ in what
  // is lost. C3 before "B" has enough bytes left but no valid trail, so only C3 goes; E2 before a
  // final "A" needs two more bytes and has one, so the rest of the input goes.
  const struct {
    const char* input;
    // The EBU codes are not a superset of ASCII: "$" becomes AB, while 24 stands for the currency
    // sign U+00A4. Different inputs can also share a byte, as "^" and U+2015 both give 5E.
    const char* ebu;    // as bytes
    const char* ascii;  // as text
  } cases[] = {
      {"", "", ""},
      {"Caf\xC3\xA9", "43 61 66 82", "Cafe"},
      {"Stra\xC3\x9F" "e", "53 74 72 61 8D 65", "Strasse"},
      {"\xE2\x82\xAC 5$", "A9 20 35 AB", "EUR 5$"},
      {"\xC2\xB0" "C", "BB 43", "C"},
      {"\xC4\x90", "44", "D"},                                   // U+0110
      {"\xC3\x90", "CE", "D"},                                   // U+00D0
      {"~", "7E", "~"},
      {"^`", "5E 60", "^`"},
      {"\xE2\x80\xBE", "7E", " "},                               // U+203E
      {"\xC2\xA4", "24", ""},
      {"\xE2\x80\x95\xE2\x80\x96", "5E 60", "-"},                // U+2015 U+2016
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "4D 6F 73 6B 76 61", "Moskva"},
      {"\xCE\x92\xD0\xA6\xD0\xA9", "56 43 5A 53 48 48", "VCZSHH"},  // Greek Beta, Cyrillic Tse, Shcha
      {"a\xF0\x9F\x98\x80" "b", "61 62", "ab"},                  // an emoji vanishes
      {"\xEF\xBB\xBFHi", "48 69", "Hi"},                         // so does a byte-order mark
      {"A\xC3" "B", "41 42", "AB"},                              // lead byte without its trail
      {"A\xE2\x82", "41", "A"},                                  // cut off at the end
      {"\xE2" "A", "", ""},                                      // cut off: takes the A with it
      {"x\xC0\xAFy", "78 79", "xy"},                             // overlong
      {"x\xED\xA0\x80y", "78 79", "xy"},                         // encoded surrogate
      {"x\xF8\xFFy", "78 79", "xy"},                             // bytes that start nothing
      {"\t\x01\n", "09 01 0A", "\t\x01\n"},
      {"\xC3\xA1\xC3\xA0\xC3\xA9", "80 81 82", "aae"},
      {"\xC2\xA3\xC4\x9B", "AA A5", "GBPe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(convert_utf8_to_charset(c.input, true)), c.ebu) << c.input;
    EXPECT_EQ(convert_utf8_to_charset(c.input, false), c.ascii) << c.input;
    // The table lookup has to give the same text as the ASCII form of the converter.
    EXPECT_EQ(CharsetTableLookup(c.input), c.ascii) << c.input;
  }
  // A round trip holds only for characters that their byte decodes to. "é" goes through 82 and
  // returns, whereas "~" becomes 7E, which decodes to U+00AF.
  EXPECT_EQ(convert_charset_to_utf8(convert_utf8_to_charset("Caf\xC3\xA9", true)), "Caf\xC3\xA9");
}

TEST_F(RdsCharsetTest, Decoding) {
  // The last two rows separate control bytes that pass unchanged (0A, 0B, 0D, 1F) from bytes that
  // are dropped (09, 0C, 7F, FF). A tab is therefore encoded as 09 but does not survive decoding.
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"\x24", "\xC2\xA4"},      {"\xAB", "$"},               {"\x60", "\xE2\x95\x91"},
      {"\x7E", "\xC2\xAF"},      {"\xA5", "\xC4\x95"},        {"\xAA", "\xE2\x82\xA4"},
      {"\xB0", "\xC2\xBA"},      {"\xBB", "\xC2\xB0"},        {"\x5E", "\xE2\x80\x95"},
      {"\xCE", "\xC3\x90"},      {"\xDE", "\xC4\x91"},        {"\xFE", "\xC5\xA7"},
      {"\x0A\x0B\x0D\x1F", "\x0A\x0B\x0D\x1F"},
      {"\x09\x0C\x7F\xFF\x80", "\xC3\xA1"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_charset_to_utf8(c.bytes), c.text) << Hex(c.bytes);
  // Built with an explicit length, since a zero byte in the C strings above would end the input
  // and leave nothing to decode.
  EXPECT_EQ(convert_charset_to_utf8(std::string(1, '\0')), "");
}

TEST_F(RdsCharsetTest, TableAndReverseMap) {
  const auto table = EbuCharTable();
  ASSERT_EQ(table.size(), 226u);
  const auto& reverse = EbuReverseMap();
  // The same size as the table means that no two entries share a code point.
  EXPECT_EQ(reverse.size(), 226u);
  std::set<std::string_view> texts;
  for (const EbuChar& entry : table) {
    texts.insert(entry.text);
    const auto found = reverse.find(entry.code_point);
    ASSERT_NE(found, reverse.end());
    EXPECT_EQ(found->second, entry.byte);
    // Encoding the entry's own character gives its byte back.
    EXPECT_EQ(convert_utf8_to_charset(Utf8(entry.code_point), true), std::string(1, static_cast<char>(entry.byte)))
        << std::hex << int{entry.byte};
    // Compares addresses, so the lookup must return this very element and not an equal copy.
    ASSERT_EQ(FindEbuChar(entry.byte), &entry);
    // These four bytes decode to a character that resembles the one they encode. U+2016 is sent as
    // 60, for instance, but 60 is read back as U+2551.
    const bool lookalike = entry.byte == 0x60 || entry.byte == 0x7E || entry.byte == 0xA5 || entry.byte == 0xAA;
    // Works both ways: the four must differ from their code point's text, and the other entries
    // must match it.
    EXPECT_EQ(entry.text == Utf8(entry.code_point), !lookalike) << std::hex << int{entry.byte};
  }
  EXPECT_EQ(texts.size(), 226u);  // no two bytes decode alike
  int missing = 0;
  for (int byte = 0; byte < 256; ++byte) missing += FindEbuChar(static_cast<uint8_t>(byte)) == nullptr;
  // The 256 byte values less the 226 in the table.
  EXPECT_EQ(missing, 30);
  // The characters that the four lookalike bytes decode to are not keys for encoding.
  for (uint16_t lookalike : {0x2551, 0x00AF, 0x0115, 0x20A4}) EXPECT_EQ(reverse.count(lookalike), 0u);
}

TEST_F(RdsCharsetTest, TransliterationRows) {
  // An empty text means the character is dropped, which is distinct from a replacement by a space,
  // as for U+02DA. The last rows also cover a code above 16 bits and ASCII, which passes
  // unchanged.
  const struct {
    uint32_t code;
    const char* text;
  } rows[] = {
      {0x00A3, "GBP"}, {0x00A9, "(C)"}, {0x00BD, "1/2"}, {0x00E9, "e"}, {0x00AD, ""}, {0x00A4, ""},
      {0x00B0, ""}, {0x00BF, ""}, {0x00B4, "'"}, {0x00B8, ","}, {0x00C6, "AE"}, {0x00DE, "TH"},
      {0x00DF, "ss"}, {0x00F7, "/"}, {0x00FF, "y"}, {0x0100, "A"}, {0x0141, "L"}, {0x0151, "o"},
      {0x0218, "S"}, {0x021B, "t"}, {0x017F, "s"}, {0x0131, "i"}, {0x0138, "q"}, {0x0149, "'n"},
      {0x0152, "OE"}, {0x0195, "hv"}, {0x01A2, "OI"}, {0x01C4, "DZ"}, {0x01F2, "Dz"}, {0x01C9, "lj"},
      {0x01CB, "Nj"}, {0x01FC, "AE"}, {0x0239, "qp"}, {0x0185, ""}, {0x01B7, ""}, {0x024B, ""},
      {0x0253, "b"}, {0x025B, "e"}, {0x0272, "n"}, {0x0280, "R"}, {0x0276, "OE"}, {0x02A3, "dz"},
      {0x02A6, "ts"}, {0x02BC, "'"}, {0x02DD, "\""}, {0x02C6, "^"}, {0x02CB, "`"}, {0x02D0, ":"},
      {0x02DC, "~"}, {0x02DA, " "}, {0x0398, "TH"}, {0x03A7, "CH"}, {0x03C8, "ps"}, {0x03BC, "u"},
      {0x03C2, "s"}, {0x03AC, "a"}, {0x038F, "O"}, {0x037E, ";"}, {0x0387, ";"}, {0x0384, " "},
      {0x03DA, "6"}, {0x03DE, "90"}, {0x03E0, "900"}, {0x03E2, "SH"}, {0x0416, "ZH"}, {0x0419, "J"},
      {0x0425, "X"}, {0x042A, "A"}, {0x044A, ""}, {0x042C, ""}, {0x044C, ""}, {0x0401, "YO"},
      {0x0451, "yo"}, {0x0407, "YI"}, {0x040B, "TSH"}, {0x040F, "DH"}, {0x0491, "g"}, {0x0492, "GH"},
      {0x04A4, "NG"}, {0x04B2, "H"}, {0x04B4, "TCZ"}, {0x04BA, "SH"}, {0x04D8, "A"}, {0x04E8, "O"},
      {0x2003, " "}, {0x200B, ""}, {0x2060, ""}, {0x2013, "-"}, {0x2014, "--"}, {0x2017, " "},
      {0x2019, "'"}, {0x201E, "\""}, {0x2021, "++"}, {0x2026, "..."}, {0x2031, "o/ooo"}, {0x203A, ">"},
      {0x2048, "?!"}, {0x204A, "&"}, {0x20AC, "EUR"}, {0x20B9, "INR"}, {0x20A1, "C="}, {0x20A3, "Fr."},
      {0x20AB, "Dong"}, {0x20BE, "GEL"}, {0x058F, "AMD"}, {0x2074, "4"}, {0x208A, "+"}, {0x207F, "n"},
      {0x2090, "a"}, {0x2122, "TM"}, {0x2126, "Ohm"}, {0x2103, "C"}, {0x2109, "F"}, {0x2116, "No"},
      {0x2105, "c/o"}, {0x213B, "FAX"}, {0x211D, "R"}, {0x2163, "IV"}, {0x217B, "xii"}, {0x2153, "1/3"},
      {0x215F, "1/"}, {0x2189, " 0/3 "}, {0x2190, "<-"}, {0x21D4, "<=>"}, {0x2191, ""}, {0x2193, ""},
      {0x2212, "-"}, {0x221E, "inf"}, {0x2260, "!="}, {0x2262, "!=="}, {0x226E, "!<"}, {0x226B, ">>"},
      {0x2400, "NUL"}, {0x241F, "US"}, {0x2420, "SP"}, {0x2421, "DEL"}, {0x2423, "_"}, {0x2424, "NL"},
      {0x2460, "(1)"}, {0x2473, "(20)"}, {0x2474, "(1)"}, {0x2487, "(20)"}, {0x2488, "1."},
      {0x249B, "20."}, {0x249C, "(a)"}, {0x24D0, "(a)"}, {0x24B6, "(A)"}, {0x24EA, "(0)"},
      {0x3251, "(21)"}, {0x32BF, "(50)"}, {0x2500, "-"}, {0x2502, "|"}, {0x253C, "+"}, {0x263A, ":)"},
      {0x2764, "<3"}, {0x27E8, "<"}, {0x3009, ">"}, {0x27EA, "<<"}, {0x27E6, "[|"}, {0x338F, "kg"},
      {0x3392, "MHz"}, {0x33A1, "m^2"}, {0x33A7, "m/s"}, {0x33C2, "a.m."}, {0x33D8, "p.m."},
      {0x33AF, "rad/s^2"}, {0xFB00, "ff"}, {0xFB03, "ffi"}, {0xFB04, "ffl"}, {0xFB06, "st"},
      {0xFE19, "..."}, {0xFF21, "A"}, {0xFF5E, "~"}, {0xFF1F, ""}, {0xFF40, ""}, {0x3000, " "},
      {0xFEFF, ""}, {0x05D0, ""}, {0x4E2D, ""}, {0xFFFD, ""}, {0x1F600, ""}, {0x41, "A"}, {0x09, "\t"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(std::string(code_point_to_charset(row.code)), row.text) << std::hex << row.code;
  // Code 0 yields one zero character, not an empty text. The rows above cannot express that,
  // because a C string ends at the zero.
  EXPECT_EQ(code_point_to_charset(0), std::string_view("\0", 1));
}

TEST_F(RdsCharsetTest, TransliterationTables) {
  const TransliterationTables tables = Transliteration();
  // One entry for each code from U+0080 to U+024F: 0x250 - 0x80 = 464.
  ASSERT_EQ(tables.direct.size(), 464u);
  EXPECT_EQ(tables.symbols.size(), 124u);
  EXPECT_EQ(tables.letters.size(), 1726u);
  EXPECT_EQ(tables.accents.size(), 31u);
  EXPECT_EQ(tables.symbols.front().code, 0x00A0);
  EXPECT_EQ(tables.symbols.back().code, 0xFEFF);
  EXPECT_EQ(tables.letters.front().code, 0x00A1);
  EXPECT_EQ(tables.letters.back().code, 0xFF5E);
  EXPECT_EQ(tables.accents.front().code, 0x00A8);
  EXPECT_EQ(tables.accents.back().code, 0x2109);
  const auto printable = [](std::string_view text) {
    // Seven characters is the longest replacement allowed, as in "rad/s^2"; an empty text passes
    // too.
    if (text.size() > 7) return false;
    for (char c : text)
      if (c < 0x20 || c > 0x7E) return false;
    return true;
  };
  int empty = 0;
  for (uint32_t code = 0x80; code < 0x250; ++code) {
    const std::string_view text = code_point_to_charset(code);
    EXPECT_TRUE(printable(text)) << std::hex << code;
    empty += text.empty();
  }
  EXPECT_EQ(empty, 82);
  std::set<uint16_t> seen;
  size_t rows = 0;
  for (auto table : {tables.symbols, tables.letters, tables.accents}) {
    for (size_t i = 0; i < table.size(); ++i) {
      if (i > 0) {
        // Strictly rising, so a repeated code within one table fails as well as a wrong order.
        EXPECT_LT(table[i - 1].code, table[i].code);
      }
      EXPECT_TRUE(printable(table[i].text)) << std::hex << table[i].code;
      // Rows below U+0250 are never reached; they repeat the direct table.
      if (table[i].code < 0x250) {
        EXPECT_EQ(table[i].text, code_point_to_charset(table[i].code));
      }
      seen.insert(table[i].code);
      ++rows;
    }
  }
  // The three sizes checked above: 124 + 1726 + 31.
  EXPECT_EQ(rows, 1881u);
  EXPECT_EQ(seen.size(), rows);  // no code point in two tables
  // The counter is wider than 16 bits because a uint16_t would wrap from 0xFFFF to 0 and never end
  // the loop. The assertion stops at the first bad code instead of reporting up to 64,944 of them.
  for (uint32_t code = 0x250; code <= 0xFFFF; ++code)
    ASSERT_TRUE(printable(code_point_to_charset(code))) << std::hex << code;
}

}  // namespace
}  // namespace brelvox
