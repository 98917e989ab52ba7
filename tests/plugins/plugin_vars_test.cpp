// The check of plugins' variable descriptions against the built-in grammar,
// and the loader's refusal of a description that fails it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "instance/process_description.h"
#include "plugins/plugin.h"
#include "plugins/vars_check.h"
#include "tests/plugins/plugin_host_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::LogCapture;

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
      {GetProcessXml(), true, ""},
  };
  for (const Case& c : cases) {
    std::string error = "untouched";
    EXPECT_EQ(ValidatePluginVarsXml(c.description, error), c.accepted) << c.description.substr(0, 60);
    if (c.accepted) {
      EXPECT_EQ(error, "untouched");
      continue;
    }
    if (c.error.front() == '*')
      EXPECT_TRUE(error.ends_with(c.error.substr(1)) && error.size() > c.error.size()) << error;
    else
      EXPECT_EQ(error, c.error);
    EXPECT_NE(error.back(), '\n');
    EXPECT_NE(error.back(), '\r');
  }
}

TEST(PluginVars, APluginWithAFailingDescriptionIsSkipped) {
  LogCapture capture;
  test::PluginProcessing processing(
      false, test::PluginOptions({{"TEVORA_PLUGINS_NODEFAULT", "1"}, {"TEVORA_PLUGINS", "tb=testplug_badxml|tp=testplug_vars"}}));
  ASSERT_TRUE(processing.Load(64));
  EXPECT_EQ(capture.Count(kWarn, "Plugin tevora.testplug_badxml.so refused: incompatible vars.xml (vars.xml is not "
                                 "well-formed), skipped"),
            1);
  ASSERT_EQ(processing.LoadedPlugins().size(), 1u);
  EXPECT_EQ(processing.LoadedPlugins()[0]->Name(), "tp");
}

}  // namespace
}  // namespace brelvox
