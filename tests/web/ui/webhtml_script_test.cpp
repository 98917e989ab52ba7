#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "instance/process_description.h"
#include "web/ui/vars/xml.h"
#include "web/ui/webhtml/variable_descr.h"

namespace brelvox::web::webhtml {
namespace {

constexpr const char* kProcess = R"(<process title="Fixture" default_name="FM 1" preset_extension="bvx">
  <scales>
    <scale mode="enum" id="mode"><value id="fast" title="Fast" linkvar="/preset.gate.thr"/>
      <value id="slow" title="Slow" titleshort="S" linkvar="preset.gate.thr" showvar="/preset.gate.on"/></scale>
    <scale mode="bool" id="onoff" checked="Enabled" unchecked="Disabled"/>
    <scale mode="float" id="db" unit="dB" min="-60" max="0" step="0.5" precision="1"/>
  </scales>
  <objects>
    <object id="gate"><preset><var id="on" scale="onoff"/><var id="thr" title="Gate" scale="db" dims="dB"/>
      <var id="mode" scale="mode" channel="1"/></preset><vu><var id="level" scale="db"/></vu></object>
    <object id="band"><preset><var id="gain" title="TITLE" scale="db"/></preset></object>
  </objects>
  <preset><object id="gate" object="gate" title="Gate"/><object id="bands" object="band" channel="2"/>
    <object id="dyn" object="band" channel="dynamic"/></preset>
  <settings/>
</process>)";

struct NodeRun {
  int status = -1;
  std::string out;
};

NodeRun Node(const std::string& args) {
  NodeRun run;
  FILE* pipe = popen((std::string(BRELVOX_NODE) + " " + args + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  run.status = pclose(pipe);
  return run;
}

std::string Script(const std::string& xml) {
  vars::Process p = vars::ReadProcess(xml);
  p.Initialize("");
  const Piece piece = CreateVariableDescrJSON(p);
  EXPECT_EQ(piece.error, "");
  return piece.text;
}

// A file of its own for the script: test programs run side by side.
std::string ScriptPath(const std::string& name) {
  return ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".js";
}

// Evaluates the script with a stub document and prints the expression's JSON.
std::string Evaluate(const std::string& script, const std::string& expression) {
  const std::string path = ScriptPath("variabledescr");
  std::ofstream(path) << script;
  const std::string program =
      "const vm=require('vm');const fs=require('fs');const c={document:{}};vm.createContext(c);"
      "vm.runInContext(fs.readFileSync(process.argv[1],'utf8'),c);"
      "console.log(JSON.stringify(vm.runInContext(process.argv[2],c)))";
  const NodeRun run = Node("-e \"" + program + "\" " + path + " '" + expression + "'");
  EXPECT_EQ(run.status, 0) << run.out;
  return run.out.substr(0, run.out.find_last_not_of('\n') + 1);
}

TEST(VariableDescrScript, ReadsBackInNode) {
  const std::string script = Script(kProcess);
  EXPECT_EQ(script.rfind("// Auto-generated file, do not edit\n", 0), 0u);
  const struct {
    std::string expression, json;
  } cases[] = {
      {"document.variabledescr.getObjJSON(\"preset.gate.thr\")",
       R"({"title":"Gate","dims":"dB","precision":1,"unit":"dB"})"},
      {"document.variabledescr.getObjJSON(\"preset.gate.on\")",
       R"({"title":"on","unchecked":"Disabled","checked":"Enabled"})"},
      {"document.variabledescr.getObjJSON(\"preset.gate.mode\").enum", R"("mode")"},
      {"document.variabledescr.getObjJSON(\"preset.gate.mode\").usechannel", "true"},
      {"Object.keys(document.variabledescr.getObjJSON(\"preset.bands\"))", R"(["0","1","vargoup"])"},
      {"Object.keys(document.variabledescr.getObjJSON(\"preset.bands.1\"))", R"(["gain"])"},
      {"Object.keys(document.variabledescr.getObjJSON(\"preset.dyn\"))", R"(["vargoup","gain"])"},
      // Every reference is listed under "vu", and "settings" always.
      {"Object.keys(document.variabledescr.getObjJSON(\"vu\"))", R"(["gate","bands","dyn","settings"])"},
      {"Object.keys(document.variabledescr.getObjJSON(\"vu.gate\"))", R"(["vargoup","level"])"},
      {"document.variabledescr.getObjJSON(\"vu.settings\")", "{}"},
      {"document.variabledescr.getObjJSON(\"preset.none.x\")", "undefined"},
      {"TEVORA_MODULES", "[]"},
      {"WEB_PROCESS_TITLE + WEB_PROCESS_DEFAULT_NAME + PROCESS_FILE_EXTENSION", R"("FixtureFM 1bvx")"},
      {"TEVORA_ENUM_ITEMS.mode.slow",
       R"({"Title":"Slow","TitleShort":"S","LinkVar":"preset.gate.thr","ShowVar":"/preset.gate.on"})"},
      {"Object.keys(TEVORA_LINKED_VAR_SCALES)", R"(["preset.gate.thr"])"},
      {"document.variabledescr.replaceValueText(\"preset.gate.on\", true)", R"("Enabled")"},
      {"document.variabledescr.replaceValueText(\"preset.gate.mode\", \"slow\")", R"("Slow")"},
      {"document.variabledescr.getEnumLinkVarScale(\"mode\", \"fast\").Max", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Evaluate(script, c.expression), c.json) << c.expression;
}

TEST(VariableDescrScript, TextsAreJsonStrings) {
  std::string xml = kProcess;
  const std::string hostile = "a &quot;quoted&quot; \\ title&#10;on two lines &lt;/script&gt;";
  xml.replace(xml.find("TITLE"), 5, hostile);
  const std::string script = Script(xml);
  const std::string path = ScriptPath("variabledescr_check");
  std::ofstream(path) << script;
  const NodeRun check = Node("--check " + path);
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(Evaluate(script, "document.variabledescr.getObjJSON(\"preset.dyn.gain.title\")"),
            R"("a \"quoted\" \\ title\non two lines </script>")");
}

TEST(VariableDescrScript, Refusals) {
  std::string missing = kProcess;
  missing.replace(missing.find("linkvar=\"/preset.gate.thr\""), 26, "linkvar=\"/preset.gate.nothing\"");
  std::string no_object = kProcess;
  no_object.replace(no_object.find("object=\"band\" channel=\"2\""), 13, "object=\"zz\"  ");
  const struct {
    std::string xml, error;
  } cases[] = {
      {missing, "Linked var scales: from scale mode item fast, LinkVar /preset.gate.nothing not found"},
      {no_object, "Object 'zz' not found "},
  };
  for (const auto& c : cases) {
    vars::Process p = vars::ReadProcess(c.xml);
    p.Initialize("");
    const Piece piece = CreateVariableDescrJSON(p);
    EXPECT_EQ(piece.error, c.error);
    EXPECT_EQ(piece.text, "");
  }
}

TEST(VariableDescrScript, BuiltInDescription) {
  vars::Process p = vars::ReadProcess(GetProcessXml());
  p.Initialize("");
  const Piece piece = CreateVariableDescrJSON(p);
  ASSERT_EQ(piece.error, "");
  EXPECT_EQ(Evaluate(piece.text, "TEVORA_MODULES"), "[]");
  EXPECT_EQ(Evaluate(piece.text, "typeof document.variabledescr.getObjJSON(\"vu.settings\")"), R"("object")");
}

}  // namespace
}  // namespace brelvox::web::webhtml
