#include <gtest/gtest.h>

#include <limits>

#include "core/json.h"
#include "core/json_lookup.h"
#include "core/json_result.h"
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
  success.AddPath("a");
  EXPECT_TRUE(success.path.empty());

  CJsonResult failure = Failure("bad");
  failure.AddPath("b").AddPathIndex(0).AddPath("a");
  EXPECT_EQ(failure.ToString(), "bad in a[0].b");

  // A success with a detail that has a detail of its own.
  CJsonResult inner = Failure("inner");
  inner.details.push_back(Failure("deep"));
  CJsonResult withDetails;
  withDetails.details.push_back(inner);
  withDetails.AddPath("key");
  EXPECT_TRUE(withDetails.path.empty());
  EXPECT_EQ(withDetails.details[0].ToString(), "inner in key");
  EXPECT_TRUE(withDetails.details[0].details[0].path.empty());
}

TEST(JsonResult, MergeTakesTheFailurePathAndJoinsMessages) {
  CJsonResult result;
  CJsonResult warned;
  warned.details.push_back(Failure("warning"));
  result.Merge(warned);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.message.empty());
  ASSERT_EQ(result.details.size(), 1u);

  CJsonResult first = Failure("one");
  first.path = {"x"};
  CJsonResult second = Failure("two");
  second.path = {"y", "z"};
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
  copy.message << " more";
  EXPECT_EQ(source.ToString(), "text in p");
  EXPECT_EQ(copy.ToString(), "text more in p");

  CJsonResult moved = std::move(source);
  EXPECT_EQ(moved.ToString(), "text in p");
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
  EXPECT_EQ(result.message.str(), "22000.1 0.5 10 1e-05 1.23457e+06 -3 7");
}

TEST(FindIndexedMember, FindsTheKeyOrTheFirstIndexedName) {
  constexpr ptrdiff_t kNone = -99;  // no member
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
    auto modifiable = FindIndexedMember(object, "gain");
    auto readOnly = FindIndexedMember(constant, "gain");
    EXPECT_EQ(modifiable.member == object.MemberEnd(), readOnly.member == constant.MemberEnd()) << c.object;
    EXPECT_EQ(modifiable.index, readOnly.index) << c.object;
    if (c.foundName == nullptr) {
      EXPECT_TRUE(readOnly.member == constant.MemberEnd()) << c.object;
      EXPECT_EQ(readOnly.index, -1) << c.object;
    } else {
      ASSERT_TRUE(readOnly.member != constant.MemberEnd()) << c.object;
      EXPECT_STREQ(readOnly.member->name.GetString(), c.foundName);
      EXPECT_EQ(readOnly.index, c.index) << c.object;
    }
  }
}

TEST(SameJsonShape, ComparesMembersAndTypesNotValues) {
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
  JsonValue value(0.1 + 0.2);
  EXPECT_EQ(JsonToText(value), "0.3");  // digits past the 13th decimal are cut
  JsonValue object = Json(R"({"a":[1,2.5]})");
  EXPECT_EQ(JsonToText(object, JsonTextForm::kFile), "{\n    \"a\": [\n        1,\n        2.5\n    ]\n}");

  JsonValue parsed = Json("[1]");
  EXPECT_FALSE(ParseJson("", parsed));
  EXPECT_FALSE(ParseJson("{} x", parsed));
  EXPECT_EQ(Text(parsed), "[1]");  // left as it was
  std::string error;
  EXPECT_FALSE(ParseJson("{\"a\":}", parsed, &error));
  EXPECT_NE(error.find("offset 5"), std::string::npos) << error;
}

}  // namespace
}  // namespace brelvox
