/*
 * Runs WriteJsonTagVector and DiffJsonTagVector through tables of parent JSON, bind flags and
 * expected text. Each row parses its parent, lets the call edit it in place, then compares either
 * the resulting JSON or the failure message. The writer rows cover whole lists, indexed elements
 * and templates; the change rows also check what happens to the previous list.
 */
#include "params/status_lists.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

const std::vector<TagEntry> kTags = {{"title", "Song"}, {"artist", "Band"}, {"album", "LP"}};

// With the filter bit, an object under "tags" is a template copied for each entry:
// {"x":1,"value":0} yields three copies that keep x and get their own value.
TEST(TagVector, WriterServesTheListAnElementOrATemplate) {
  const struct {
    BindFlags flags;
    const char* parent;
    const char* answer;  // the parent afterwards, or the failure text
  } cases[] = {
      {BindNone, "null",
       R"({"tags":[{"tag":"title","value":"Song"},{"tag":"artist","value":"Band"},{"tag":"album","value":"LP"}]})"},
      {BindExistingOnly, "{}", "{}"},
      {BindExistingOnly, R"({"tags":{"tag":null}})", R"({"tags":[{"tag":"title"},{"tag":"artist"},{"tag":"album"}]})"},
      {BindExistingOnly, R"({"tags":{"x":1,"value":0}})",
       R"({"tags":[{"x":1,"value":"Song"},{"x":1,"value":"Band"},{"x":1,"value":"LP"}]})"},
      {BindNone, R"({"tags":{"tag":null}})",  // without the filter bit no template applies
       R"({"tags":[{"tag":"title","value":"Song"},{"tag":"artist","value":"Band"},{"tag":"album","value":"LP"}]})"},
      {BindExistingOnly, R"({"tags[1]":null})", R"({"tags[1]":{"tag":"artist","value":"Band"}})"},
      {BindExistingOnly, R"({"tags[2]":{"value":null}})", R"({"tags[2]":{"value":"LP"}})"},
      {BindExistingOnly, R"({"tags[3]":null})", "JSON bad index 3 in a vector of size 3 in tags"},
      {BindExistingOnly, R"({"tags":5})", "Invalid JSON syntax: waiting for an object but has Number (5) in tags[0]"},
      {BindExistingOnly, R"({"tags[0]":"x"})",
       R"(Invalid JSON syntax: waiting for an object but has String ("x") in tags[0])"},
      {BindNone, "7", "Invalid JSON syntax: waiting for an object but has Number (7)"},
  };
  for (const auto& c : cases) {
    JsonValue parent = Json(c.parent);
    CJsonResult result = WriteJsonTagVector(parent, c.flags, "tags", kTags);
    EXPECT_EQ(result.ok ? Text(parent) : result.ToString(), c.answer) << c.parent;
  }

  JsonValue empty;
  // A null parent becomes an object, and an empty list is still written as [] instead of being
  // left out.
  ASSERT_TRUE(WriteJsonTagVector(empty, BindNone, "tags", {}).ok);
  EXPECT_EQ(Text(empty), R"({"tags":[]})");

  // Tolerant: each failed element becomes a detail and is still appended.
  JsonValue parent = Json(R"({"tags":[0]})");
  // The array [0] is itself the template here, so each of the three elements becomes [0], which is
  // not an object.
  CJsonResult result = WriteJsonTagVector(parent, BindExistingOnly | BindContinueOnError, "tags", kTags);
  ASSERT_TRUE(result.ok);
  // Fatal on purpose: the next check reads details[2].
  ASSERT_EQ(result.details.size(), 3u);
  EXPECT_EQ(result.details[2].ToString(), "Invalid JSON syntax: waiting for an object but has Array ([0]) in tags[2]");
  EXPECT_EQ(Text(parent), R"({"tags":[[0],[0],[0]]})");
}

// Equal lists drop the member; a difference in one tag or value sends the complete current list,
// never single entries.
TEST(TagVector, ChangeReportSendsTheWholeListWhenAnythingDiffers) {
  const struct {
    std::vector<TagEntry> current;
    std::vector<TagEntry> previous;
    BindFlags flags;
    const char* parent;
    const char* answer;
  } cases[] = {
      {kTags, kTags, BindNone, "null", "{}"},
      {{}, kTags, BindNone, "null", R"({"tags":[]})"},
      {{{"title", "Song"}}, {{"title", "Song!"}}, BindNone, "null", R"({"tags":[{"tag":"title","value":"Song"}]})"},
      {{{"title", "Song"}}, {{"artis", "Song"}}, BindNone, "null", R"({"tags":[{"tag":"title","value":"Song"}]})"},
      {{{"title", "Song"}}, {}, BindExistingOnly, R"({"other":1})", R"({"other":1})"},  // not named
      {{{"title", "Song"}},
       {},
       BindExistingOnly,
       R"({"tags":{"tag":null}})",
       R"({"tags":[{"tag":"title","value":"Song"}]})"},  // written whole: no template
      {kTags, kTags, BindExistingOnly, R"({"tags":null,"x":1})", R"({"x":1})"},
      {kTags, {}, BindExistingOnly, R"({"tags[0]":null})", "Indexing is not possible for checking changes"},
  };
  for (const auto& c : cases) {
    JsonValue parent = Json(c.parent);
    // The call may overwrite the previous list, and the table row is const, so it works on a copy.
    std::vector<TagEntry> previous = c.previous;
    CJsonResult result = DiffJsonTagVector(parent, c.flags, "tags", c.current, previous);
    EXPECT_EQ(result.ok ? Text(parent) : result.ToString(), c.answer) << c.parent;
    // An array under "tags" means a report went out, and only then must previous equal current.
    // For the unnamed and indexed rows it has to stay empty.
    const bool reported = result.ok && JsonMemberOrNull(parent, "tags").IsArray();
    EXPECT_EQ(previous, reported ? c.current : c.previous) << c.parent;
  }
}

}  // namespace
}  // namespace brelvox
