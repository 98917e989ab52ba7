// The web server's JSON writer and its base64 codec.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"
#include "web/server/json/base64.h"
#include "web/server/json/json_writer.h"

namespace brelvox::web {
namespace {

// The expected texts fix the writer's rules. Members come out in byte order of their names ("B"
// before "a", "z" before "é"), and of equal names the first one stays, so {"a":1,"a":2} gives 1.
// Numbers take the shortest digits of a double: 12345678901234567890 becomes 12345678901234567 and
// three zeros. The exponent form starts at 1e+21 and, for small values, below 0.000001.
TEST(JsonWriter, ParsedTextsAreWrittenByTheWritersRules) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"b":1,"a":[1.5,1e21,1e-7,100,0.1]})", R"({"a":[1.5,1e+21,1e-7,100,0.1],"b":1})"},
      {R"("<a&b>")", R"("\u003ca\u0026b\u003e")"},
      {R"({"a":1,"a":2})", R"({"a":1})"},
      {R"({"b":{"z":null,"a":[true,false]},"B":"","a":2,"a":{}})", R"({"B":"","a":2,"b":{"a":[true,false],"z":null}})"},
      {"12345678901234567890", "12345678901234567000"},
      {"-12", "-12"},
      {"1e-6", "0.000001"},
      {"1.2345678901234568e20", "123456789012345680000"},
      {"999999999999999999999", "1e+21"},
      {"0.000000123", "1.23e-7"},
      {"2.5e-300", "2.5e-300"},
      {"1.0", "1"},
      {R"("\u2028\u2029 \" \\ \n\t\r \u0001 é")", R"("\u2028\u2029 \" \\ \n\t\r \u0001 é")"},
      {R"({"é":1,"z":2,"Z":3})", R"({"Z":3,"z":2,"é":1})"},
  };
  for (const auto& c : cases) {
    JsonValue value;
    ASSERT_TRUE(ParseJson(c.in, value)) << c.in;
    // A failed write shows up as "(none)" in the mismatch, as no row expects that text.
    EXPECT_EQ(WriteJson(value).value_or("(none)"), c.out) << c.in;
  }
}

TEST(JsonWriter, NumbersTheParserDoesNotMake) {
  const struct {
    double in;
    const char* out;
  } cases[] = {{-0.0, "-0"}, {0.0, "0"}, {5e-324, "5e-324"}, {1e20, "100000000000000000000"}, {-1e21, "-1e+21"},
               {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendJsonNumber(out, c.in));
    EXPECT_EQ(out, c.out);
  }
  // JSON has no form for NaN or infinity. One such element makes the whole array fail, rather than
  // being written as null.
  JsonValue value(rapidjson::kArrayType);
  value.PushBack(JsonValue(std::numeric_limits<double>::quiet_NaN()), JsonAlloc());
  EXPECT_FALSE(WriteJson(value).has_value());
  std::string out;
  EXPECT_FALSE(AppendJsonNumber(out, INFINITY));
}

TEST(JsonWriter, InvalidUtf8BecomesTheReplacementCharacter) {
  std::string out;
  // The literals are split because b and c are hex digits and would otherwise be read into the
  // escape before them. Each invalid byte yields a replacement of its own: one for FF, five for C0
  // 80 ED A0 80 and two for the cut-off E2 82.
  AppendJsonString(out, "a\xFF" "b\xC0\x80" "\xED\xA0\x80" "c\xE2\x82");
  EXPECT_EQ(out, R"("a\ufffdb\ufffd\ufffd\ufffd\ufffd\ufffdc\ufffd\ufffd")");
}

TEST(Base64, EncodesAndDecodesStrictly) {
  // The bytes FB FF BF split into the six-bit values 62, 63, 62, 63, the two places where the
  // alphabets differ: "+/+/" against "-_-_".
  const struct {
    const char* bytes;
    const char* standard;
    const char* url;
  } cases[] = {{"", "", ""},         {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
               {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"\xFB\xFF\xBF", "+/+/", "-_-_"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.standard);
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.url);
    EXPECT_EQ(Base64Decode(c.standard).value_or("(none)"), c.bytes);
    EXPECT_EQ(Base64UrlDecode(c.url).value_or("(none)"), c.bytes);
  }
  // Not canonical or not of the alphabet: unused bits set, padding missing,
  // misplaced or extra, white space, the other alphabet.
  for (const char* bad : {"Zh==", "Zm9=", "Zg", "Zg=", "Zg===", "Z===", "Zg==Zg==", "=Zg=", "Zm9v\n", " Zm9v",
                          "-_-_", "Zm9v!A=="})
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  // "Zg" is 011001 100000, the byte 0x66 and four zero bits. "Zh" ends in 0001 and would decode to
  // the same byte, so it is refused to keep one text for each value. "Z" and "Zm9vY" leave a lone
  // six-bit group, too short for a byte.
  for (const char* bad : {"Zh", "Zg==", "+/+/", "Z", "Zm9vY"}) EXPECT_FALSE(Base64UrlDecode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace brelvox::web
