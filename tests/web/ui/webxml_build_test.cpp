// Building the web interface description from small variable descriptions,
// read back through the debug writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "tests/support/log_capture.h"
#include "web/ui/vars/xml.h"
#include "web/ui/webxml/builders.h"
#include "web/ui/webxml/debug_xml.h"

namespace brelvox::webxml {
namespace {

// Reads a whole file from the directory that the build passes in as WEBXML_FIXTURES. Nothing is
// reported here when the file can't be opened: the result is then an empty string, and the mistake
// first shows in the test that parses the text or checks its result.
std::string Fixture(const char* name) {
  std::ifstream in(std::string(WEBXML_FIXTURES) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The scales and structs that kVars refers to by name, such as sc_int or st_row, are not declared
// in the test strings. They come from this fixture, as do named counts such as THREE, so an edit
// to it can move expected values in many cases at once.
std::string Base() { return Fixture("webxml_base.xml"); }

// The object "o" that most cases use, with its variables.
constexpr const char* kVars = R"(
  <preset>
    <var id="gain" scale="sc_int" title="Gain" dims="dB"/>
    <var id="on" scale="sc_bool"/>
    <var id="mode" scale="sc_enum"/>
    <var id="name" scale="sc_str" default="say &quot;hi&quot;\"/>
    <var id="len5" scale="sc_len5" title="Len"/>
    <var id="lim" scale="sc_int"/>
    <var id="rows" struct="st_row"/>
    <var id="arr" scale="sc_int" title=" Arr " default="4"/>
    <var id="nostruct" struct="missing" scale="sc_int"/>
    <var id="a.b" scale="sc_int"/>
    <var id="sw" scale="sc_onoff"/>
    <var id="bad" scale="sc_int" default="1x"/>
    <var id="badon" scale="sc_bool" default="yes"/>
    <var id="goodf" scale="sc_int" default="-2.5e1"/>
    <var id="noscale" struct="missing"/>
    <var id="named" scale="sc_named"/>
  </preset>
  <vu>
    <var id="lvl" scale="sc_int" type="peak"/>
    <var id="att" scale="sc_int" type="att"/>
    <var id="tm" scale="sc_int" textmin="-60"/>
    <var id="m" struct="st_vu"/>
    <var id="both" struct="st_vu" scale="sc_str"/>
    <var id="badm" struct="st_bad"/>
    <var id="ch" struct="st_ch"/>
    <var id="g1" scale="sc_int"/>
    <var id="ref" scale="sc_ref"/>
    <var id="unit" scale="sc_unit"/>
    <var id="short" scale="sc_int" precision="1"/>
    <var id="log" scale="sc_str"/>
    <var id="nopk" struct="st_nopk"/>
  </vu>)";

// The body is a run of sibling sections such as objects, preset or statusbar, not a document of
// its own; this adds the root around them. The fixture goes in ahead of the body.
std::string Doc(const std::string& body) { return "<process title=\"t\">" + Base() + body + "</process>"; }

// Object o with the given workspaces, placed once in the preset list.
std::string Obj(const std::string& workspaces, const std::string& refAttrs = "title=\"O\"") {
  // Object and reference share the id "o", which is why expected paths read preset.o.gain or
  // vu.o.lvl. The attributes go unchanged into the reference, so channel="2" there turns lvl into
  // vu.o.0.lvl and vu.o.1.lvl. Both sections are closed on return, so a caller can append a status
  // bar or another top-level section to the result.
  return "<objects><object id=\"o\">" + std::string(kVars) + workspaces +
         "</object></objects><preset><object id=\"o\" object=\"o\" " + refAttrs + "/></preset>";
}

// The controls in one row of a bloc of tab "process".
std::string Row(const std::string& controls) {
  // The workspace id, the object id and the config mode chosen here reappear in generated ids, for
  // example process_process_o_c_setup_0. Renaming one of them breaks those expectations.
  return Obj("<workspace id=\"process\"><config mode=\"c\"><row>" + controls + "</row></config></workspace>");
}

// What one build leaves behind. After a raised error doc is empty, while an error that
// CreateWebXML returns still comes with the description it returned and its parsed text. Tests
// that need the typed structures read descr; the table-driven cases read doc.
struct Built {
  std::string error;  // returned or raised
  pugi::xml_document doc;
  Descr descr;
};

// Runs the stages in order: parse, initialize, create, write, parse again. The result goes through
// a reference because ASSERT_TRUE needs a function returning void. That assertion leaves this
// function and not the test that called it, so callers go on and look at error themselves.
void Build(const std::string& body, Built& out) {
  // Failures arrive in two ways, as a VarsError thrown on the way or as text that CreateWebXML
  // puts into its second argument. Both end in out.error, so a case names the expected message
  // without saying which way it came. Other exception types pass through to the test framework and
  // fail the test.
  try {
    vars::Process p = vars::ReadProcess(Doc(body));
    p.Initialize("");
    out.descr = CreateWebXML(p, out.error);
    // Checks run on the written text, parsed again, so the writer's element and attribute names
    // are tested together with the builder. This step also runs when CreateWebXML has returned an
    // error: the description that comes with it must still be written as well-formed XML.
    ASSERT_TRUE(out.doc.load_string(WriteWebInterfaceXml(out.descr).c_str()));
  } catch (const vars::VarsError& e) {
    out.error = e.what();
  }
}

// Results come back as text, so a count is compared with "2" and not with a number. A path that
// matches nothing gives an empty string, the same as an attribute that is present but empty. Cases
// that care about the difference add a count() check, as the one for the upload file's Title does.
// With several matches, string() takes the first in document order.
std::string Eval(const pugi::xml_document& doc, const char* xpath) {
  return pugi::xpath_query(xpath).evaluate_string(doc);
}

// One description and what must come of it. With an error set, the build has to fail with exactly
// that whole message. With none, it has to succeed, and the checks are then evaluated on its
// output.
struct Case {
  const char* name;
  std::string body;
  std::vector<std::pair<const char*, const char*>> checks;  // xpath, value
  // The default lets successful cases end after their checks. A case that expects an error has to
  // pass an empty list for the checks first, to reach this field.
  const char* error = "";
};

// Takes a fresh Built for each case, so no case sees what another left behind. The comparisons are
// non-fatal: one failing case doesn't hide the ones after it.
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Puts the case name into failure messages, including those raised inside Build, where the
    // name isn't known.
    SCOPED_TRACE(c.name);
    Built b;
    Build(c.body, b);
    EXPECT_EQ(b.error, c.error);
    // A refused description has no output worth querying. An unexpected error has already failed
    // on the line above, and skipping the checks keeps it from being buried under a list of empty
    // results.
    if (!b.error.empty()) continue;
    for (const auto& [xpath, value] : c.checks) EXPECT_EQ(Eval(b.doc, xpath), value) << xpath;
  }
}

// Built during static initialization. That works because Obj reads just kVars, a constant
// expression that is ready before dynamic initialization begins; the fixture file is read later,
// when Doc wraps the body.
const std::string kTwoChannelBloc =
    Obj("<workspace id=\"process\"><blocinfo/><config mode=\"c\"/></workspace>", "title=\"O\" channel=\"2\"");

// %NUM% counts from one and %IDX% from zero. A reference without a channel count gives 0 and -1,
// and its bloc id carries no index. With a count of three, "Band %NUM% (%IDX+10%)" gives "Band 3
// (12)" for the last bloc: index 2 plus 10. A count of 0 is accepted here and yields no blocs,
// unlike the table of channels, which refuses it.
TEST(WebXmlBuild, BlocsTakeTheirIdsTitlesAndRowsFromTheObjectReferences) {
  // The row order case lists right, row, left, rowtable and expects rowtable, left, row, right.
  // The ids still hold the position in the source: rowtable comes out first but has the number 3.
  // For variables, a bare name such as "on" resolves inside the object to preset.o.on, while a
  // leading slash marks a full path, so "/vu.o.lvl" becomes vu.o.lvl. Workspaces with the same id
  // from two objects share one tab, which takes its title from the workspace that has one.
  RunCases({
      {"no channel", Obj("<workspace id=\"process\"><config mode=\"c\"/></workspace>", "title=\"T %NUM% %IDX%\""),
       {{"string(//tab/bloc/@Title)", "T 0 -1"}, {"string(//tab/bloc/@id)", "process_process_o"}}},
      {"two channels with blocinfo", kTwoChannelBloc,
       {{"string(//tab/bloc[1]/@id)", "process_process_o_0_bloc0"},
        {"string(//tab/bloc[2]/@id)", "process_process_o_1_bloc0"}}},
      {"index offset", Obj("<workspace id=\"process\"><config mode=\"c\"/></workspace>",
                           "title=\"Band %NUM% (%IDX+10%)\" channel=\"THREE\""),
       {{"count(//tab/bloc)", "3"}, {"string(//tab/bloc[3]/@Title)", "Band 3 (12)"}}},
      {"items only", Obj("<workspace id=\"process\"><item title=\"i\"/></workspace>"),
       {{"count(//tab)", "1"}, {"count(//tab/bloc)", "0"}}},
      {"a state variable alone makes a bloc", Obj("<workspace id=\"process\" statevar=\"on\"/>"),
       {{"string(//tab/bloc/@statevar)", "preset.o.on"}}},
      {"showbypassvar without bypassvar", Obj("<workspace id=\"process\" showbypassvar=\"on\"><config mode=\"c\"/></workspace>"),
       {{"count(//bloc/@showbypassvar)", "0"}}},
      {"showbypassvar with bypassvar",
       Obj("<workspace id=\"process\" bypassvar=\"on\" showbypassvar=\"/vu.o.lvl\"><config mode=\"c\"/></workspace>"),
       {{"string(//bloc/@BypassVar)", "preset.o.on"}, {"string(//bloc/@showbypassvar)", "vu.o.lvl"}}},
      {"row order", Obj("<workspace id=\"process\"><config mode=\"c\"><right/><row/><left/><rowtable/></config></workspace>"),
       {{"name(//config/*[1])", "rowtable"},
        {"name(//config/*[2])", "left"},
        {"name(//config/*[3])", "row"},
        {"name(//config/*[4])", "right"},
        {"string(//config/*[1]/@id)", "process_process_o_c_3_rowtable"},
        {"string(//config/*[2]/@id)", "process_process_o_c_left2_left"},
        {"string(//config/*[3]/@id)", "process_process_o_c_row1_row"},
        {"string(//config/*[4]/@id)", "process_process_o_c_right0_right"}}},
      {"vu row binds its variable and keeps its own title",
       Obj("<workspace id=\"process\"><config mode=\"c\"><row vuvar=\"m\" title=\"R\"/></config></workspace>"),
       {{"string(//config/row/@Variable)", "vu.o.m.pk"}, {"string(//config/row/@Title)", "R"}}},
      {"channel 0", Obj("<workspace id=\"process\"><config mode=\"c\"/></workspace>", "title=\"O\" channel=\"0\""),
       {{"count(//tab/bloc)", "0"}}},
      {"a word as channel", Obj("<workspace id=\"process\"><config mode=\"c\"/></workspace>", "channel=\"abc\""),
       {},
       "Need a number for object_ref channel instead of abc"},
      {"capital kind", Row("<Slider var=\"gain\"/>"), {}, "Control kind 'Slider' is not supported"},
      {"spacer", Row("<spacer/>"), {{"count(//row/spacer)", "1"}, {"count(//row/spacer/@*)", "0"}}},
      {"two process workspaces make one tab, processX a second",
       "<objects><object id=\"o\">" + std::string(kVars) +
           "<workspace id=\"process\"><config mode=\"a\"/></workspace></object>"
           "<object id=\"p\"><workspace id=\"process\" title=\"P\"><config mode=\"b\"/></workspace>"
           "<workspace id=\"processX\"><config mode=\"x\"/></workspace></object></objects>"
           "<preset><object id=\"o\" object=\"o\" title=\"O\"/><object id=\"p\" object=\"p\" title=\"P\"/></preset>",
       {{"count(//tab)", "2"},
        {"string(//tab[1]/@id)", "process"},
        {"string(//tab[1]/@Title)", "P"},
        {"count(//tab[1]/bloc)", "2"},
        {"string(//tab[2]/@id)", "processX"},
        {"count(//tab[2]/@Title)", "0"}}},
  });
}

// Titles and units fall back to the variable's own, and notitle wins even over a title on the
// control. The control id exists just when a channel is given: "L" gives "_L". A listitemvar
// replaces the items of the scale, and an alternate scale must list the same ids in the same order
// as the scale it stands in for. The onoffalert kind is written as an onoff with a Mode, so the
// positions in the queries count both kinds together.
TEST(WebXmlBuild, ValueEditFileAndMeterControls) {
  // Controls in a bar belong to no object, so their variables are full paths with a leading slash.
  // A meter text there keeps its showvar and drops its enablevar, while a slider with a showvar is
  // refused. Repeated status bar controls are numbered by position, statusbar_0_save and then
  // statusbar_1_save. For meters, TextMin is -99.9 unless the variable sets its own, as tm does
  // with -60; a variable of type att gets none. In the pair case the second left adds no third
  // child, and the first one keeps its variable.
  RunCases({
      {"slider", Row("<slider var=\"gain\"/><slider var=\"gain\" channel=\"L\" notitle=\"true\" nodims=\"true\" title=\"x\"/>"),
       {{"count(//row/slider[1]/@id)", "0"},
        {"string(//row/slider[1]/@Title)", "Gain"},
        {"string(//row/slider[1]/@Dims)", "dB"},
        {"count(//row/slider[1]/@StepVMinor)", "0"},
        {"string(//row/slider[2]/@id)", "_L"},
        {"string(//row/slider[2]/@channel)", "L"},
        {"count(//row/slider[2]/@Title)", "0"},
        {"count(//row/slider[2]/@Dims)", "0"}}},
      {"switches", Row("<onoffalert var=\"on\"/><onoff var=\"sw\"/>"),
       {{"string(//row/onoff[1]/@Mode)", "alert"},
        {"string(//row/onoff[1]/item[1]/@value)", "Off"},
        {"string(//row/onoff[1]/item[2]/@value)", "On"},
        {"count(//row/onoff[2]/@Mode)", "0"},
        {"string(//row/onoff[2]/item[1]/@value)", "No"}}},
      {"combo items", Row("<combo var=\"mode\"/><combo var=\"mode\" listitemvar=\"name\" varmode=\"vm\"/>"),
       {{"string(//row/combo[1]/item[1]/@value)", "auto"},
        {"string(//row/combo[1]/item[1]/@title)", "auto"},
        {"string(//row/combo[1]/item[2]/@value)", "X"},
        {"string(//row/combo[1]/item[2]/@title)", "Ex"},
        {"string(//row/combo[1]/@VarMode)", "enum"},
        {"count(//row/combo[2]/item)", "0"},
        {"string(//row/combo[2]/@VarMode)", "vm"},
        {"string(//row/combo[2]/@ListItemVar)", "preset.o.name"}}},
      {"alternate scale in another order", Row("<combo var=\"mode\" alternatescale=\"sc_enum_swapped\"/>"), {},
       "the alternate scale sc_enum_swapped doesn't have the same IDs as the reference scale"},
      {"missing alternate scale", Row("<combo var=\"mode\" alternatescale=\"nope\"/>"), {},
       "setup_combo can not find alternate scalenope"},
      {"int switch", Row("<onoff var=\"gain\"/>"), {}, "setup_itemlist_scale scale sc_int is neither bool or enum"},
      {"edits", Row("<edit var=\"name\" language=\"lua\"/><codeedit var=\"name\" language=\"lua\"/><hostname var=\"name\"/>"),
       {{"count(//row/edit/@language)", "0"},
        {"string(//row/codeedit/@language)", "lua"},
        {"count(//row/hostname)", "1"}}},
      {"upload without extension", Row("<uploadtext var=\"name\"/>"), {}, "uploadtext ctrl must have a FileExt property"},
      {"files", Row("<uploadtext var=\"name\" fileext=\".txt\"/><downloadbinary var=\"name\" filename=\"f\"/>"),
       {{"string(//row/file[1]/@Type)", "upload"},
        {"string(//row/file[1]/@Mode)", "text"},
        {"string(//row/file[1]/@FileExt)", ".txt"},
        {"count(//row/file[1]/@Title)", "1"},
        {"string(//row/file[1]/@Title)", ""},
        {"string(//row/file[2]/@Type)", "download"}}},
      {"advertise and password",
       Row("<editadvertise var=\"name\" advertise=\"mode\"/><password var=\"name\" channel=\"2\"/>"),
       {{"count(//row/editadvertise/@Field)", "1"},
        {"count(//row/editadvertise/@Select)", "1"},
        {"string(//row/editadvertise/@Advertise)", "preset.o.mode"},
        {"string(//row/password/@id)", "_2"}}},
      {"status bar meter without object",
       Obj("") + "<statusbar><metertext var=\"/vu.o.lvl\" showvar=\"/preset.o.on\" enablevar=\"/preset.o.on\"/></statusbar>",
       {{"string(//statusbar/metertext/@ShowVar)", "preset.o.on"},
        {"count(//statusbar/metertext/@EnableVar)", "0"},
        {"string(//statusbar/metertext/@TextMin)", "-99.9"}}},
      {"bar parent ids",
       Obj("") + "<statusbar><save preset=\"/preset.o\"/><save preset=\"/preset.o\"/></statusbar>"
                 "<channelbar><save preset=\"/preset.o\"/><setup/></channelbar>",
       {{"string(//statusbar/save[1]/@id)", "statusbar_0_save"},
        {"string(//statusbar/save[2]/@id)", "statusbar_1_save"},
        {"string(//channelbar/save/@id)", "channelbar_save"},
        {"string(//channelbar/setup/@id)", "channelbar_setup_0"}}},
      {"bar control with a condition", Obj("") + "<statusbar><slider var=\"/preset.o.gain\" showvar=\"/preset.o.on\"/></statusbar>",
       {},
       "slider showvar needs an object (bar control)"},
      {"bar meters", Row("<vumeter var=\"att\"/><vumeter var=\"lvl\" scale-stepvminor=\"3\"/><vumeter var=\"tm\"/>"),
       {{"count(//row/vumeter[1]/@TextMin)", "0"},
        {"string(//row/vumeter[2]/@TextMin)", "-99.9"},
        {"string(//row/vumeter[2]/@StepVMinor)", "3"},
        {"count(//row/vumeter[2]/@scale-stepvminor)", "0"},
        {"string(//row/vumeter[3]/@TextMin)", "-60"}}},
      {"pair", Row("<vumeterdbl><left var=\"m\"/><right var=\"lvl\"/><left var=\"att\"/></vumeterdbl>"),
       {{"count(//row/vumeterdbl/*)", "2"},
        {"string(//row/vumeterdbl/@Dims)", "L,R"},
        {"string(//row/vumeterdbl/left/@Variable)", "vu.o.m.pk"}}},
      {"debug console",
       "<objects><object id=\"dbg\"><vu><var id=\"log\" scale=\"sc_str\"/></vu><workspace id=\"process\"><config mode=\"c\">"
       "<row><debugconsole var=\"log\"/></row></config></workspace></object></objects>"
       "<preset><object id=\"dbg\" object=\"dbg\" title=\"D\"/></preset>",
       {{"string(//row/debugconsole/@id)", "debugconsole_vumeter_dbg_log"},
        {"string(//row/debugconsole/@Variable)", "vu.dbg.log"}}},
  });
}

// Clipping is on unless the attribute is exactly "false" in lower case, so "False" leaves it on. A
// meter inside freq contributes when it has both varin and var; with var alone, or with neither,
// VarIn, VarOut and TextMin stay out of the output.
TEST(WebXmlBuild, GraphControls) {
  // An object_path replaces the object's own prefix: status.loud with the variable short gives
  // status.loud.short. With a varcompare the roles shift: Variable then holds the compared path,
  // and the original one moves to VarHistIn. Scale items are flattened into pairs joined by "|",
  // with "@" between the two parts; the "@" stays when the second part is empty, as in "min@".
  RunCases({
      {"freq", Row("<freq clipvuvalues=\"False\"/><freq clipvuvalues=\"false\"><vumeter var=\"lvl\"/><vumeter/></freq>"
                   "<freq><vumeter varin=\"short\" var=\"short\"/></freq>"),
       {{"string(//row/freq[1]/@ClipVuValues)", "true"},
        {"string(//row/freq[2]/@ClipVuValues)", "false"},
        {"count(//row/freq[2]/@VarIn)", "0"},
        {"count(//row/freq[2]/@VarOut)", "0"},
        {"count(//row/freq[2]/@TextMin)", "0"},
        {"string(//row/freq[3]/@VarIn)", "vu.o.short"},
        {"string(//row/freq[3]/@VarOut)", "vu.o.short"},
        {"string(//row/freq[3]/@TextMin)", "-99.9"},
        {"string(//row/freq[3]/@ClipVuValues)", "true"}}},
      {"spectrum, mpx power and history in the meter strip",
       Obj("<workspace id=\"vu\" title=\"W\"><vu>"
           "<spectrum freq-log=\"yes\" freq-max=\"FMAX\" freq-min=\"10\"/>"
           "<mpxpower varref=\"ref\" freq-min=\"0\" freq-max=\"1\"><vumeter var=\"lvl\"/></mpxpower>"
           // One binding record serves the whole control: a meter without a
           // peak value leaves the path of the binding before it.
           "<mpxpower varref=\"nopk\" varreset=\"nopk\"><vumeter var=\"lvl\"/></mpxpower>"
           "<history object_path=\"status.loud\" var=\"short\"/>"
           "<history object_path=\"status.loud\" var=\"short\" varcompare=\"ref\"/>"
           "<history var=\"short\" varunit=\"unit\"/>"
           "</vu></workspace>"),
       {{"count(//vugroup/spectrum/@FreqLog)", "0"},
        {"string(//vugroup/spectrum/@FreqMax)", "15000"},
        {"string(//vugroup/mpxpower/@VarRefItem)", "a@Alpha|b@bee"},
        {"string(//vugroup/mpxpower/@varpwr)", "vu.o.lvl"},
        {"string(//vugroup/mpxpower[2]/@VarRef)", "vu.o.lvl"},
        {"string(//vugroup/mpxpower[2]/@VarReset)", "vu.o.lvl"},
        {"string(//vugroup/history[1]/@Variable)", "status.loud.short"},
        {"count(//vugroup/history[1]/@VarHistIn)", "0"},
        {"string(//vugroup/history[2]/@Variable)", "status.loud.ref"},
        {"string(//vugroup/history[2]/@VarHistIn)", "status.loud.short"},
        {"string(//vugroup/history[3]/@VarUnitItem)", "Seconds@s|min@"},
        {"string(//vugroup/history[3]/@VarUnit)", "vu.o.unit"}}},
  });
}

// A variable with both a struct and a scale is bound as a meter through the struct, so the path
// gains the member name: vu.o.both.pk for the value and vu.o.both.hold for the peak. A struct
// member that the binding doesn't know is an error and isn't skipped.
TEST(WebXmlBuild, VariableBindingAndDefaults) {
  // The setting flags depend on where the object is placed. The same kind of slider gets them
  // under settings and has none under preset. The settings case places its object as "generalx" to
  // raise the general flag too, so that id matters.
  RunCases({
      {"struct and scale make a meter", Row("<vumeter var=\"both\"/><vumeter var=\"ch\"/>"),
       {{"string(//row/vumeter[1]/@Variable)", "vu.o.both.pk"},
        {"string(//row/vumeter[1]/@VariablePeak)", "vu.o.both.hold"},
        {"string(//row/vumeter[1]/@Unit)", "dB"},
        {"string(//row/vumeter[2]/@Channels)", "C1,C2"},
        {"count(//row/vumeter[2]/@Dims)", "0"}}},
      {"unexpected member", Row("<vumeter var=\"badm\"/>"), {}, "Vumeter badm in o unexpect var id x in struct st_bad"},
      {"settings flags",
       "<objects><object id=\"o\"><preset><var id=\"v\" scale=\"sc_int\"/></preset>"
       "<workspace id=\"process\"><config mode=\"c\"><row><slider var=\"v\"/></row></config></workspace></object>"
       "</objects><settings><object id=\"generalx\" object=\"o\"/></settings>",
       {{"string(//slider/@IsSettingVar)", "true"}, {"string(//slider/@IsSettingGeneralVar)", "true"}}},
      {"preset paths are no settings", Row("<slider var=\"gain\"/>"),
       {{"count(//slider/@IsSettingVar)", "0"}}},
  });
}

// Here the channel count belongs to the table and makes rows, while the object itself is placed
// once without a count. The row index goes in after the table's preset path, so gain in the second
// row is bound to preset.o.1.gain.
std::string Table(const std::string& attrs, const std::string& body) {
  return Obj("<workspace id=\"process\"><config mode=\"c\"><rowtable><table preset=\"/preset.o\" " + attrs + ">" +
             body + "</table></rowtable></config></workspace>");
}

// A table title adds a leading fixed header with an empty text, which makes five headers for four
// controls. Without a title the first header belongs to the first control, as the longest text
// case shows. Row titles follow title, while preset_name takes titlelong when there is one. Row
// ids count from zero, so the row titled "Ch 2" ends in row_1.
TEST(WebXmlBuild, TablesOfChannels) {
  RunCases({
      {"headers and defaults",
       Table("title=\"Ch %NUM%\" channel=\"THREE\"",
             "<slider var=\"gain\"/><onoff var=\"on\"/><combo var=\"named\"/><setup><item title=\"s\"/></setup>"),
       {{"count(//table/header)", "5"},
        {"string(//table/header[1]/@fixed)", "true"},
        {"string(//table/header[1]/@title)", ""},
        {"string(//table/header[2]/@title)", "Gain"},
        {"string(//table/header[5]/@fixed)", "true"},
        {"string(//table/header[5]/@title)", ""},
        {"string(//table/@defaultvalue)", "\"gain\":0,\"on\":false,\"named\":\"auto\""},
        {"string(//table/@preset)", "preset.o"},
        {"string(//table/Row[1]/@title)", "Ch 1"},
        {"string(//table/Row[3]/@title)", "Ch 3"},
        {"string(//table/Row[2]/@preset_name)", "Ch 2"},
        {"string(//table/Row[2]/@id)", "process_process_o_c_table_row_1"},
        {"string(//table/Row[2]/slider/@Variable)", "preset.o.1.gain"}}},
      {"long titles and index titles", Table("title=\"I %IDX%\" titlelong=\"Long %NUM%\" channel=\"2\"", ""),
       {{"string(//table/Row[1]/@title)", "I 0"}, {"string(//table/Row[2]/@preset_name)", "Long 2"}}},
      {"escaped string default", Table("channel=\"1\"", "<edit var=\"name\"/>"),
       {{"string(//table/@defaultvalue)", "\"name\":\"say \\\"hi\\\"\\\\\""}}},
      {"an enumeration's first name, even when empty", Table("channel=\"1\"", "<combo var=\"mode\"/>"),
       {{"string(//table/@defaultvalue)", "\"mode\":\"\""}}},
      {"nothing contributes", Table("channel=\"1\"", "<metertext var=\"lvl\"/>"), {{"string(//table/@defaultvalue)", ""}}},
      {"channel 0", Table("channel=\"0\"", ""), {}, "Need a channel for object_ref > 0 instead of 0"},
      {"no channel", Table("", ""), {}, "Need a number for object_ref channel instead of "},
      {"longest text", Table("channel=\"2\"", "<edit var=\"len5\"/><edit var=\"name\"/>"),
       {{"string(//table/header[1]/@fixed)", "true"},
        {"string(//table/header[1]/@title)", "Len"},
        {"string(//table/Row[1]/edit[1]/@maxval)", "88888"},
        {"string(//table/Row[2]/edit[1]/@maxval)", "88888"},
        {"string(//table/header[2]/@fixed)", "false"},
        {"count(//table/Row[1]/edit[2]/@maxval)", "0"}}},
  });
}

// A default that doesn't fit its type is replaced by 0 or false, so the list stays valid JSON, and
// the build goes on with a warning instead of an error.
TEST(WebXmlBuild, DefaultsThatAreNoJsonLiteralsAreWarnedAndZeroed) {
  // Has to exist before the build runs, since the warnings are raised during it.
  test::LogCapture log;
  RunCases({{"bad defaults", Table("channel=\"1\"", "<slider var=\"bad\"/><onoff var=\"badon\"/><slider var=\"goodf\"/>"),
             {{"string(//table/@defaultvalue)", "\"bad\":0,\"badon\":false,\"goodf\":-2.5e1"}}}});
  // Exactly one warning per bad default: a second one would mean that the value is checked again
  // somewhere on the way.
  EXPECT_EQ(log.Count(kWarn, "Default '1x' of bad is not a int value"), 1);
  EXPECT_EQ(log.Count(kWarn, "Default 'yes' of badon is not a bool value"), 1);
  // The number -2.5e1 is a valid JSON literal, so it is kept in its own spelling, not rewritten as
  // -25, and causes no warning.
  EXPECT_EQ(log.Count(kWarn, "goodf"), 0);
}

// The attributes choose the table's variable and the body holds the column controls. Whether those
// controls name struct members or stand for channels depends on that variable.
std::string Dyn(const std::string& attrs, const std::string& body) {
  return Row("<dynamictable " + attrs + ">" + body + "</dynamictable>");
}

// The variable decides the mode. If its struct exists, columns name members of it, and the row
// stays open as a placeholder in the path: preset.o.rows[%NUM%].level. If the struct is missing
// but there is a scale, the table falls back to channel mode. With neither, the build fails, and
// it does so even for a table without columns.
TEST(WebXmlBuild, DynamicTables) {
  // In channel mode the position of a column becomes its channel, 0, 1 and 2, and a column without
  // a var of its own takes title, default and longest text from the table's variable. The title "
  // Arr " is expected without its blanks. An onoff takes its two names from a two-state scale, No
  // and Yes for sw, and uses Off and On when the variable's scale is a plain integer.
  RunCases({
      {"struct mode",
       Dyn("var=\"rows\"", "<edit var=\"level\"/><edit var=\"label\"/><onoff var=\"sw\" channel=\"L\"/><metertext var=\"level\"/>"),
       {{"string(//dynamictable/mode)", "struct"},
        {"string(//dynamictable/@Variable)", "preset.o.rows"},
        {"string(//dynamictable/headers/header[1]/@title)", "Level"},
        {"string(//dynamictable/headers/header[1]/@fixed)", "true"},
        {"string(//dynamictable/headers/header[2]/@fixed)", "false"},
        {"string(//dynamictable/headers/header[3]/@fixed)", "true"},
        {"string(//dynamictable/rowctrls/edit[1]/@Variable)", "preset.o.rows[%NUM%].level"},
        {"string(//dynamictable/rowctrls/onoff/@id)", "_L"},
        {"string(//dynamictable/rowctrls/onoff/item[2]/@value)", "On"},
        {"string(//dynamictable/rowctrls/metertext/@TextMin)", "-99.9"}}},
      {"member not found", Dyn("var=\"rows\"", "<edit var=\"nope\"/>"), {},
       "Variable 'nope' is not found in struct st_row"},
      {"missing struct gives channel mode", Dyn("var=\"nostruct\"", "<edit/><onoff/><combo var=\"mode\"/>"),
       {{"string(//dynamictable/mode)", "channel"},
        {"string(//dynamictable/rowctrls/edit/@channel)", "0"},
        {"string(//dynamictable/rowctrls/onoff/@channel)", "1"},
        {"string(//dynamictable/rowctrls/onoff/item[1]/@value)", "Off"},
        {"string(//dynamictable/rowctrls/combo/@channel)", "2"},
        {"string(//dynamictable/headers/header[1]/@fixed)", "true"}}},
      {"channel mode switch on a two-state variable", Dyn("var=\"sw\"", "<onoff/>"),
       {{"string(//dynamictable/rowctrls/onoff/item[1]/@value)", "No"},
        {"string(//dynamictable/rowctrls/onoff/item[2]/@value)", "Yes"}}},
      {"channel mode titles", Dyn("var=\"arr\"", "<edit/><edit/>"),
       {{"string(//dynamictable/headers/header[2]/@title)", "Arr"},
        {"string(//dynamictable/headers/header[2]/@fixed)", "false"},
        {"string(//dynamictable/rowctrls/edit[2]/@Default)", "4"},
        {"string(//dynamictable/rowctrls/edit[2]/@maxval)", "10"}}},
      {"empty column list still checks the variable", Dyn("var=\"noscale\"", ""), {},
       "Vumeter noscale neither struct or scale"},
  });
}

// Limits on which kinds may stand where: a slider is refused directly in a diagram but accepted
// inside a col, and a row is refused even there. The meter strip accepts vumeters, while a vu
// table refuses them.
TEST(WebXmlBuild, DiagramsOtherKindsOrderAndMeters) {
  const std::string diagram = "<workspace id=\"process\"><diagram title=\"G\"><metertext var=\"lvl\"/></diagram></workspace>";
  // Written out by hand because Obj places its object once. The two references, a and b, share a
  // single diagram; each gets a diagrambloc of its own, told apart by the WorkId.
  const std::string twice = "<objects><object id=\"o\">" + std::string(kVars) + diagram +
                            "</object></objects><preset><object id=\"a\" object=\"o\" title=\"A\"/>"
                            "<object id=\"b\" object=\"o\" title=\"B\"/></preset>";
  // Keeps the preset and settings lists as the variable part, around an object with no content, so
  // that the order of references is what the case exercises.
  auto order = [](const std::string& preset, const std::string& settings) {
    return "<objects><object id=\"o\"/></objects><preset>" + preset + "</preset><settings>" + settings + "</settings>";
  };
  // In the meter strip case two workspaces times two channels give four groups, the settings
  // workspace ahead of processA. The group is titled "O" after the reference and not "PA" after
  // the workspace; a workspace with the id vu does pass on its own title, as the "W" case shows.
  // For panels, a dot in a variable id is kept in the title but becomes an underscore in the
  // generated id: a.b turns into a_b.
  RunCases({
      {"object placed twice", twice,
       {{"count(//diagram/diagrambloc)", "2"},
        {"string(//diagram/diagrambloc[2]/@WorkId)", "process_process_b"},
        {"string(//diagram/diagrambloc[1]/@Title)", "G"}}},
      {"diagram slider", Obj("<workspace id=\"process\"><diagram><slider var=\"gain\"/></diagram></workspace>"), {},
       "Control kind 'slider' is not supported"},
      {"slider inside a col",
       Obj("<workspace id=\"process\"><diagram><col group=\"g\"><slider var=\"gain\"/><col/></col></diagram></workspace>"),
       {{"string(//diagrambloc/col/@id)", "process_process_o_process_diagram_col_g"},
        {"count(//diagrambloc/col/slider)", "1"}}},
      {"row inside a col", Obj("<workspace id=\"process\"><diagram><col><row/></col></diagram></workspace>"), {},
       "Control kind 'row' is not supported"},
      {"load and save", Row("<save preset=\"/\" extension=\"e\"/><load preset=\"/preset.o\" title=\"L\" extension=\"e\"/>"),
       {{"string(//row/save/@title)", "Load"},
        {"count(//row/save/@load)", "0"},
        {"string(//row/save/@preset)", ""},
        {"string(//row/load/@load)", "true"},
        {"string(//row/load/@preset)", "preset.o"}}},
      {"setup controls get ids of their own",
       Row("<setup title=\"S\"><item title=\"a\"/></setup><setup/>"),
       {{"string(//row/setup[1]/@id)", "process_process_o_c_setup_0"},
        {"string(//row/setup[1]/@Title)", "S"},
        {"string(//row/setup[1]/item/@id)", "process_process_o_c_setup_0"},
        {"string(//row/setup[2]/@id)", "process_process_o_c_setup_1"},
        {"count(//row/setup[2]/@Title)", "0"}}},
      {"insertion points differ",
       order("<insertpoint id=\"P\"/>", "<insertpoint id=\"Q\"/>") +
           "<statusbar><metertext var=\"/vu.x.y\"/></statusbar>",
       {},
       "Insertion points in preset and settings do not match"},
      {"item titles", Obj("<workspace id=\"settings\"><item title=\"I %NUM% %IDX%\"/></workspace>", "channel=\"THREE\""),
       {{"count(//setup/item)", "3"},
        {"string(//setup/item[3]/@Title)", "I 3 2"},
        {"string(//setup/item[3]/@id)", "process_o_settings_2"}}},
      {"item titles without count", Obj("<workspace id=\"settings\"><item title=\"I %NUM% %IDX%\"><item/></item></workspace>"),
       {{"string(//setup/item/@Title)", "I 0 -1"}, {"string(//setup/item/item/@id)", "process_o_settings_item0"}}},
      {"meter strip: settings first, process fallback, two channels",
       Obj("<workspace id=\"settings\"><vu><vumeter var=\"lvl\"/></vu></workspace>"
           "<workspace id=\"processA\" title=\"PA\"><vu><vumeter var=\"tm\"/></vu></workspace>",
           "title=\"O\" channel=\"2\""),
       {{"count(//vumeters/vugroup)", "4"},
        {"string(//vumeters/vugroup[1]/vumeter/@Variable)", "vu.o.0.lvl"},
        {"string(//vumeters/vugroup[2]/vumeter/@Variable)", "vu.o.1.lvl"},
        {"string(//vumeters/vugroup[3]/vumeter/@Variable)", "vu.o.0.tm"},
        {"string(//vumeters/vugroup[3]/@Title)", "O"}}},
      {"vu workspace titles", Obj("<workspace id=\"vu\" title=\"W\"><vu><vumeter var=\"lvl\"/></vu></workspace>"),
       {{"string(//vumeters/vugroup/@Title)", "W"}}},
      {"group selector", Obj("<workspace id=\"vu\"><vu><vugroup selectvar=\"on\"><vumeter var=\"lvl\"/></vugroup></vu></workspace>"),
       {{"string(//subvugroup/select/@Variable)", "preset.o.on"},
        {"string(//subvugroup/select/item[1]/@value)", "Off"},
        {"string(//subvugroup/select/item[2]/@value)", "On"},
        {"string(//subvugroup/select/@Mode)", "bool"}}},
      {"panel ids", Obj("<vupanel><row><history var=\"a.b\"/></row></vupanel>"),
       {{"string(//vumeterspanel/bloc/@id)", "vupanel_o"},
        {"string(//vumeterspanel/bloc/row/vugroup/@Title)", "a.b"},
        {"string(//vumeterspanel/bloc/row/vugroup/history/@id)", "vumeters_0a_b_a_b_history"}}},
      {"vu table holds meter texts only",
       Obj("") + "<vutable><vutableitem title=\"T\"><vumeter var=\"/vu.o.lvl\"/></vutableitem></vutable>", {},
       "Unknown vu kind vumeter"},
  });
}

// Traces one insertion point that both lists share. Ahead of P come the preset's A and B, then the
// settings' D. F asks for P and goes in at that spot. After it follow C from the preset and E from
// the settings.
TEST(WebXmlBuild, OrderAroundInsertionPointsClearsThePositionOfTheInsertedReference) {
  Built b;
  Build("<objects><object id=\"o\"/></objects><preset><object id=\"A\" object=\"o\"/><object id=\"B\" object=\"o\"/>"
        "<insertpoint id=\"P\"/><object id=\"C\" object=\"o\"/></preset><settings><object id=\"D\" object=\"o\"/>"
        "<insertpoint id=\"P\"/><object id=\"E\" object=\"o\"/><object id=\"F\" object=\"o\" pos=\"P\"/></settings>",
        b);
  ASSERT_EQ(b.error, "");
  std::string ids;
  // Appends a position that is still set as "@" plus its text. F would read "F@P" if its position
  // had survived, so the plain "F" in the expected string is the proof that it was cleared.
  for (const auto& e : b.descr.OrderBlocs.ObjectOrInsert) ids += e.Id + (e.Pos.empty() ? "" : "@" + e.Pos) + " ";
  EXPECT_EQ(ids, "A B D F C E ");
}

// A whole description that the plugin grammar accepts.
TEST(WebXmlBuild, AValidDescriptionGivesItsTabsBarsItemsAndMeterGroupsPerChannel) {
  // Doesn't go through Build, because this fixture is a complete document and Doc would wrap a
  // second root around it. A VarsError is therefore not caught here and fails the test by itself.
  vars::Process p = vars::ReadProcess(Fixture("webxml_tabs.xml"));
  p.Initialize("");
  std::string error;
  const Descr d = CreateWebXML(p, error);
  ASSERT_EQ(error, "");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(WriteWebInterfaceXml(d).c_str()));
  // The object has two channels, and the checks follow its second one through the tab, the setup
  // items and the meter strip. Titles count from one and paths from zero, so "Band 2" goes with
  // preset.eq.1.gain.
  const std::pair<const char*, const char*> checks[] = {
      {"count(//tab)", "1"},
      {"string(//tab/@Title)", "Main"},
      {"count(//tab/bloc)", "2"},
      {"string(//tab/bloc[2]/@id)", "process_process_eq_1_bloc0"},
      {"string(//tab/bloc[2]/@Title)", "Band 2"},
      {"string(//tab/bloc[2]/@BypassVar)", "preset.eq.1.on"},
      {"string(//tab/bloc[2]/config/row/slider/@Variable)", "preset.eq.1.gain"},
      {"string(//tab/bloc[1]/config/row/combo/item[2]/@title)", "Bee"},
      {"string(//tab/presetbar/onoff/@Variable)", "preset.eq.0.on"},
      {"string(//statusbar/metertext/@Variable)", "vu.eq.1.lvl"},
      {"count(//setup/item)", "2"},
      {"string(//setup/item[2]/@Title)", "EQ 2"},
      {"string(//setup/item[2]/slider/@Variable)", "preset.eq.1.gain"},
      {"count(//vumeters/vugroup)", "2"},
      {"string(//vumeters/vugroup[2]/@Title)", "EQ"},
      {"string(//vumeters/vugroup[2]/vumeter/@Variable)", "vu.eq.1.lvl"},
  };
  for (const auto& [xpath, value] : checks) EXPECT_EQ(Eval(doc, xpath), value) << xpath;

  const std::filesystem::path grammar = std::filesystem::path(BRELVOX_SOURCE_DIR) / "plugins" / "vars.rng";
  // Skipping leaves the test at once, which is why it comes after the checks on the output. Those
  // still run without the grammar, and a failure among them still counts.
  if (!std::filesystem::exists(grammar)) GTEST_SKIP() << "no grammar at " << grammar;
  // Validates the input fixture, not the generated output, to show that the description tested
  // above is one the grammar accepts. The tool's own output is dropped because just the exit
  // status is used.
  const std::string check = "xmllint --noout --relaxng " + grammar.string() + " " + WEBXML_FIXTURES +
                            "/webxml_tabs.xml >/dev/null 2>&1";
  // Expects a zero status, so a missing xmllint fails the test, whereas a missing grammar skips
  // it. The command is printed on failure so that it can be run by hand.
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

// Insertion points in the preset alone are no mismatch; the error needs differing ones on both
// sides. F goes in at P between A and B and loses its position. The remaining settings references
// follow at the end. "first" names no insertion point in this document, so G is not moved and
// keeps its position, shown as "G@first".
TEST(WebXmlBuild, PresetInsertionPointsWithoutSettingsOnesStillTakeTheirReferences) {
  Built b;
  Build("<objects><object id=\"o\"/></objects><preset><object id=\"A\" object=\"o\"/><insertpoint id=\"P\"/>"
        "<object id=\"B\" object=\"o\"/></preset><settings><object id=\"D\" object=\"o\"/>"
        "<object id=\"F\" object=\"o\" pos=\"P\"/><object id=\"G\" object=\"o\" pos=\"first\"/></settings>",
        b);
  ASSERT_EQ(b.error, "");
  std::string ids;
  for (const auto& e : b.descr.OrderBlocs.ObjectOrInsert) ids += e.Id + (e.Pos.empty() ? "" : "@" + e.Pos) + " ";
  EXPECT_EQ(ids, "A F B D G@first ");
}

TEST(WebXmlBuild, AnEmptyProcessGivesEmptyListsAndTheTwoNames) {
  Built b;
  Build("", b);
  ASSERT_EQ(b.error, "");
  // Compares with a default description written by the same writer, so the scales and structs from
  // the base fixture must leave no trace in the output. A default that changes in Descr changes
  // both sides and goes unnoticed here.
  EXPECT_EQ(WriteWebInterfaceXml(b.descr), WriteWebInterfaceXml(Descr{}));
}

// The description text contains a bold element inside a CDATA section. It must come out as CDATA
// again, with the blanks at both ends removed and the markup not escaped.
TEST(WebXmlBuild, AVariablesDescriptionStaysMarkup) {
  Built b;
  Build("<objects><object id=\"o\"><preset><var id=\"v\" scale=\"sc_int\"><![CDATA[ <b>Loud</b> ]]></var></preset>"
        "<workspace id=\"process\"><config mode=\"c\"><row><slider var=\"v\"/></row></config></workspace></object>"
        "</objects><preset><object id=\"o\" object=\"o\"/></preset>",
        b);
  ASSERT_EQ(b.error, "");
  // Searches the raw text, because the parsed document could not show as plainly whether the
  // writer used a CDATA section or escaped characters.
  EXPECT_NE(WriteWebInterfaceXml(b.descr).find("<![CDATA[<b>Loud</b>]]>"), std::string::npos);
}

// The body includes a workspace with a config and a status bar with a spacer, so a build that
// carried on after the refused order would leave something in the tab list or the status bar.
// RunCases can't express this, as it stops looking once there is an error.
TEST(WebXmlBuild, ARefusedOrderStopsTheBuildBeforeAnyOtherStep) {
  Built b;
  Build("<objects><object id=\"o\"><workspace id=\"process\"><config mode=\"c\"/></workspace></object></objects>"
        "<preset><object id=\"A\" object=\"o\"/><insertpoint id=\"P\"/></preset>"
        "<settings><insertpoint id=\"Q\"/></settings><statusbar><spacer/></statusbar>",
        b);
  EXPECT_EQ(b.error, "Insertion points in preset and settings do not match");
  EXPECT_TRUE(b.descr.Work.Tab.empty());
  EXPECT_TRUE(b.descr.StatusBar.Control.empty());
}

// A parameq counts as a meter or as a setting depending on its gain path: the first one reads from
// vu, the second from the preset. The save control belongs to neither group, so the four controls
// split into two meters and one setting.
TEST(WebXmlBuild, MeterFlagsSplitTheRowControls) {
  Built b;
  Build(Row("<parameq var=\"b1\" gain=\"/vu.o.g1\" freq=\"gain\" Q=\"gain\" on=\"on\"/>"
            "<parameq var=\"b2\" gain=\"gain\" freq=\"gain\" Q=\"gain\" on=\"on\"/><metertext var=\"lvl\"/>"
            "<save preset=\"/preset.o\"/>"),
        b);
  ASSERT_EQ(b.error, "");
  // Uses at() so that a missing level throws and fails the test instead of reading past the end.
  // The reference points into b.descr and is valid as long as b is left unchanged.
  const WorkRow& row = b.descr.Work.Tab.at(0).Bloc.at(0).Config.at(0).Row.at(0);
  ASSERT_EQ(row.Control.size(), 4u);
  EXPECT_TRUE(IsMeter(row.Control[0]));
  EXPECT_FALSE(IsMeter(row.Control[1]));
  EXPECT_EQ(std::get<WorkParamEQ>(row.Control[1]).MinGain, "-10");
  EXPECT_EQ(row.Control_meters().size(), 2u);
  EXPECT_EQ(row.Control_settings().size(), 1u);
}

}  // namespace
}  // namespace brelvox::webxml
