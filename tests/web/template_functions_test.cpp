/*
 * Checks the helper functions that page templates call: building argument lists, joining texts,
 * small arithmetic, failing on purpose and logging. Failures are compared by their message, which
 * Failure takes from the TemplateError. Dict and SetDict are tested together as well, by expanding
 * a small template, because the entries matter only once they sit in a dictionary.
 */
#include "web/server/template_functions.h"

#include <gtest/gtest.h>

#include "web/server/template_engine.h"

#include "core/log.h"
#include "tests/support/log_capture.h"

namespace brelvox::web {
namespace {

// Exceptions of another type are not caught, so they fail the test instead of passing as an
// expected message.
std::string Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const TemplateError& error) {
    return error.what();
  }
  return "no failure";
}

TEST(TemplateFunctions, DictEntriesAndFailures) {
  const TemplateDict entries = Dict({"item", "slider", "level", 2});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "item");
  EXPECT_EQ(entries[0].second.String(), "slider");
  EXPECT_EQ(entries[1].first, "level");
  EXPECT_EQ(entries[1].second.String(), "2");

  EXPECT_EQ(Failure([] { Dict({"item", "slider", "level"}); }), "invalid dict call");
  // The count here is even, so it is the key's type that fails. The next call has its bad key in
  // the second pair, which shows that the check goes beyond the first.
  EXPECT_EQ(Failure([] { Dict({1, "slider"}); }), "dict keys must be strings");
  EXPECT_EQ(Failure([] { Dict({"a", 1, true, 2}); }), "dict keys must be strings");
  EXPECT_TRUE(Dict({}).empty());
}

// The entries reach a sub-template through its dictionary: values by key, a
// true flag as a shown section.
TEST(TemplateFunctions, DictFillsASubDictionary) {
  // The cache tells templates apart by name and strip mode together, so the expansion below must
  // ask for the same mode.
  ASSERT_TRUE(ctemplate::StringToTemplateCache("dict_fixture", "{{#S}}{{item}}:{{level}}{{#first}}!{{/first}};{{/S}}",
                                               ctemplate::DO_NOT_STRIP));
  ctemplate::TemplateDictionary data("data");
  SetDict(*data.AddSectionDictionary("S"), Dict({"item", "a<b", "level", 2, "first", true}));
  SetDict(*data.AddSectionDictionary("S"), Dict({"item", "c", "level", 2.5, "first", false}));
  std::string out;
  ASSERT_TRUE(ctemplate::ExpandTemplate("dict_fixture", ctemplate::DO_NOT_STRIP, &data, &out));
  // Each added dictionary repeats the section once. A false flag hides its section, and "a<b"
  // stays as it is because this template asks for no escaping.
  EXPECT_EQ(out, "a<b:2!;c:2.5;");
}

TEST(TemplateFunctions, TextAndNumberFunctions) {
  const struct {
    std::string got, expected;
  } cases[] = {
      {ConcatString("a", "b", "-"), "a-b"},
      {ConcatString("", "b", "-"), "-b"},
      {ConcatString("a", "", "-"), "a-"},
      {ConcatString("", "", "-"), ""},
      {ConcatString("a", "b", ""), "a|b"},
      {MergeBypassVar("", ""), ""},
      {MergeBypassVar("", "/bloc.bypass"), "|/bloc.bypass"},
      {MergeBypassVar("/ctl.bypass", ""), "/ctl.bypass|"},
      {MergeBypassVar("a", "b"), "a|b"},
      {std::to_string(increment(2, 3)), "5"},
      {std::to_string(increment(-2, 1)), "-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // True when index + 1 equals the count: 2 is last of 3 but not of 4, and an empty list has no
  // last entry.
  EXPECT_TRUE(isLast(2, 3));
  EXPECT_FALSE(isLast(2, 4));
  EXPECT_TRUE(isLast(0, 1));
  EXPECT_FALSE(isLast(0, 0));
  EXPECT_EQ(Failure([] { Panic("File Unknown type in setup"); }), "File Unknown type in setup");
}

TEST(TemplateFunctions, LogFunctionsWriteTheValuesAsOneList) {
  test::LogCapture capture(kVerb);
  const TemplateValue values[] = {"a", 2, true};
  LogVerbose(values);
  // The span covers just the first value, and the empty list that follows still writes a record,
  // "[]".
  LogWarning(std::span(values, 1));
  LogError({});
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].severity, kVerb);
  EXPECT_EQ(records[0].message, "[a 2 true]");
  EXPECT_EQ(records[1].severity, kWarn);
  EXPECT_EQ(records[1].message, "[a]");
  EXPECT_EQ(records[2].severity, kError);
  EXPECT_EQ(records[2].message, "[]");

  // With the capture at warning level, the verbose call must leave no record.
  test::LogCapture quiet(kWarn);
  LogVerbose(values);
  EXPECT_TRUE(quiet.Records().empty());
}

}  // namespace
}  // namespace brelvox::web
