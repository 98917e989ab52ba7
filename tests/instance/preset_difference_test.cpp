// The preset on air as a difference from a reference.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "instance/processing.h"
#include "params/param_json.h"
#include "tests/instance/processing_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::ProcessingHooksScope;

constexpr BindFlags kStoredForm = BindPresetTagsOnly | BindStorageMembers | BindFileForm;  // 0x16

std::string Text(const JsonValue& value) { return JsonToText(value).value_or("(no text)"); }

JsonValue Parsed(const char* text) {
  JsonValue value;
  EXPECT_TRUE(ParseJson(text, value)) << text;
  return value;
}

class PresetDifference : public ::testing::Test {
 protected:
  ProcessingHooksScope hooks{true};
  CProcessingInstance processing{false, CParameters(), 64};
  PresetData& live = processing.State().preset;
};

// Equal presets: null with the plugins compared (nothing to store), an empty
// object without them.
TEST_F(PresetDifference, EqualPresets) {
  PresetData reference = live;
  JsonValue answer;
  ASSERT_TRUE(processing.DiffPresetToJSON(reference, answer, kStoredForm, false).ok);
  EXPECT_TRUE(answer.IsNull()) << Text(answer);

  JsonValue treeOnly;
  ASSERT_TRUE(processing.DiffPresetToJSON(reference, treeOnly, BindStorageMembers, false).ok);
  EXPECT_EQ(Text(treeOnly), "{}");
}

// Only what differs is written, the plugins as their own difference; the
// chain's status is refreshed before the comparison.
TEST_F(PresetDifference, WritesWhatDiffers) {
  PresetData reference = live;
  live.tree.setup.gate = -60;
  live.tree.limiter = reference.tree.limiter;
  live.plugins = Parsed(R"({"p1":{"a":1,"b":2}})");
  reference.plugins = Parsed(R"({"p1":{"a":1,"b":3}})");
  ProcessingHooksScope::Advance(20000000);  // past the 16 ms limit of the status refresh
  const int readsBefore = hooks.chain->readStatus;
  JsonValue answer;
  ASSERT_TRUE(processing.DiffPresetToJSON(reference, answer, kStoredForm, false).ok);
  EXPECT_EQ(hooks.chain->readStatus, readsBefore + 1);
  ASSERT_TRUE(answer.IsObject()) << Text(answer);
  ASSERT_EQ(answer.MemberCount(), 2u) << Text(answer);
  const std::string text = Text(answer);
  EXPECT_NE(text.find("\"gate\":-60"), std::string::npos) << text;
  EXPECT_EQ(Text(answer["plugins"]), R"({"p1":{"b":2}})");

  // Without the file form the plugins are not compared.
  PresetData second;
  second.plugins = Parsed(R"({"p1":{}})");
  JsonValue treeOnly;
  ASSERT_TRUE(processing.DiffPresetToJSON(second, treeOnly, BindStorageMembers, false).ok);
  EXPECT_FALSE(treeOnly.HasMember("plugins")) << Text(treeOnly);
  EXPECT_TRUE(treeOnly.HasMember("setup")) << Text(treeOnly);
}

// A full difference lists every block, and the plugins whatever they hold
// (null plugins give no member: member writers drop null and empty objects).
TEST_F(PresetDifference, FullListsEverything) {
  for (const char* plugins : {"null", R"({"p":1})"}) {
    live.plugins = Parsed(plugins);
    PresetData reference = live;
    JsonValue full;
    ASSERT_TRUE(processing.DiffPresetToJSON(reference, full, kStoredForm, true).ok);
    ASSERT_TRUE(full.IsObject());
    const bool hasPlugins = !live.plugins.IsNull();
    EXPECT_EQ(full.MemberCount(), hasPlugins ? 20u : 19u) << plugins;
    if (hasPlugins) {
      EXPECT_EQ(Text(full["plugins"]), plugins);
    }

    JsonValue all;
    WriteJsonParamTree(all, live.tree, kStoredForm);
    full.RemoveMember("plugins");
    EXPECT_EQ(Text(full), Text(all)) << plugins;
  }
}

// An answer given as an object is filled only in the members it names; null
// is filled whole.
TEST_F(PresetDifference, ExistingMembersOnly) {
  PresetData reference = live;
  live.tree.setup.gate = -60;
  live.tree.limiter.drive = 2;
  JsonValue answer = Parsed(R"({"limiter":null})");
  ASSERT_TRUE(processing.DiffPresetToJSON(reference, answer, BindStorageMembers | BindExistingOnly, false).ok);
  EXPECT_FALSE(answer.HasMember("setup")) << Text(answer);
  EXPECT_TRUE(answer["limiter"].IsObject()) << Text(answer);

  PresetData again;
  JsonValue whole;
  ASSERT_TRUE(processing.DiffPresetToJSON(again, whole, BindStorageMembers | BindExistingOnly, false).ok);
  EXPECT_TRUE(whole.HasMember("setup")) << Text(whole);
  EXPECT_TRUE(whole.HasMember("limiter")) << Text(whole);
}

// A failing comparison is logged with its path and leaves the lock free.
TEST_F(PresetDifference, FailureIsLogged) {
  test::LogCapture capture;
  PresetData reference = live;
  live.tree.setup.gate = -60;
  JsonValue answer(5);  // not an object: nothing can be written into it
  const CJsonResult result = processing.DiffPresetToJSON(reference, answer, BindStorageMembers, false);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(capture.Count(kError, "DiffToJSON Preset:" + result.ToString()), 1);
  ASSERT_TRUE(processing.ParameterLock().try_lock());
  processing.ParameterLock().unlock();
}

}  // namespace
}  // namespace brelvox
