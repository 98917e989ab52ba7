// The records of the web interface description and their XML debug form.
#include <gtest/gtest.h>

#include "web/ui/vars/vars_error.h"
#include "web/ui/webxml/builders.h"
#include "web/ui/webxml/debug_xml.h"
#include "web/ui/webxml/descr.h"

namespace brelvox::webxml {
namespace {

// Sets the element name that the writer prints for a record.
XmlName Named(const char* local) { return XmlName{"", local}; }

// The names "Process" and "Setup" are defaults of the records themselves. A top record without
// content is still written, as a self-closing element.
TEST(WebXmlRecords, AnEmptyDescriptionWritesEveryTopRecordAndTheTwoNames) {
  EXPECT_EQ(WriteWebInterfaceXml(Descr{}),
            "<webinterface>\n"
            "  <vumeters />\n"
            "  <vumeterspanel />\n"
            "  <work Name=\"Process\" />\n"
            "  <setup Name=\"Setup\" />\n"
            "  <statusbar />\n"
            "  <vutable />\n"
            "  <channelbar />\n"
            "</webinterface>\n");
}

TEST(WebXmlRecords, ControlsFollowTheAlwaysRulesAndOwnFieldsHideTheBindings) {
  WorkOnOff onoff;
  onoff.XMLName = Named("onoff");
  // The three strings are value, title and showvar, and all are written even when empty. The meter
  // flag set below leaves no trace in the XML.
  onoff.Items = {{"Off", "", ""}, {"On", "", ""}};
  onoff.WorkAllControl.ismeter = true;

  WorkFile file;
  file.XMLName = Named("file");
  // The record has a Title of its own, which hides this one. It is empty, so the output has
  // Title="" while Variable still comes from Control_Var.
  file.Control_Var.Title = "Variable title";
  file.Control_Var.Variable = "preset.a.b";
  file.Type = "upload";

  WorkFreq freq;
  freq.XMLName = Named("freq");
  // VarIn is set but must not appear, whereas Precision from the same record does. ClipVuValues is
  // written as false without being set.
  freq.Control_Var.VarIn = "hidden";
  freq.Control_Var.Precision = "1";

  WorkMeter meter;
  meter.XMLName = Named("htmlctrl");
  // Description and CData become two separate CDATA sections in this order, so their markup is not
  // escaped.
  meter.Control_Var.Description = "<b>d</b>";
  meter.CData = "<i>c</i>";

  WorkVumeterDbl pair;
  pair.XMLName = Named("vumeterdbl");
  // The left meter has no XMLName and takes its element name from the field, "left". The right one
  // has a name, which wins over the field's, so it is written as "vumeter".
  pair.VULeft = WorkVumeter{};
  pair.VULeft->Control_Var.Variable = "vu.l";
  pair.VURight = WorkVumeter{};
  pair.VURight->XMLName = Named("vumeter");

  WorkTable table;
  table.XMLName = Named("table");
  // One default header and one default row show which attributes appear even when nothing is set,
  // and that the row element is spelled "Row".
  table.Header = {WorkTableHeader{}};
  table.Row = {WorkTableRow{}};

  WorkDynTable dyn;
  dyn.XMLName = Named("dynamictable");
  // Mode becomes a child element here, not an attribute, and the headers and rowctrls elements are
  // written even when empty.
  dyn.Mode = "struct";

  WorkLoadSave save;
  save.XMLName = Named("save");
  save.Title = "Load";

  WorkPasswordEdit password;
  // The password record wraps a WorkAnyEdit, and the element name, id and channel are all taken
  // from that inner record.
  password.WorkAnyEdit.XMLName = Named("password");
  password.WorkAnyEdit.Control_Var.Id = "_2";
  password.WorkAnyEdit.Channel = "2";

  // Control is a variant, so records of different types fit into one table and go through the same
  // writer call.
  const struct {
    Control control;
    const char* xml;
  } cases[] = {
      {onoff,
       "<onoff>\n  <item value=\"Off\" title=\"\" showvar=\"\" />\n  <item value=\"On\" title=\"\" showvar=\"\" />\n"
       "</onoff>\n"},
      {file, "<file Variable=\"preset.a.b\" Title=\"\" Mode=\"\" Type=\"upload\" />\n"},
      {freq, "<freq Precision=\"1\" ClipVuValues=\"false\" />\n"},
      {meter, "<htmlctrl><![CDATA[<b>d</b>]]><![CDATA[<i>c</i>]]></htmlctrl>\n"},
      {pair, "<vumeterdbl>\n  <left Variable=\"vu.l\" />\n  <vumeter />\n</vumeterdbl>\n"},
      {table,
       "<table id=\"\" channel=\"0\" preset=\"\" defaultvalue=\"\" allowcopy=\"\" allowmenu=\"\" viewonly=\"\">\n"
       "  <header title=\"\" fixed=\"false\" showcol=\"\" />\n"
       "  <Row title=\"\" titlelong=\"\" error=\"\" />\n"
       "</table>\n"},
      {dyn,
       "<dynamictable id=\"\" Variable=\"\" allowcopy=\"\" sortable=\"\" allowmenu=\"\" viewonly=\"\">\n"
       "  <headers />\n  <rowctrls />\n  <mode>struct</mode>\n</dynamictable>\n"},
      {save, "<save title=\"Load\" preset=\"\" />\n"},
      {WorkSpacer{Named("spacer"), {}}, "<spacer />\n"},
      {password, "<password id=\"_2\" channel=\"2\" />\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteControlXml(c.control), c.xml);
}

TEST(WebXmlRecords, TabsItemsAndMeterGroupsTakeTheirFieldNames) {
  Descr d;
  WorkTab tab;
  tab.Id = "process";
  tab.Title = "Process";
  WorkBloc bloc;
  bloc.Id = "b";
  WorkConfig config;
  WorkRow row;
  // A row is written under its XMLName, so this one becomes a "left" element.
  row.XMLName = Named("left");
  // Only the second and the last field are set. They come out as ShowVar and column, and the empty
  // ones are left out.
  row.Group = {WorkGroup{"", "s", "", {}, "2"}};
  config.Row = {row};
  bloc.Config = {config};
  tab.Bloc = {bloc};
  tab.Diagram.DiagramBloc = {WorkDiagramBloc{}};
  // fulltab appears because it is assigned here, while presetbar is written for the tab although
  // nothing sets it.
  tab.FullTab = WorkFullTab{{WorkLed{Named("led"), {}, {}, "", ""}}};
  d.Work.Tab = {tab};
  WorkItem item;
  item.XMLName = Named("item");
  // The outer item is written under its XMLName "item". The nested one has none and falls back to
  // the field name, hence "Item" with a capital.
  item.Item = {WorkItem{}};
  d.Setup.Item = {item};
  Vugroup group;
  group.Vusubgroup = {Vusubgroup{}};
  // The select element gets its variable, its items and its mode in this order, but both
  // attributes precede the items in the XML.
  group.Vusubgroup[0].Select = GroupSelect{"v", {{"a", "A", ""}}, "enum"};
  d.Vumeters.Vugroup = {group};
  VuTableItem vt;
  // The title and ShowVar of the nested records must give way to the item's own fields below, so
  // "hidden" may not show up in the output.
  vt.Control_Var.Title = "hidden";
  vt.WorkAllControl.ShowVar = "hidden";
  vt.Title = "T";
  vt.ShowVar = "s";
  d.VuTable.VuTableItem = {vt};
  EXPECT_EQ(WriteWebInterfaceXml(d),
            "<webinterface>\n"
            "  <vumeters>\n"
            "    <vugroup>\n"
            "      <subvugroup>\n"
            "        <select Variable=\"v\" Mode=\"enum\">\n"
            "          <item value=\"a\" title=\"A\" showvar=\"\" />\n"
            "        </select>\n"
            "      </subvugroup>\n"
            "    </vugroup>\n"
            "  </vumeters>\n"
            "  <vumeterspanel />\n"
            "  <work Name=\"Process\">\n"
            "    <tab id=\"process\" Title=\"Process\">\n"
            "      <bloc id=\"b\">\n"
            "        <config>\n"
            "          <left>\n"
            "            <Group ShowVar=\"s\" column=\"2\" />\n"
            "          </left>\n"
            "        </config>\n"
            "      </bloc>\n"
            "      <diagram>\n"
            "        <diagrambloc row=\"false\" id=\"\" WorkId=\"\" Title=\"\" />\n"
            "      </diagram>\n"
            "      <presetbar />\n"
            "      <fulltab>\n"
            "        <led />\n"
            "      </fulltab>\n"
            "    </tab>\n"
            "  </work>\n"
            "  <setup Name=\"Setup\">\n"
            "    <item id=\"\">\n"
            "      <Item id=\"\" />\n"
            "    </item>\n"
            "  </setup>\n"
            "  <statusbar />\n"
            "  <vutable>\n"
            "    <vutableitem Title=\"T\" showvar=\"s\" />\n"
            "  </vutable>\n"
            "  <channelbar />\n"
            "</webinterface>\n");
}

TEST(WebXmlRecords, RowOperationsSplitByNameAndByMeterFlag) {
  auto row = [](const char* name) {
    WorkRow r;
    r.XMLName = Named(name);
    return r;
  };
  WorkConfig rows;
  // Neither a configuration without rows nor one with plain rows only counts as split into left
  // and right.
  EXPECT_FALSE(rows.HasLeftRight());
  rows.Row = {row("row"), row("row")};
  EXPECT_FALSE(rows.HasLeftRight());
  // GetConfigRow drops the rows named left and right and keeps the others in their order, so four
  // rows give "rowtable" and "row".
  rows.Row = {row("left"), row("rowtable"), row("right"), row("row")};
  EXPECT_TRUE(rows.HasLeftRight());
  const auto picked = rows.GetConfigRow();
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].XMLName.Local, "rowtable");
  EXPECT_EQ(picked[1].XMLName.Local, "row");

  WorkMeter m1, m2;
  // The ismeter flag decides, not the record type. The Type values only tell the two meters apart,
  // to check that their order is kept.
  m1.WorkAllControl.ismeter = m2.WorkAllControl.ismeter = true;
  m1.Type = "1";
  m2.Type = "2";
  WorkRow r;
  // Of the five controls, two are meters and two are settings. WorkLoadSave lands in neither list:
  // it is no meter, and AllControlOf gives null for it, so callers have to expect a null pointer.
  r.Control = {WorkSlider{}, m1, WorkLoadSave{}, WorkPasswordEdit{}, m2};
  const auto meters = r.Control_meters();
  ASSERT_EQ(meters.size(), 2u);
  EXPECT_EQ(std::get<WorkMeter>(meters[0]).Type, "1");
  EXPECT_EQ(std::get<WorkMeter>(meters[1]).Type, "2");
  const auto settings = r.Control_settings();
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<WorkSlider>(settings[0]));
  EXPECT_TRUE(std::holds_alternative<WorkPasswordEdit>(settings[1]));
  EXPECT_FALSE(IsMeter(WorkLoadSave{}));
  EXPECT_EQ(AllControlOf(WorkLoadSave{}), nullptr);
}

// NUM stands for the index plus one, IDX for the index and IDX+n for their sum, so index 2 gives 3
// and, with +10, 12. A marker without a valid number stays as text, yet a valid one that starts
// inside it is still expanded: "%IDX+%IDX+3%" at index 1 becomes "%IDX+4".
TEST(WebXmlTexts, TitlesExpandTheirIndexMarkers) {
  const struct {
    const char* title;
    int64_t index;
    const char* out;
  } cases[] = {
      {"Band %NUM% (%IDX+10%)", 2, "Band 3 (12)"},
      {"%NUM% %IDX%", -1, "0 -1"},
      {"%IDX+1%-%IDX+1%-%IDX+2%", 0, "1-1-2"},
      {"%IDX+%IDX+3% %IDX+x%", 1, "%IDX+4 %IDX+x%"},
      {"%IDX%+1%", 4, "4+1%"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandBlocTitle(c.title, c.index), c.out) << c.title;
  // This function leaves markers with an offset untouched; ExpandBlocTitle handles those as well.
  EXPECT_EQ(ReplaceNumIdx("%IDX+1% %NUM%", 0), "%IDX+1% 1");
  // An offset of twenty digits does not fit into 64 bits and has to raise VarsError with this
  // exact text. Returning normally is reported as a failure.
  try {
    ExpandBlocTitle("%IDX+99999999999999999999%", 0);
    ADD_FAILURE() << "an offset past 64 bits is read";
  } catch (const vars::VarsError& e) {
    EXPECT_STREQ(e.what(), "%IDX+#% needs a number after + : value out of range");
  }
}

// The whole text has to be a number: spaces, hexadecimal, fractions and a lone sign are refused.
// The last case is one above the largest int64_t, so overflow is an error and does not wrap or
// clamp.
TEST(WebXmlTexts, CountsAreDecimalIntegersWithAnOptionalSign) {
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"3", true, 3},      {"+2", true, 2},  {"-1", true, -1}, {"0", true, 0}, {"", false, 0},
               {"0x10", false, 0}, {"2.5", false, 0}, {" 3", false, 0}, {"-", false, 0},
               {"9223372036854775808", false, 0}};
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseDecimal(c.text, v), c.ok) << c.text;
    // The value is compared only after a success, so the test does not fix what a failed parse
    // leaves in v.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace brelvox::webxml
