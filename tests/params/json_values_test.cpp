/*
 * Table-driven checks of the helpers that describe, merge, compare, look up and write raw JSON
 * values. Inputs are parsed from literals and results are compared as compact text, so member
 * order inside an expected string matters. Merging works on the target in place. The difference
 * helpers fill an output and also bring the previous value up to the current one, which is why a
 * repeated call is expected to find nothing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "params/json_primitives.h"
#include "params/json_values.h"
#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

TEST(DescribeJsonValue, TypeNameAndCompactText) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {"false", "False (false)"},
      {"true", "True (true)"},
      {"null", "Null (null)"},
      {"2.5", "Number (2.5)"},
      {"{}", "Object ({})"},
      {R"({"a": [1, "x"]})", R"(Object ({"a":[1,"x"]}))"},
      {R"("line\nfeed")", R"(String ("line\nfeed"))"},
      {R"("\u0001")", R"(String ("\u0001"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeJsonValue(Json(c.json)), c.expected);
  // The sum is 0.30000000000000004 as a double, so the description shows a shortened number and is
  // not fit for exact storage.
  EXPECT_EQ(DescribeJsonValue(JsonValue(0.1 + 0.2)), "Number (0.3)");
  EXPECT_EQ(DescribeJsonValue(JsonValue(std::nan(""))), "Number (NaN)");  // a description never fails
}

TEST(MergeJsonValue, ObjectsMemberByMemberOtherwiseReplaced) {
  const struct {
    const char* source;
    const char* target;
    const char* expected;
  } cases[] = {
      {R"({"a":{"x":1},"b":2})", R"({"a":{"y":3},"c":4})", R"({"a":{"y":3,"x":1},"c":4,"b":2})"},
      {"[1]", "[1,2,3]", "[1]"},
      {R"({"a":1})", "[1]", R"({"a":1})"},
      {R"({"a":[1]})", R"({"a":{"k":1}})", R"({"a":[1]})"},
      {"null", R"({"a":1})", "null"},
  };
  for (const auto& c : cases) {
    JsonValue target = Json(c.target);
    EXPECT_TRUE(MergeJsonValue(Json(c.source), target).ok);
    // The target's own members keep their places and new ones follow: x lands after y, and b after
    // c.
    EXPECT_EQ(Text(target), c.expected) << c.source << " into " << c.target;
  }
}

TEST(DiffJsonValue, ReportsOnlyWhatChangedAndUpdatesPrevious) {
  const struct {
    const char* current;
    const char* previous;
    const char* output;  // "untouched": the output kept what the caller passed
  } cases[] = {
      {R"({"a":1,"b":2})", R"({"a":1,"b":3})", R"({"b":2})"},
      {R"({"a":1})", R"({"a":1,"b":2})", "null"},  // removals are not reported
      {R"({"a":null})", R"({"a":5})", "null"},    // nor a member that became null
      {"[1,2]", "[1,3]", "[1,2]"},
      {"5", "5.0", "untouched"},
      {R"({"a":1})", "null", R"({"a":1})"},
      {"null", R"({"a":1})", "null"},
      {R"({"x":{"y":1,"z":2}})", R"({"x":{"y":1,"z":3}})", R"({"x":{"z":2}})"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})", "untouched"},
      {R"("s")", R"("s")", "untouched"},
  };
  for (const auto& c : cases) {
    // The output starts as a string, not null, so that "left alone" can be told from "set to
    // null".
    JsonValue output = Json(R"("untouched")");
    JsonValue previous = Json(c.previous);
    const JsonValue current = Json(c.current);
    EXPECT_TRUE(DiffJsonValue(output, current, previous).ok);
    const std::string expected = std::string(c.output) == "untouched" ? R"("untouched")" : c.output;
    EXPECT_EQ(Text(output), expected) << c.current << " against " << c.previous;
    // Untouched rows are left out because equal values may still differ as text, such as 5 against
    // 5.0 or reordered members.
    if (expected != R"("untouched")") {
      EXPECT_EQ(Text(previous), Text(current)) << c.current;
    }
    // A second report finds nothing.
    JsonValue again;
    DiffJsonValue(again, current, previous);
    EXPECT_TRUE(again.IsNull()) << c.current;
  }
}

TEST(JsonMemberOrNull, NeverFails) {
  JsonValue object = Json(R"({"a":{"b":1}})");
  EXPECT_EQ(Text(JsonMemberOrNull(object, "a")), R"({"b":1})");
  const JsonValue& missing = JsonMemberOrNull(object, "x");
  EXPECT_TRUE(missing.IsNull());
  // Addresses are compared: a lookup that finds nothing yields one shared null, so the reference
  // does not point into the temporary document.
  EXPECT_EQ(&JsonMemberOrNull(Json("[1]"), "a"), &missing);
  EXPECT_EQ(&JsonMemberOrNull(Json(R"("a")"), "a"), &missing);
}

TEST(ReadJsonRaw, MergesOnlyIntoObjectsWithMergeRaw) {
  const struct {
    const char* stored;
    const char* incoming;
    BindFlags flags;
    const char* expected;
  } cases[] = {
      {R"({"p1":{"gain":1,"on":true}})", R"({"p1":{"gain":2}})", BindMergeRaw, R"({"p1":{"gain":2,"on":true}})"},
      {R"({"p1":{"gain":1,"on":true}})", R"({"p1":{"gain":2}})", BindNone, R"({"p1":{"gain":2}})"},
      {"[1]", R"({"a":1})", BindMergeRaw, R"({"a":1})"},
      {"null", R"({"a":1})", BindMergeRaw, R"({"a":1})"},
      {R"({"a":1})", "[2]", BindMergeRaw, "[2]"},
  };
  for (const auto& c : cases) {
    JsonValue field = Json(c.stored);
    // With BindMergeRaw the stored "on" survives an incoming object that names just "gain";
    // without the flag the incoming value replaces everything.
    EXPECT_TRUE(ReadJsonRaw(Json(c.incoming), field, c.flags).ok);
    EXPECT_EQ(Text(field), c.expected);
  }
}

TEST(WriteJsonRaw, ReportsOneChangedPluginMember) {
  JsonValue field = Json(R"({"p1":{"gain":1,"on":true},"p2":{"x":1}})");
  // The copy must be taken before the change below, or there would be no difference to report.
  JsonValue previous = JsonCopy(field);
  field["p1"]["gain"].SetInt(3);
  JsonValue output;
  WriteJsonRaw(output, field, previous);
  EXPECT_EQ(Text(output), R"({"p1":{"gain":3}})");
  JsonValue second;
  // The first report set the previous gain to 3, so nothing is left to write here.
  WriteJsonRaw(second, field, previous);
  EXPECT_TRUE(second.IsNull());
}

}  // namespace
}  // namespace brelvox
