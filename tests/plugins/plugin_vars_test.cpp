// The check of plugins' variable descriptions against the built-in grammar,
// and the loader's refusal of a description that fails it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capi/brelvoxa.h"
#include "instance/process_description.h"
#include "plugins/plugin.h"
#include "plugins/vars_check.h"
#include "tests/commands/station_fixture.h"
#include "tests/plugins/plugin_host_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::LogCapture;

// Reads the file as binary, so its line endings reach the checker unchanged. A file that can't be
// opened fails the test by name, but the run goes on with an empty text.
std::string CaseText(const std::string& name) {
  std::ifstream in(std::string(BRELVOX_VARS_CASES) + "/" + name + ".xml", std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PluginVars, DescriptionsAreCheckedAgainstTheGrammar) {
  struct Case {
    std::string description;
    bool accepted;
    std::string error;  // a prefix when it ends in "*"
  };
  // The rows where CaseText names a file keep the XML outside this source. The duplicate_define
  // row is expected to pass here, as a clash between defines is refused later, at the merge, which
  // the last test covers.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"<process", false, "vars.xml is not well-formed"},
      {CaseText("not_well_formed"), false, "vars.xml is not well-formed"},
      {CaseText("root_foo"), false, "Did not expect element foo there (/foo)"},
      {CaseText("float_without_min"), false, "* (/process/scales/scale)"},
      {CaseText("settings_title"), false, "* (/process/objects/object/workspace)"},
      {CaseText("options_any"), true, ""},
      {CaseText("good"), true, ""},
      {CaseText("unknown_scale"), true, ""},
      {CaseText("duplicate_define"), true, ""},
      {GetProcessXml(), true, ""},
  };
  for (const Case& c : cases) {
    // A marker no check would write, so an accepted description can be shown to leave the error
    // string alone.
    std::string error = "untouched";
    EXPECT_EQ(ValidatePluginVarsXml(c.description, error), c.accepted) << c.description.substr(0, 60);
    if (c.accepted) {
      EXPECT_EQ(error, "untouched");
      continue;
    }
    // A leading star stands for at least two characters of free text: the error must end with the
    // rest of the pattern and be longer than the whole pattern. So "* (/process/scales/scale)"
    // pins the path and leaves the wording open.
    if (c.error.front() == '*')
      EXPECT_TRUE(error.ends_with(c.error.substr(1)) && error.size() > c.error.size()) << error;
    else
      EXPECT_EQ(error, c.error);
    // The message is put in parentheses inside a one-line log entry, as the next test shows, so it
    // must not end in a line break.
    EXPECT_NE(error.back(), '\n');
    EXPECT_NE(error.back(), '\r');
  }
}

TEST(PluginVars, APluginWithAFailingDescriptionIsSkipped) {
  LogCapture capture;
  // The broken plugin comes first in the list, so the test also shows that loading goes on to the
  // next one and Load still succeeds.
  test::PluginProcessing processing(
      false, test::PluginOptions({{"TEVORA_PLUGINS_NODEFAULT", "1"}, {"TEVORA_PLUGINS", "tb=testplug_badxml|tp=testplug_vars"}}));
  ASSERT_TRUE(processing.Load(64));
  EXPECT_EQ(capture.Count(kWarn, "Plugin tevora.testplug_badxml.so refused: incompatible vars.xml (vars.xml is not "
                                 "well-formed), skipped"),
            1);
  // An ASSERT, because the next line indexes the first element.
  ASSERT_EQ(processing.LoadedPlugins().size(), 1u);
  EXPECT_EQ(processing.LoadedPlugins()[0]->Name(), "tp");
}

// The merged description's element text around the output insertion point
// of one list ("preset" or "settings").
std::string BeforeOutputPoint(const std::string& description, const std::string& list) {
  const size_t start = description.find("<" + list + ">");
  // Searching from the list's start skips insertion points of earlier lists. If the list is
  // absent, the search starts at npos and finds nothing, so both cases end in "(none)".
  const size_t point = description.find(R"(<insertpoint id="PLUGIN_INSERTPOS_OUTPUT")", start);
  if (start == std::string::npos || point == std::string::npos) return "(none)";
  // Going back from the point to the nearest "<object" leaves just the last element before it,
  // which is where the plugin's own object is expected.
  const size_t open = description.rfind("<object", point);
  return description.substr(open, point - open);
}

TEST(PluginVars, DescriptionsAreMergedAtTheirInsertionPoint) {
  {
    test::PluginProcessing processing(false, test::PluginOptions({{"TEVORA_PLUGINS_NODEFAULT", "1"}}));
    ASSERT_TRUE(processing.Load(64));
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two whole descriptions.
    EXPECT_TRUE(processing.ProcessDescription() == GetProcessXml());
  }
  test::PluginProcessing processing(
      false, test::PluginOptions({{"TEVORA_PLUGINS_NODEFAULT", "1"}, {"TEVORA_PLUGINS", "tp=testplug_vars"}}));
  ASSERT_TRUE(processing.Load(64));
  const std::string& merged = processing.ProcessDescription();
  for (const char* list : {"preset", "settings"}) {
    const std::string before = BeforeOutputPoint(merged, list);
    EXPECT_NE(before.find(R"(_modulename="tp")"), std::string::npos) << list << ": " << before;
  }
  std::string error;
  EXPECT_TRUE(ValidatePluginVarsXml(merged, error)) << error;

  // "_vars_xml" answers the merged description.
  test::Station station({}, {{"TEVORA_PLUGINS_DIR", test::PluginDir()}, {"TEVORA_PLUGINS_NODEFAULT", "1"},
                             {"TEVORA_PLUGINS", "tp=testplug_vars"}});
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  JsonValue answer = test::Parsed(test::Ask(client.get(), R"({"_vars_xml":null})"));
  ASSERT_TRUE(answer.HasMember("_vars_xml") && answer["_vars_xml"].IsString());
  // Built with the explicit length, so the comparison covers the full JSON string.
  EXPECT_EQ(std::string(answer["_vars_xml"].GetString(), answer["_vars_xml"].GetStringLength()), merged);
}

TEST(PluginVars, ARefusedMergeFailsTheInstance) {
  LogCapture capture;
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"TEVORA_PLUGINS_DIR", test::PluginDir()},
           {"TEVORA_PLUGINS_NODEFAULT", "1"},
           {"TEVORA_PLUGINS", "tp=testplug_vars|tq=testplug_baddefine"}})
    brelvoxa_SetParameter(parameters, key.c_str(), value.c_str());
  // The parameters are freed right after this call, before any check, so they are released
  // whatever the outcome.
  brelvoxa_instance* instance = brelvoxa_InitProcess3(nullptr, parameters, 64);
  brelvoxa_FreeParameters(parameters);
  EXPECT_EQ(instance, nullptr);
  if (instance) brelvoxa_ExitProcess(instance);
  // The message names the plugin by its configured name, tq, and not by its library.
  EXPECT_EQ(capture.Count(kError, "Inserting plugin tq: Duplicate define 'NB_EQ' with different value"), 1);
  EXPECT_EQ(capture.Count(kFatal, "Can not init process with plugins"), 1);
}

}  // namespace
}  // namespace brelvox
