// The work area piece: tabs, diagrams, preset bars, blocs and their controls.
#include <gtest/gtest.h>

#include "web/server/html_templates.h"
#include "web/server/template_engine.h"
#include "web/ui/webhtml/generation.h"
#include "web/ui/webhtml/pieces.h"

namespace brelvox::web::webhtml {
namespace {

// The limits are fixed at -12 and 12 because the expected slider strings spell out data-min="-12"
// and data-max="12". Changing them here means changing those strings in the case table. An empty
// title is allowed and leaves data-title out of the markup, as the slider in the preset table
// shows.
webxml::WorkSlider Slider(std::string title, std::string variable) {
  webxml::WorkSlider slider;
  slider.XMLName.Local = "slider";
  slider.Control_Var.Title = std::move(title);
  slider.Control_Var.Variable = std::move(variable);
  slider.Control_Var.Min = "-12";
  slider.Control_Var.Max = "12";
  return slider;
}

// Type stays unset, so a caller that needs a special meter sets it afterwards, as the panel case
// does with "zero". Whether the meter appears at all depends on the row that holds it: left and
// table rows print it, an ordinary row drops it.
webxml::WorkVumeter Meter(std::string title, std::string variable) {
  webxml::WorkVumeter meter;
  meter.XMLName.Local = "vumeter";
  meter.Control_Var.Title = std::move(title);
  meter.Control_Var.Variable = std::move(variable);
  return meter;
}

// The two items supply the button texts: the first ends up in data-text-off, the second in
// data-text-on. The title is fixed to "On", so tests tell one switch from another by its variable.
webxml::WorkOnOff Switch(std::string variable) {
  webxml::WorkOnOff onoff;
  onoff.XMLName.Local = "onoff";
  onoff.Control_Var.Title = "On";
  onoff.Control_Var.Variable = std::move(variable);
  onoff.Items = {{"Off", "Off", ""}, {"On", "On", ""}};
  return onoff;
}

// The name decides the placement. The fixtures use "left", "right", "row" and "rowtable", and the
// same controls are laid out differently under each.
webxml::WorkRow Row(std::string name, webxml::Controls controls) {
  webxml::WorkRow row;
  row.XMLName.Local = std::move(name);
  row.Control = std::move(controls);
  return row;
}

// This is the valid form of a file control: type "upload", with ".pem" ending up in the accept
// attribute of the file input. The failing case starts from the same control and changes nothing
// but the type.
webxml::WorkFile Upload() {
  webxml::WorkFile upload;
  upload.XMLName.Local = "file";
  upload.Control_Var.Title = "Certificate";
  upload.Control_Var.Variable = "/net.cert";
  upload.Type = "upload";
  upload.FileExt = ".pem";
  return upload;
}

// A tab "process" with one bloc whose configuration has a left row of
// meters, two ordinary rows, a table row and a right row.
webxml::WorkTab ProcessTab() {
  webxml::WorkTab tab;
  // The id matters beyond naming the container settings_process_tabs: the tab called "process" is
  // the one expected to carry the presetbar_* includes. With another id, the preset bar case would
  // no longer find them.
  tab.Id = "process";
  tab.Title = "Process";
  webxml::WorkBloc bloc;
  bloc.Id = "agc";
  bloc.Title = "AGC";
  // The bloc's bypass variable reaches the controls inside it, joined to their own after a bar.
  // These controls have none of their own, so "" and "/agc.bypass" give
  // data-bypassvar="|/agc.bypass", with the leading bar kept.
  bloc.BypassVar = "/agc.bypass";
  // This condition is used twice with opposite sense: the bypass button is shown on
  // /agc.canbypass, and the placeholder span that takes its place is hidden on the same variable.
  bloc.ShowBypassVar = "/agc.canbypass";
  bloc.StateVar = "/agc.state";
  webxml::WorkConfig config;
  config.Id = "agc_cfg";
  config.Title = "Main";
  // Both conditions are set on purpose to fix what happens when they meet: the tab entry and the
  // content div get the show and the hide class, but the attribute written is data-variable-show
  // alone. The group further down checks the same rule.
  config.ShowVar = "/agc.show";
  config.HideVar = "/agc.hide";
  webxml::WorkCol col;
  col.XMLName.Local = "col";
  col.Id = "bands";
  // The group name replaces the title of the first control in the column and the later controls
  // lose theirs. "Low" therefore comes out with data-title="Bands", and "High" with no data-title
  // at all. The id and the channel are copied to both as data-vargroup="bands" and
  // data-channel="2".
  col.Group = "Bands";
  col.Channel = "2";
  col.Control = {Slider("Low", "/agc.low"), Slider("High", "/agc.high")};
  webxml::WorkFreq freq;
  freq.XMLName.Local = "freq";
  freq.Control_Var.Id = "eq";
  freq.Control_Var.Variable = "/eq.bands";
  // The frequency display joins these as in|out, giving "/eq.in|/eq.out". The history control in
  // the other tab joins its pair the other way round, so the two must not be made to share one
  // helper without keeping the order.
  freq.VarIn = "/eq.in";
  freq.VarOut = "/eq.out";
  webxml::WorkSpacer spacer;
  spacer.XMLName.Local = "spacer";
  webxml::WorkTable table;
  table.XMLName.Local = "table";
  // The table preset is the prefix of the row presets: "bands" with the first row gives
  // data-preset="bands.0". The menu and view-only settings are left unset and still appear, as
  // empty attributes.
  table.Preset = "bands";
  table.PresetDefValue = "{}";
  table.AllowCopy = "true";
  // The first header cell has no title and is marked fixed, which gives the classes fixed-width
  // and no-title. The second has a variable, so the cell also becomes a wsserverlink-varvalue
  // bound to /bands.show.
  table.Header = {{"", true, ""}, {"Gain", false, "/bands.show"}};
  webxml::WorkTableRow table_row;
  table_row.Id = "band0";
  table_row.Title = "Band 1";
  // The meter's title "Level" must not appear as a title span, unlike the titles of meters in a
  // left row. The slider has an empty title to cover the missing data-title.
  table_row.Control = {Slider("", "/bands.0.gain"), Meter("Level", "/bands.0.level")};
  // An item on a table row turns into a setup dialog. Its id is built from the row id, "band0"
  // giving "band0_setupdlg", and the cell's data-setupdlg-id has to match it for the two to be
  // paired.
  webxml::WorkItem item;
  item.Title = "Options";
  item.Control = {Switch("/bands.0.on")};
  table_row.Item = {item};
  table.Row = {table_row};
  // The meter sits in an ordinary row, where meters are not printed. Its title and variable occur
  // nowhere else in the fixture, so the absence check on "Hidden" and "/agc.meter" is conclusive.
  webxml::WorkRow second = Row("row", {Slider("Drive", "/agc.drive"), Meter("Hidden", "/agc.meter"), spacer});
  webxml::WorkGroup group;
  group.Id = "g";
  group.ShowVar = "/g.show";
  group.HideVar = "/g.hide";
  group.Control = {Switch("/g.on")};
  second.Group = {group};
  // The order here differs from the expected output: the table row is fourth in the list but opens
  // the row container. The slider "Lost" in the left row must vanish, since that row prints its
  // meters. Keep the second entry an ordinary row, because later fixtures append to or replace the
  // controls of Row[1] by index.
  config.Row = {Row("left", {Meter("In", "/agc.in"), Meter("Out", "/agc.out"), Slider("Lost", "/agc.lost")}),
                Row("row", {Slider("Gain", "/agc.gain"), col, freq}), second, Row("rowtable", {table}),
                Row("right", {Switch("/agc.right")})};
  bloc.Config = {config};
  tab.Bloc = {bloc};
  // In the preset bar a switch is drawn as a header button. Mode "alert" adds
  // presetbar-button-onoffalert, and the access class is accessloadpreset where the switches
  // inside the bloc have accesswritepreset.
  webxml::WorkOnOff alert = Switch("/preset.alert");
  alert.Mode = "alert";
  alert.Control_Var.IsSettingGeneralVar = true;
  webxml::WorkLoadSave load;
  load.XMLName.Local = "load";
  load.Load = true;
  load.Title = "Load";
  load.Preset = "factory";
  tab.PresetBar.Control = {alert, load};
  webxml::WorkDiagramBloc diagram;
  // The work id equals the bloc's id, and the diagram button refers to it through
  // data-blocid="agc". Here the label carries the plain "/agc.bypass", while the meter below it
  // gets the joined form with the leading bar.
  diagram.WorkId = "agc";
  diagram.Title = "AGC";
  diagram.Row = true;
  diagram.BypassVar = "/agc.bypass";
  diagram.Control = {Meter("", "/agc.gain")};
  // A diagram bloc without controls covers the button-noctrl branch. Its show condition has to
  // appear twice, on the separator before the button and on the wrapper around it, so that both
  // disappear together.
  webxml::WorkDiagramBloc empty_diagram;
  empty_diagram.WorkId = "limiter";
  empty_diagram.Title = "Limiter";
  empty_diagram.ShowVar = "/lim.show";
  tab.Diagram.DiagramBloc = {diagram, empty_diagram};
  return tab;
}

// This tab fills FullTab and has no blocs, diagram or preset bar controls. Placed second, it also
// shows that a tab after the first starts with display: none, and that its own hide condition is
// added to the same container.
webxml::WorkTab HistoryTab() {
  webxml::WorkTab tab;
  tab.Id = "loudness";
  tab.Title = "Loudness";
  tab.HideVar = "/loud.hide";
  webxml::WorkHistory history;
  history.XMLName.Local = "history";
  history.Control_Var.Id = "hist";
  // The pair is written in reverse, as "/hist.out|/hist.in". The show condition set below goes on
  // the surrounding layout div and not on the history div itself, and the unset variable comes out
  // as data-variable="".
  history.VarIn = "/hist.in";
  history.VarOut = "/hist.out";
  history.WorkAllControl.ShowVar = "/hist.show";
  tab.FullTab = webxml::WorkFullTab{{history}};
  return tab;
}

// The markup without its line breaks and indentation.
std::string Flat(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    // A line break is dropped along with the spaces right after it, so "<ul>\n  <li>" becomes
    // "<ul><li>". Other spaces stay, which keeps attribute spacing under test. A break inside
    // running text would join two words, so expected strings have to be written with that in mind.
    if (text[at] != '\n') {
      out += text[at];
      continue;
    }
    while (at + 1 < text.size() && text[at + 1] == ' ') ++at;
  }
  return out;
}

// Matches do not overlap, because the search resumes after the whole match: "aa" counts once in
// "aaa". The part must not be empty, since an empty match would never move the position forward.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

TEST(WebHtmlWork, EdgeCasesOnFixtures) {
  webxml::Descr none;
  webxml::Descr one;
  one.Work.Tab = {ProcessTab()};
  webxml::Descr two;
  two.Work.Tab = {ProcessTab(), HistoryTab()};
  // The variants start as copies of the one-tab description and are then edited, so the cases that
  // use the plain fixture keep their markup.
  webxml::Descr bad_file = one;
  bad_file.Work.Tab[0].Bloc[0].Config[0].Row[1].Control.push_back(Upload());
  // The control list holds variants, and std::get throws if the element is of another kind. It
  // works here because the upload was appended last on the line before.
  std::get<webxml::WorkFile>(bad_file.Work.Tab[0].Bloc[0].Config[0].Row[1].Control.back()).Type = "stream";
  webxml::Descr edits = one;
  webxml::WorkPasswordEdit password;
  password.WorkAnyEdit.XMLName.Local = "password";
  password.WorkAnyEdit.Control_Var.Title = "Password";
  password.WorkAnyEdit.Control_Var.Variable = "/net.pass";
  password.WorkAnyEdit.WorkAllControl.DisableVar = "/net.locked";
  webxml::WorkAnyEdit host;
  host.XMLName.Local = "hostname";
  host.Control_Var.Variable = "/net.host";
  host.Control_Var.Description = "<i>FQDN</i>";
  // The edits replace the ordinary row's controls. The password field wraps a general edit, and
  // its disable condition belongs on the bloc container, not on the input. The host field has no
  // title, and its description is expected as markup, with the <i> tags intact.
  edits.Work.Tab[0].Bloc[0].Config[0].Row[1].Control = {password, host};
  webxml::Descr panel;
  webxml::WorkVumeter zero = Meter("", "/agc.gain");
  zero.Type = "zero";
  // The nested braces fill the structures by position, so a member inserted ahead of these would
  // shift the values. The meter's type "zero" has to surface as data-start="Zero", with no
  // data-type attribute.
  panel.VuPanel.Bloc = {{"Levels", "vu1", {{{webxml::Vugroup{"Gain", "", "", "", "", {zero}, {}}}}}}};

  // The pieces are generated while this table is being built, before the loop runs. Adjacent
  // literals without a comma form one unbroken stretch of markup, so they also check order and
  // nesting. A comma starts a separate search, and nothing checks the order between separate
  // searches.
  const struct {
    std::string name;
    Piece piece;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::string error;
  } cases[] = {
      {"no tab: one empty content area with the static slot",
       CreateWork(none),
       {"<div id=\"settings\" class=\"worksettings waitlogin\">"
        "<div class=\"ws-content ws-content-no-diagram\">"
        "<div class=\"ws-header-button-bar\">"
        "<div class=\"ws-header-button-static\"></div>"
        "</div>"
        "</div>"
        "</div>"},
       {},
       ""},
      {"one tab: no ws-tab container", CreateWork(one), {"<div id=\"settings\" class=\"worksettings waitlogin\">"},
       {"ws-tab\"", "ws-tab "}, ""},
      {"one tab: empty tab header", CreateHeaderTab(one), {}, {"<"}, ""},
      {"two tabs: the first active, the others hidden",
       CreateWork(two),
       {"<div id=\"settings_process_tabs\" class=\"ws-tab active\">",
        "<div id=\"settings_loudness_tabs\" class=\"ws-tab wsserverlink-hidevar\" style=\"display: none;\" "
        "data-variable-hide=\"/loud.hide\">"},
       {},
       ""},
      {"the tab process gets the three preset-bar includes, the other tab its static slot only",
       CreateWork(two),
       {"<div data-html-include=\"presetbar_presetname\"></div>"
        "<div class=\"ws-header-button presetbar-button-onoff presetbar-button-onoffalert accessloadpreset\" "
        "data-variable=\"/preset.alert\" data-text-off=\"Off\" data-text-on=\"On\"></div>"
        "<button class=\"ws-header-button btloadsave\" data-type=\"load\" data-preset=\"factory\">Load</button>"
        "<div data-html-include=\"presetbar_presetundoredo\"></div>"
        "<div data-html-include=\"presetbar_presetsave\"></div>"
        "<div class=\"ws-header-button-static\"></div>"},
       {},
       ""},
      {"a slider: its classes, the first-control flag and the bypass merged with the bloc's",
       CreateWork(one),
       {"<div class=\"vq-slider wsserverlink-slider need-ctrl-align accesswritepreset\" data-title=\"Gain\" "
        "data-variable=\"/agc.gain\" data-bypassvar=\"|/agc.bypass\" data-min=\"-12\" data-max=\"12\" "
        "data-forcedims=\"true\"></div>",
        "<div class=\"vq-slider wsserverlink-slider need-ctrl-align accesswritepreset\" data-title=\"Drive\" "
        "data-variable=\"/agc.drive\" data-bypassvar=\"|/agc.bypass\" data-min=\"-12\" data-max=\"12\" "
        "data-forcedims=\"true\"></div>"},
       {"data-title=\"Lost\"", "/agc.lost"},
       ""},
      {"a column: its group as the first title, its id and channel on every control",
       CreateWork(one),
       {"<div class=\"ws-container-col\">"
        "<div class=\"vq-slider wsserverlink-slider need-ctrl-align accesswritepreset\" "
        "data-title=\"Bands\" data-vargroup=\"bands\" data-variable=\"/agc.low\" data-channel=\"2\" "
        "data-bypassvar=\"|/agc.bypass\" data-min=\"-12\" data-max=\"12\"></div>"
        "<div class=\"vq-slider wsserverlink-slider need-ctrl-align accesswritepreset\" "
        "data-vargroup=\"bands\" data-variable=\"/agc.high\" data-channel=\"2\" data-bypassvar=\"|/agc.bypass\" "
        "data-min=\"-12\" data-max=\"12\"></div>"
        "</div>"},
       {},
       ""},
      {"the frequency display writes data-vu-variable as in|out",
       CreateWork(one),
       {"<div class=\"layout-ws-span2 layout-ws-vspan4 layout-ws-align\">",
        "<div id=\"eq\" class=\"wsserverlink-freq accesswritepreset\" data-variable=\"/eq.bands\" "
        "data-freq-pos=\"top\" data-label-pos=\"bottom\" data-bypassvar=\"|/agc.bypass\" "
        "data-vu-variable=\"/eq.in|/eq.out\" data-allmode=\"label\"></div>"},
       {},
       ""},
      {"the full-tab history writes data-varvu as out|in",
       CreateWork(two),
       {"<div class=\"ws-scroll\">"
        "<div class=\"layout-vu-span-fulltab wsserverlink-showvar\" data-variable-show=\"/hist.show\">"
        "<div id=\"hist\" class=\"wsserverlink-history ws_fullvu\" data-variable=\"\" "
        "data-varvu=\"/hist.out|/hist.in\"></div>"},
       {"pipdialog"},
       ""},
      {"meters in a left row, the second titled one marked; no meter in an ordinary row",
       CreateWork(one),
       {"<div class=\"workvu-layout\">"
        "<div class=\"layout-span layout-vspan\">"
        "<span class=\"vq-vumeter-horz-title\">In</span>"
        "<div class=\"vq-vumeter work-vumeter-width wsserverlink-vumeter "
        "wsserverlink-vumeter-bypass\" data-single-scale=\"bottom\" data-bypassvar=\"|/agc.bypass\" "
        "data-variable=\"/agc.in\"></div>"
        "<div class=\"ws-container-ctrl-prevu\">"
        "<span class=\"vq-vumeter-horz-title\">Out</span>",
        "<div class=\"\"></div>"},
       {"/agc.meter", "Hidden"},
       ""},
      {"a bloc: bypass button under its show condition, the title button, the state div, the configuration",
       CreateWork(one),
       {"<div id=\"agc\" class=\"tabs\">"
        "<ul>"
        "<li>"
        "<button class=\"bloc-button-bypass accesswritepreset wsserverlink-showvar\" "
        "data-variable=\"/agc.bypass\" data-variable-show=\"/agc.canbypass\"></button>"
        "<span class=\"bloc-span-nobypass wsserverlink-hidevar\" data-variable-hide=\"/agc.canbypass\">"
        "</span>"
        "</li>"
        "<li><button class=\"tabs-spanbt\">AGC</button></li>"
        "<li class=\"wsserverlink-showvar wsserverlink-hidevar\" data-variable-show=\"/agc.show\"><a "
        "href=\"#agc_cfg\">Main</a></li>"
        "<div class=\"bloc-statediv\">"
        "<div class=\"bloc-statevar\" data-statevar=\"/agc.state\"></div>"
        "</div>"
        "</ul>"
        "<div id=\"agc_cfg\" style=\"display: flex;\" class=\"tabs-content wsserverlink-showvar "
        "wsserverlink-hidevar\" data-variable-show=\"/agc.show\">"},
       {},
       ""},
      {"two or more rows in a row container, the table row first, the right row last",
       CreateWork(one),
       {"<div class=\"ws-row-container\"><div class=\"ws-row ws-rowtable\">"},
       {},
       ""},
      {"a group: both classes, the show attribute, its first control flagged",
       CreateWork(one),
       {"<div class=\"ws-group wsserverlink-showvar wsserverlink-hidevar\" data-variable-show=\"/g.show\">"
        "<div class=\"button-onoff vq-button need-ctrl-align accesswritepreset\" data-title=\"On\" "
        "data-variable=\"/g.on\" data-bypassvar=\"|/agc.bypass\" data-text-off=\"Off\" data-text-on=\"On\" "
        "data-forcedims=\"true\"></div>"},
       {},
       ""},
      {"a preset table: header cells, the row's preset and its setup dialog",
       CreateWork(one),
       {"<table class=\"ws-table\" data-preset-defaultvalue=\"{}\" data-allowcopy=\"true\" data-allowmenu=\"\" "
        "data-viewonly=\"\">",
        "<th class=\"fixed-width no-title\"></th>",
        "<th class=\"wsserverlink-varvalue\" data-variable=\"/bands.show\">Gain</th>",
        "<tr data-preset=\"bands.0\">",
        "<th>Band 1</th>",
        "<div class=\"vq-slider wsserverlink-slider accesswritepreset\" data-variable=\"/bands.0.gain\" "
        "data-bypassvar=\"|/agc.bypass\" data-min=\"-12\" data-max=\"12\"></div>",
        "<div class=\"vq-vumeter work-vumeter-width wsserverlink-vumeter wsserverlink-vumeter-bypass\" "
        "data-single-scale=\"bottom\" data-bypassvar=\"|/agc.bypass\" data-variable=\"/bands.0.level\"></div>",
        "<td class=\"setupdlg\" data-setupdlg-id=\"band0_setupdlg\">",
        "<div id=\"band0_setupdlg\" class=\"setup ws-table-setupdlg\" style=\"display: none;\" "
        "data-title=\"Band 1\">"},
       {"vq-vumeter-horz-title\">Level"},
       ""},
      {"diagram: one button per bloc, its meters in a row, an empty bloc without controls",
       CreateWork(one),
       {"<div class=\"diagram\">",
        "<div class=\"button-bloc\" id=\"diagrambtagc\" data-blocid=\"agc\">",
        "<div class=\"label\" data-bypassvar=\"/agc.bypass\">AGC</div>",
        "<div class=\"vucontainer\">"
        "<div class=\"row\">"
        "<div class=\"button-container\">"
        "<div class=\"button-vuvert vq-vumeter wsserverlink-vumeter wsserverlink-vumeter-bypass\" "
        "data-novalue=\"true\" data-single-scale=\"right\" data-bypassvar=\"|/agc.bypass\" "
        "data-variable=\"/agc.gain\"></div>",
        "<div class=\"separator-v-left wsserverlink-showvar\" data-variable-show=\"/lim.show\"></div>"
        "<div class=\"wsserverlink-showvar\" data-variable-show=\"/lim.show\">"
        "<div class=\"button-bloc\" id=\"diagrambtlimiter\" data-blocid=\"limiter\">"
        "<div class=\"button-noctrl\">",
        "<div class=\"ws-content\">"},
       {},
       ""},
      {"text controls: the bloc container with its title column and label line, the input by kind",
       CreateWork(edits),
       {"<div class=\"ws-bloc wsserverlink-disablevar\" data-variable-disable=\"/net.locked\"><div class=\"ws-title "
        "ws-title-align accesswritepreset\">Password</div><div class=\"ws-line-dims\"><div class=\"vq-labels-dims "
        "vq-labels-dims-hide\"></div><input type=\"password\" class=\"wsserverlink-text dialog-input-text "
        "accesswritepreset\" data-variable=\"/net.pass\" data-bypassvar=\"|/agc.bypass\"></div></div>",
        "<div class=\"ws-description\"><i>FQDN</i></div>",
        "<input type=\"text\" class=\"wsserverlink-text dialog-input-text setup_ip_hostname accesswritepreset\" "
        "data-variable=\"/net.host\""},
       {},
       ""},
      {"a panel meter of type zero", CreateVuPanel(panel), {"data-start=\"Zero\""}, {"data-type"}, ""},
      {"a file control of another type", CreateWork(bad_file), {}, {}, "File Unknown type in setup"},
  };
  for (const auto& c : cases) {
    // The error is compared first because an empty piece satisfies the absent texts by itself. For
    // the rows that expect success, the empty error string is what shows that generation got
    // through.
    EXPECT_EQ(c.piece.error, c.error) << c.name;
    const std::string flat = Flat(c.piece.text);
    for (const std::string& text : c.present)
      EXPECT_NE(flat.find(text), std::string::npos) << c.name << ": " << text << "\n" << c.piece.text;
    for (const std::string& text : c.absent)
      EXPECT_EQ(flat.find(text), std::string::npos) << c.name << ": " << text << "\n" << c.piece.text;
  }
  // A search for presence cannot reveal a duplicate, so the include is counted over two tabs: one
  // from "process", none from "loudness".
  EXPECT_EQ(Count(CreateWork(two).text, "presetbar_presetname"), 1u);
  // On failure the text is empty as well, so a caller never receives markup that stops at the
  // faulty control.
  EXPECT_EQ(CreateWork(bad_file).text, "");
}

// The piece executed as a request-level template for a caller.
std::string Executed(const Piece& piece, bool view_preset) {
  // The checks in this function are EXPECT and not ASSERT because GoogleTest's fatal assertions
  // need a function returning void. After a failure it still returns whatever was expanded.
  HtmlTemplateSet request;
  EXPECT_EQ(ParseGeneratedPage(request, "work.html", piece.text), "");
  ctemplate::TemplateDictionary data("request");
  // The user name is a probe: generated texts should not contain it, so "bob" in the result means
  // that a marker inside a title was expanded.
  data.SetValue("USERNAME", "bob");
  data.SetValue("CSRF_FIELD", "<input type=\"hidden\" name=\"csrf\" value=\"t0k\">");
  // ctemplate leaves a section out unless it is shown, so skipping this call stands for a caller
  // without the right to view presets.
  if (view_preset) data.ShowSection("ACCESS_VIEWPRESET");
  std::string out;
  EXPECT_EQ(request.Expand("work.html", data, out), "");
  return Flat(out);
}

webxml::Descr SetupDialog() {
  webxml::WorkItem item;
  item.Title = "Certificates";
  // The console uses the meter type, and the element name "debugconsole" makes it a
  // wsserverlink-varconsole div instead of a meter.
  webxml::WorkMeter console;
  console.XMLName.Local = "debugconsole";
  console.Control_Var.Variable = "/net.log";
  item.Control = {Upload(), console};
  webxml::WorkSetup setup;
  setup.XMLName.Local = "setup";
  setup.Id = "net";
  setup.Title = "Network";
  setup.Item = {item};
  webxml::Descr descr;
  descr.Work.Tab = {ProcessTab()};
  // The setup becomes the sole control of the ordinary row. Its id "net" yields "net_setupdlg",
  // used both by the button that opens the dialog and by the dialog div.
  descr.Work.Tab[0].Bloc[0].Config[0].Row[1].Control = {setup};
  return descr;
}

TEST(WebHtmlWork, SetupDialogsShowToCallersWhoViewPresets) {
  const Piece piece = CreateWork(SetupDialog());
  ASSERT_EQ(piece.error, "");
  // This stretch is common to both callers and ends just after the opening tag of the dialog div.
  // What follows it is therefore the dialog's content, and appending text to it tests exactly
  // that.
  const std::string button =
      "<div class=\"ws-bloc\"><div class=\"ws-title ws-title-align accesswritepreset\">Network</div>"
      "<div class=\"ws-line-dims\"><div class=\"vq-labels-dims vq-labels-dims-hide\"></div>"
      "<button class=\"btsetupdlg accesswritepreset\" data-setupdlg-id=\"net_setupdlg\">Network</button>"
      "<div id=\"net_setupdlg\" class=\"settings-setupdlg\" style=\"display: none;\" data-title=\"Network\">";
  const std::string viewer = Executed(piece, true);
  EXPECT_NE(viewer.find(button + "<div class=\"accordion\"><h3>Certificates</h3><div class=\"accordion-div\">"
                                 "<div class=\"line\"><div class=\"title\">Certificate</div><div class=\"ctrl\">"
                                 "<form method=\"post\" enctype=\"multipart/form-data\" class=\"upload-file\" "
                                 "data-variable=\"/net.cert\"><input type=\"file\" name=\"file\" "
                                 "style=\"display: none;\" accept=\".pem\"><div class=\"div-bt\">Upload</div>"
                                 "<input type=\"hidden\" name=\"csrf\" value=\"t0k\"></form></div></div>"
                                 "<div class=\"wsserverlink-varconsole\" data-variable=\"/net.log\"></div>"),
            std::string::npos)
      << viewer;
  const std::string visitor = Executed(piece, false);
  // The closing tag straight after the opening one proves that the dialog is there but empty. The
  // button stays visible to this caller; just the items behind it are withheld.
  EXPECT_NE(visitor.find(button + "</div>"), std::string::npos) << visitor;
  EXPECT_EQ(visitor.find("Certificates"), std::string::npos);
  // The form field arrives through a template value, so its absence shows that the upload form was
  // left out together with its token.
  EXPECT_EQ(visitor.find("csrf"), std::string::npos);
}

// Each control puts its text in a different place: a title in an attribute, a description as
// markup, a title holding a template marker, and a title as element text. The rule differs by
// place, so the descriptions keep their tags while the titles are escaped.
TEST(WebHtmlWork, TextsAreEscapedForTheirPlace) {
  webxml::Descr descr;
  descr.Work.Tab = {ProcessTab()};
  webxml::WorkSlider markup = Slider("<b>x</b>", "/a.x");
  markup.Control_Var.Description = "<b>in dB</b>";
  // Unescaped, the quote would end data-title early and turn the rest into an attribute of its
  // own. Escaped, it becomes &quot; and the whole text remains the title.
  webxml::WorkSlider quote = Slider("x\" onmouseover=\"alert(1)", "/a.y");
  // Replacing the first brace is enough: "{{USERNAME}}" becomes "&#123;{USERNAME}}", which the
  // template engine no longer reads as a marker, while a browser still displays the original text.
  webxml::WorkSlider marker = Slider("{{USERNAME}}", "/a.z");
  webxml::WorkAnyEdit edit;
  edit.XMLName.Local = "edit";
  edit.Control_Var.Title = "{{USERNAME}} <i>";
  edit.Control_Var.Variable = "/a.e";
  descr.Work.Tab[0].Bloc[0].Config[0].Row[1].Control = {markup, quote, marker, edit};
  const Piece piece = CreateWork(descr);
  ASSERT_EQ(piece.error, "");
  // The piece has to be expanded before it is checked, because a marker does nothing until the
  // template runs. Looking at the generated text alone would not show whether the title is
  // replaced by the user name.
  const std::string page = Executed(piece, true);
  const char* present[] = {
      "data-title=\"&lt;b&gt;x&lt;/b&gt;\" data-variable=\"/a.x\"",
      "<div class=\"description\" data-title=\"&lt;b&gt;x&lt;/b&gt;\"><b>in dB</b></div>",
      "data-title=\"x&quot; onmouseover=&quot;alert(1)\" data-variable=\"/a.y\"",
      "data-title=\"&#123;{USERNAME}}\" data-variable=\"/a.z\"",
      "<div class=\"ws-title ws-title-align accesswritepreset\">&#123;{USERNAME}} &lt;i&gt;</div>",
  };
  for (const char* text : present) EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
  // The two absence checks cover the whole page, including places not listed above, such as a
  // title repeated in a description.
  EXPECT_EQ(page.find("bob"), std::string::npos) << page;
  EXPECT_EQ(page.find("onmouseover=\"alert"), std::string::npos) << page;
}

}  // namespace
}  // namespace brelvox::web::webhtml
