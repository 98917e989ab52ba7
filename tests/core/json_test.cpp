/*
 * Checks the JSON layer: results that collect a message, a path and nested details, member lookup
 * by indexed names, shape comparison, and conversion between text and values. Table tests state
 * the expected behaviour case by case. Number output is compared with text from RapidJSON's own
 * writers, over fixed edge values and a large generated set. The parser tests check that refused
 * input leaves the target value unchanged, and run deeply nested text on a small stack so that
 * unbounded recursion would crash.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <bit>
#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_lookup.h"
#include "core/json_result.h"
#include "core/text.h"
#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

CJsonResult Failure(const char* message) {
  CJsonResult result(false);
  result.message << message;
  return result;
}

TEST(JsonResult, ToStringJoinsThePathOutermostFirst) {
  // Parts are joined with dots, except that a part starting with a bracket attaches directly:
  // {"[2]", "b", "a"} gives a.b[2]. An empty part still gets its dot, hence a..x.
  const struct {
    std::vector<std::string> path;  // innermost first
    const char* expected;
  } cases[] = {
      {{}, "msg"},
      {{"a"}, "msg in a"},
      {{"b", "a"}, "msg in a.b"},
      {{"[2]", "b", "a"}, "msg in a.b[2]"},
      {{"b", "[0]"}, "msg in [0].b"},
      {{"x", "", "a"}, "msg in a..x"},
  };
  for (const auto& c : cases) {
    CJsonResult result = Failure("msg");
    result.path = c.path;
    EXPECT_EQ(result.ToString(), c.expected);
  }
}

TEST(JsonResult, AddPathLabelsFailuresAndDirectDetailsOnly) {
  CJsonResult success;
  // A success without details has nothing to label, so the path is dropped.
  success.AddPath("a");
  EXPECT_TRUE(success.path.empty());

  CJsonResult failure = Failure("bad");
  // Labels are added from the inside out, as a caller would while returning from nested values.
  // The path is stored as b, [0], a and printed in reverse as a[0].b.
  failure.AddPath("b").AddPathIndex(0).AddPath("a");
  EXPECT_EQ(failure.ToString(), "bad in a[0].b");

  // A success with a detail that has a detail of its own.
  CJsonResult inner = Failure("inner");
  inner.details.push_back(Failure("deep"));
  CJsonResult withDetails;
  withDetails.details.push_back(inner);
  // On a success the label goes to its direct details instead. The detail inside that detail stays
  // unlabelled, since its own path is relative to its parent.
  withDetails.AddPath("key");
  EXPECT_TRUE(withDetails.path.empty());
  EXPECT_EQ(withDetails.details[0].ToString(), "inner in key");
  EXPECT_TRUE(withDetails.details[0].details[0].path.empty());
}

TEST(JsonResult, MergeTakesTheFailurePathAndJoinsMessages) {
  CJsonResult result;
  CJsonResult warned;
  warned.details.push_back(Failure("warning"));
  // Merging a success that carries a warning adds the warning to the details and leaves the result
  // a success.
  result.Merge(warned);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.message.empty());
  ASSERT_EQ(result.details.size(), 1u);

  CJsonResult first = Failure("one");
  first.path = {"x"};
  CJsonResult second = Failure("two");
  second.path = {"y", "z"};
  // Messages are appended, giving onetwo, but paths are not joined: the path of the last merged
  // failure replaces x and prints as z.y. The one detail from the earlier merge survives.
  result.Merge(first).Merge(second);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.ToString(), "onetwo in z.y");
  EXPECT_EQ(result.details.size(), 1u);
}

TEST(JsonResult, KeepFailureAsDetailKeepsEarlierDetails) {
  CJsonResult success;
  success.KeepFailureAsDetail();
  EXPECT_TRUE(success.ok);
  EXPECT_TRUE(success.details.empty());

  CJsonResult result = Failure("failure");
  result.path = {"k"};
  result.details.push_back(Failure("old"));
  // The failure turns into a detail and the result becomes a success with empty path and message.
  // The new detail is placed after the existing ones, so the order is old, then failure.
  result.KeepFailureAsDetail();
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.path.empty());
  EXPECT_TRUE(result.message.empty());
  ASSERT_EQ(result.details.size(), 2u);
  EXPECT_EQ(result.details[0].ToString(), "old");
  EXPECT_EQ(result.details[1].ToString(), "failure in k");
  ASSERT_EQ(result.details[1].details.size(), 1u);  // the copy still holds the old warning
  EXPECT_FALSE(result.details[1].ok);
}

TEST(JsonResult, CopiesAreIndependentAndMovedFromIsEmpty) {
  CJsonResult source = Failure("text");
  source.path = {"p"};
  CJsonResult copy = source;
  // Writing to the copy's message must not reach the source, so the stream's text has to be
  // duplicated on copy.
  copy.message << " more";
  EXPECT_EQ(source.ToString(), "text in p");
  EXPECT_EQ(copy.ToString(), "text more in p");

  CJsonResult moved = std::move(source);
  EXPECT_EQ(moved.ToString(), "text in p");
  // The source must read as a plain success after the move, so reusing it cannot report the same
  // failure twice.
  EXPECT_TRUE(source.ok);  // NOLINT(bugprone-use-after-move): moved-from results are left empty
  EXPECT_EQ(source.ToString(), "");
  CJsonResult target = Failure("x");
  target = std::move(moved);
  EXPECT_TRUE(moved.ok);
  EXPECT_EQ(target.ToString(), "text in p");
}

TEST(JsonResult, MessageWritesNumbersAsAStreamDoes) {
  CJsonResult result(false);
  result.message << 22000.1 << ' ' << 0.5 << ' ' << 10.0 << ' ' << 1e-05 << ' ' << 1234567.0 << ' ' << -3 << ' '
                 << size_t{7};
  // Doubles get six significant digits, as with a default stream: 1234567.0 becomes 1.23457e+06,
  // while 22000.1 has exactly six and is kept.
  EXPECT_EQ(result.message.str(), "22000.1 0.5 10 1e-05 1.23457e+06 -3 7");
}

TEST(JsonResult, MessageNumbersIgnoreTheLocale) {
  // A host may switch the C library to a locale with a decimal comma
  // (scripts/install-deps.sh generates de_DE.UTF-8).
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing";
  char printed[16];
  // Printing through the C library while the locale is active proves that the switch took effect;
  // without it the test could pass with a dot everywhere.
  std::snprintf(printed, sizeof printed, "%g", 22000.1);
  CJsonResult result(false);
  result.message << 22000.1 << ' ' << 1e-05 << ' ' << 1234567.0;
  // The earlier locale name had to be copied into a string, because later setlocale calls may
  // overwrite the returned buffer. Restoring comes before the expectations so that the rest of the
  // program gets its locale back.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_STREQ(printed, "22000,1");  // the locale is in force
  EXPECT_EQ(result.message.str(), "22000.1 1e-05 1.23457e+06");
}

TEST(FindIndexedMember, FindsTheKeyOrTheFirstIndexedName) {
  constexpr ptrdiff_t kNone = -99;  // no member
  // The exact key wins even when an indexed name precedes it; otherwise the first indexed name in
  // document order is taken. The index is read as a decimal prefix: a leading blank or sign is
  // accepted, the closing bracket is not required, and 0x10 reads as 0. An index too large for the
  // type is held at the maximum. Brackets with no digits do not match at all.
  const struct {
    const char* object;
    const char* foundName;
    ptrdiff_t index;
  } cases[] = {
      {R"({"gain":0})", "gain", -1},
      {R"({"gain[1]":0,"gain":0})", "gain", -1},
      {R"({"gain[1]":0,"gain[0]":0})", "gain[1]", 1},
      {R"({"gain[ 7]":0})", "gain[ 7]", 7},
      {R"({"gain[+7]":0})", "gain[+7]", 7},
      {R"({"gain[-2]":0})", "gain[-2]", -2},
      {R"({"gain[3":0})", "gain[3", 3},
      {R"({"gain[3]x":0})", "gain[3]x", 3},
      {R"({"gain[0x10]":0})", "gain[0x10]", 0},
      {R"({"gain[99999999999999999999999]":0})", "gain[99999999999999999999999]",
       std::numeric_limits<ptrdiff_t>::max()},
      {R"({"gain[]":0,"gain[x]":0,"gains[0]":0,"Gain[0]":0,"gain[+ 1]":0})", nullptr, kNone},
      {R"({})", nullptr, kNone},
  };
  for (const auto& c : cases) {
    JsonValue object = Json(c.object);
    const JsonValue& constant = object;
    // The const and non-const overloads are run on the same object and must agree on both member
    // and index.
    auto modifiable = FindIndexedMember(object, "gain");
    auto readOnly = FindIndexedMember(constant, "gain");
    EXPECT_EQ(modifiable.member == object.MemberEnd(), readOnly.member == constant.MemberEnd()) << c.object;
    EXPECT_EQ(modifiable.index, readOnly.index) << c.object;
    if (c.foundName == nullptr) {
      EXPECT_TRUE(readOnly.member == constant.MemberEnd()) << c.object;
      // An index of -1 is also what an exact key returns, so a caller has to compare the member
      // with MemberEnd to tell the two apart.
      EXPECT_EQ(readOnly.index, -1) << c.object;
    } else {
      ASSERT_TRUE(readOnly.member != constant.MemberEnd()) << c.object;
      EXPECT_STREQ(readOnly.member->name.GetString(), c.foundName);
      EXPECT_EQ(readOnly.index, c.index) << c.object;
    }
  }
}

TEST(SameJsonShape, ComparesMembersAndTypesNotValues) {
  // Member order does not matter and numbers match whether whole or fractional. Arrays count as
  // equal without a look at their elements, so [1] matches [1,2,3]. True and false differ because
  // RapidJSON gives them separate types.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {R"({"a":1})", R"({"a":2.5})", true},
      {R"({"a":1})", R"({"a":"1"})", false},
      {R"({"a":true})", R"({"a":false})", false},
      {R"({"a":1,"b":2})", R"({"b":3,"a":4})", true},
      {R"({"a":{"x":1}})", R"({"a":{"y":1}})", false},
      {R"({"a":{"x":1}})", R"({"a":{"x":"s"}})", false},
      {R"({"a":[1]})", R"({"a":[1,2,3]})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({})", R"({})", true},
      {R"("x")", R"("y")", true},
      {"1", "2.5", true},
      {"null", "null", true},
      {"1", R"("1")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameJsonShape(Json(c.a), Json(c.b)), c.same) << c.a << " / " << c.b;
}

TEST(JsonText, CompactAndFileForms) {
  // The sum is stored as 0.30000000000000004; cutting after 13 decimals leaves only zeros behind
  // the 3, and those are dropped.
  JsonValue value(0.1 + 0.2);
  EXPECT_EQ(JsonToText(value), "0.3");  // digits past the 13th decimal are cut
  JsonValue object = Json(R"({"a":[1,2.5]})");
  EXPECT_EQ(JsonToText(object, JsonTextForm::kFile), "{\n    \"a\": [\n        1,\n        2.5\n    ]\n}");

  JsonValue parsed = Json("[1]");
  // Empty text and text with anything after the first value are both refused.
  EXPECT_FALSE(ParseJson("", parsed));
  EXPECT_FALSE(ParseJson("{} x", parsed));
  EXPECT_EQ(Text(parsed), "[1]");  // left as it was
  std::string error;
  EXPECT_FALSE(ParseJson("{\"a\":}", parsed, &error));
  // Offsets count from zero: the closing brace, found where a value should start, is the sixth
  // character.
  EXPECT_NE(error.find("offset 5"), std::string::npos) << error;
}

// RapidJSON's own writers, as the text forms were first built.
using TextBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonAllocator>;
using CompactWriter = rapidjson::Writer<TextBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;
using FileWriter = rapidjson::PrettyWriter<TextBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;

template <class Writer>
std::string RapidJsonText(const JsonValue& value) {
  TextBuffer buffer;
  Writer writer(buffer);
  // The limit must equal the one JsonToText applies, or the two texts would differ in long
  // fractions such as 1/3.
  writer.SetMaxDecimalPlaces(13);
  EXPECT_TRUE(value.Accept(writer));
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Numbers are written character for character as RapidJSON writes them:
// whole tenths and hundredths (the meters' rounding) near the limits of the
// short form, halves, powers of two and their neighbours, and random doubles.
TEST(JsonText, NumbersAsRapidJsonWritesThem) {
  std::vector<double> values = {0.0, -0.0, 0.1, 0.01, 0.05, 0.15, 0.25, 0.3, 1.0, 3.0, 10.0, 100.0, 120.0,
                                -140.0, -139.9, 0.5, 0.125, 1e-7, 1.5e-05, 1e-300, 5e-324, 1e21, 1e22, 12345678.9,
                                0x1p45, 0x1p45 - 0.5, 0x1p45 + 1, 0x1p44 + 0.1, 0x1p52, 9999900000.0, -9999900000.0,
                                888880000.0, 1.7976931348623157e308};
  for (int e = -20; e <= 50; ++e) {
    const double p = std::ldexp(1.0, e);
    // Each power of two is tried with its nearest doubles below and above, where the spacing
    // between doubles changes and shortest-digit code tends to slip.
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), p + 0.1, p - 0.01}) values.push_back(v);
  }
  // A fixed seed lets a mismatch be reproduced by running the test again.
  std::mt19937_64 random(20261228);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 40000; ++i) {
    // Random bit patterns reach the whole exponent range, but some are NaN or infinity; the
    // comparison loop skips those because they have no text form.
    values.push_back(std::bit_cast<double>(random()));
    // The power of ten runs from -3 to 13, so the magnitudes stay below 1e13.
    const double x = unit(random) * std::pow(10.0, double(random() % 17) - 3.0);
    // Dividing a rounded product gives the double nearest to a short decimal: x = 2.347 with scale
    // 10 becomes 23 and then 2.3.
    for (double scale : {1.0, 10.0, 100.0, 1000.0, 10000.0}) values.push_back(std::rint(x * scale) / scale);
    // One step toward zero from a whole tenth is a value that looks short but is not, so a
    // shortcut for tenths must not accept it.
    values.push_back(std::nextafter(std::rint(x * 10.0) / 10.0, 0.0));
  }
  size_t mismatches = 0;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    const JsonValue value(v);
    const std::string expected = RapidJsonText<CompactWriter>(value);
    // Mismatches are counted in full but only the first five are printed, which keeps a broad
    // failure readable.
    if (JsonToText(value) != expected && ++mismatches <= 5) ADD_FAILURE() << std::hexfloat << v << ": " << expected;
  }
  EXPECT_EQ(mismatches, 0u);
  // An array in both forms; a caller's rounding other than to nearest keeps
  // RapidJSON's digits.
  JsonValue list(rapidjson::kArrayType);
  for (double v : {-60.3, 0.25, 1.0 / 3.0, 2.5e-05, -0.0, 0.1 + 0.2}) list.PushBack(JsonValue(v), JsonAlloc());
  // Small values are written without an exponent here, 2.5e-05 as 0.000025, and negative zero
  // keeps its sign.
  EXPECT_EQ(JsonToText(list), "[-60.3,0.25,0.3333333333333,0.000025,-0.0,0.3]");
  EXPECT_EQ(JsonToText(list, JsonTextForm::kFile), RapidJsonText<FileWriter>(list));
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    // The reference text is produced under the same rounding mode, so both sides are affected
    // alike. The mode belongs to the thread and has to be set back after the loop, or later tests
    // would calculate with it.
    std::fesetround(mode);
    EXPECT_EQ(JsonToText(list), RapidJsonText<CompactWriter>(list)) << mode;
  }
  std::fesetround(FE_TONEAREST);
}

TEST(JsonText, NonFiniteNumbersHaveNoTextForm) {
  for (double number : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(number);
    JsonValue object = Json(R"({"a":{"b":[1]}})");
    // The number is added two levels down beside a valid 1, so one bad element must make the whole
    // conversion return no value instead of partial text.
    object["a"]["b"].PushBack(JsonValue(number), JsonAlloc());
    for (JsonTextForm form : {JsonTextForm::kCompact, JsonTextForm::kFile})
      EXPECT_FALSE(JsonToText(object, form).has_value());
  }
}

// Runs f on a thread with a stack of the given size.
void OnSmallStack(size_t stackBytes, const std::function<void()>& f) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so the lambda captures nothing and receives f
  // through its argument. The const cast only gets the address through void*; the lambda reads it
  // as const again.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&f)), 0);
  // Joining before returning keeps f, and whatever it captured by reference, alive for as long as
  // the thread uses it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(ParseJson, NestingIsLimitedAndNeverRecursesDeeply) {
  struct Case {
    int depth;
    bool object;  // {"a": ... } instead of [ ... ]
    bool accepted;
  } cases[] = {{1, false, true},        {256, false, true},       {256, true, true},        {257, false, false},
               {257, true, false},      {200000, false, false},   {200000, true, false},    {100000, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.object ? " objects" : " arrays"));
    std::string text;
    // Each level adds one character for an array or five for an object, and the offset expected
    // below is computed from these lengths.
    for (int i = 0; i < c.depth; ++i) text += c.object ? "{\"a\":" : "[";
    text += "0";
    for (int i = 0; i < c.depth; ++i) text += c.object ? '}' : ']';
    bool parsed = false;
    std::string error, written;
    // With 256 KiB of stack, recursion that followed 200000 levels would overflow. Parsing,
    // copying, writing and destroying the values all happen on this thread, so the accepted depth
    // of 256 is proved for each of them.
    OnSmallStack(256 * 1024, [&] {
      JsonValue value = Json("[\"before\"]");
      parsed = ParseJson(text, value, &error);
      JsonValue copy = JsonCopy(value);
      written = JsonToText(copy).value_or("");
    });
    EXPECT_EQ(parsed, c.accepted) << error;
    if (c.accepted) {
      // The generated text has no blanks, so the compact form must reproduce it exactly.
      EXPECT_EQ(written, text);
    } else {
      EXPECT_EQ(written, "[\"before\"]");  // nothing changed
      // The error points at the bracket that opens level 257, after 256 complete prefixes: offset
      // 256 for arrays and 256 * 5 = 1280 for objects. The same offset at depth 200000 shows that
      // parsing stops there.
      EXPECT_NE(error.find("Nesting deeper than 256 levels at offset " +
                           std::to_string(256 * (c.object ? 5 : 1))),
                std::string::npos)
          << error;
    }
  }
}

TEST(ParseJson, RefusesInvalidUtf8) {
  // Most cases put raw bytes into the text. Those with a doubled backslash contain only ASCII and
  // name a code unit through a JSON escape, so a check of the bytes alone would let them pass; a
  // surrogate is valid there only as a high and low pair.
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"bad lead byte", "{\"rds\":{\"ps\":\"\xff\xfe\xc3(\"}}", false},
      {"continuation byte alone", "[\"a\x80\"]", false},
      {"truncated sequence", "[\"\xe2\x82\"]", false},
      {"truncated at the end of the string", "[\"\xc3\"]", false},
      {"overlong form", "[\"\xc0\xaf\"]", false},
      {"overlong three-byte form", "[\"\xe0\x80\xaf\"]", false},
      {"surrogate code point", "[\"\xed\xa0\x80\"]", false},
      {"above U+10FFFF", "[\"\xf4\x90\x80\x80\"]", false},
      {"in a member name", "{\"\xff\":1}", false},
      {"escaped lone low surrogate", "[\"\\udc00\"]", false},
      {"escaped lone high surrogate", "[\"\\ud800x\"]", false},
      {"valid multi-byte text", "{\"ps\":\"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x8e\xb5\"}", true},
      {"escaped surrogate pair", "[\"\\ud83c\\udfb5\"]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue value = Json("[1]");
    std::string error;
    EXPECT_EQ(ParseJson(c.text, value, &error), c.accepted) << error;
    if (c.accepted) {
      ASSERT_TRUE(JsonToText(value).has_value());
      // Accepted text must also be well formed after it is written back.
      EXPECT_TRUE(IsWellFormedUtf8(*JsonToText(value)));
    } else {
      EXPECT_EQ(Text(value), "[1]");
      // Bad bytes and unpaired escapes are reported with different wording, so either word is
      // enough.
      EXPECT_TRUE(error.find("encoding") != std::string::npos || error.find("surrogate") != std::string::npos)
          << error;
    }
  }
}

}  // namespace
}  // namespace brelvox
