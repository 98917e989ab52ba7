/*
 * Builds small web descriptions by hand, turns them into page pieces and checks the markup that
 * comes out. A Create function gives a Piece with a text and an error; the text is itself a
 * template, parsed and expanded a second time for a caller who may or may not view presets. Values
 * from a description therefore pass two stages, and several tests make sure that they cannot turn
 * into markers in the second. Some tests compare complete output, others look for fragments in the
 * piece or in the expanded page. The tests share helpers and fixtures but no state.
 */
#include <gtest/gtest.h>

#include "web/server/html_templates.h"
#include "web/server/template_engine.h"
#include "web/ui/webhtml/generation.h"
#include "web/ui/webhtml/pieces.h"

namespace brelvox::web::webhtml {
namespace {

// Makes an icon state control. Empty conditions stand for none, and the builder then writes the
// control without a wrapper. The element name is set by hand because the fixture is not read from
// XML.
webxml::WorkIconState Icon(std::string variable, std::string show = "", std::string hide = "") {
  webxml::WorkIconState icon;
  icon.XMLName.Local = "iconstate";
  icon.Control_Var.Variable = std::move(variable);
  icon.Template = "icons/state";
  icon.WorkAllControl.ShowVar = std::move(show);
  icon.WorkAllControl.HideVar = std::move(hide);
  return icon;
}

// Makes a text meter with a fixed precision and type, which appear in the expected markup as
// data-value-precision="1" and data-type="db".
webxml::WorkMeter MeterText(std::string title, std::string variable) {
  webxml::WorkMeter meter;
  meter.XMLName.Local = "metertext";
  meter.Control_Var.Title = std::move(title);
  meter.Control_Var.Variable = std::move(variable);
  meter.Control_Var.Precision = "1";
  meter.Type = "db";
  return meter;
}

// Makes a tab; a condition that is not empty ends up in the data-variable-show attribute of its
// header button.
webxml::WorkTab Tab(std::string id, std::string title, std::string show = "") {
  webxml::WorkTab tab;
  tab.Id = std::move(id);
  tab.Title = std::move(title);
  tab.ShowVar = std::move(show);
  return tab;
}

// The piece as the page gets it: parsed as a request-level template and
// executed for a caller with or without the right to view presets; the
// lines the request-level markers stood on are left out.
std::string Executed(const Piece& piece, bool view_preset) {
  HtmlTemplateSet request;
  // Not a fatal assertion: those need a function that returns void, and this one returns the page.
  EXPECT_EQ(ParseGeneratedPage(request, "piece.html", piece.text), "");
  ctemplate::TemplateDictionary data("request");
  // A marker that slipped through from a description would show up as "bob" in the page.
  data.SetValue("USERNAME", "bob");
  if (view_preset) data.ShowSection("ACCESS_VIEWPRESET");
  std::string out;
  EXPECT_EQ(request.Expand("piece.html", data, out), "");
  std::string lines;
  // Takes the output line by line. The last line may lack its line feed; its end is then the end
  // of the text, and the next start lies beyond it, which stops the loop.
  for (size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    // Empty lines are dropped and kept ones end in a line feed, so "a", an empty line and "b" come
    // out as two lines. A line of spaces counts as text and stays.
    if (end > at) lines += out.substr(at, end - at) + "\n";
  }
  return lines;
}

// Compares the complete output of four builders, including the cases in which they write nothing.
TEST(WebHtmlPieces, SmallPiecesOnFixtures) {
  webxml::Descr none;
  webxml::Descr one_tab;
  one_tab.Work.Tab = {Tab("process", "Process")};
  webxml::Descr two_tabs;
  // The title contains markup on purpose: it must come out escaped, as text. The condition belongs
  // to the second tab only.
  two_tabs.Work.Tab = {Tab("process", "Process"), Tab("monitor", "<b>Monitor</b>", "/show.monitor")};
  webxml::Descr icons;
  webxml::WorkSlider slider;
  slider.XMLName.Local = "slider";
  // The second icon has both conditions, yet the channel bar writes only the show variable. The
  // slider is a kind that this bar does not write at all.
  icons.ChannelBar.Control = {Icon("/ch.state"), Icon("/ch2.state", "/ch2.on", "/ch2.off"), slider};
  webxml::Descr status;
  // Sets every optional part of a status bar meter used here, so the expected text shows where
  // each goes: the error variable on the inner element, the conditions on the outer one.
  webxml::WorkMeter cpu = MeterText("CPU", "/sys.cpu");
  cpu.VarError = "/sys.cpu_error";
  cpu.TextMin = "low";
  cpu.WorkAllControl.ShowVar = "/sys.show";
  cpu.WorkAllControl.HideVar = "/sys.hide";
  // A kind without markup of its own in the status bar: it still takes up an item, which keeps its
  // condition.
  webxml::WorkSpacer spacer;
  spacer.XMLName.Local = "spacer";
  spacer.WorkAllControl.HideVar = "/sys.spacer_hide";
  status.StatusBar.Control = {cpu, spacer};
  webxml::Descr table;
  webxml::VuTableItem item;
  item.Title = "Input";
  item.ShowVar = "/in.show";
  item.VarError = "/in.error";
  // The slider stands between the two meters to show that it is skipped without leaving an empty
  // cell.
  item.Control = {MeterText("L", "/in.l"), slider, MeterText("R", "/in.r")};
  table.VuTable.VuTableItem = {item};

  // The pieces are built while the table is initialised, so the fixtures above must be complete by
  // this point.
  const struct {
    std::string name;
    Piece piece;
    std::string expected;
  } cases[] = {
      {"one tab: no tab header", CreateHeaderTab(one_tab), ""},
      {"two tabs: the first active, the second with its condition", CreateHeaderTab(two_tabs),
       "<div class=\"ws-tab-header\">\n"
       "  <button class=\"ws-tab-header-button active\" data-settings=\"process\">Process</button>\n"
       "  <button class=\"ws-tab-header-button wsserverlink-showvar\" data-settings=\"monitor\" "
       "data-variable-show=\"/show.monitor\">&lt;b&gt;Monitor&lt;/b&gt;</button>\n"
       "</div>\n"},
      {"no channel bar control: nothing", CreateChannelBar(none), ""},
      {"icon states, wrapped when they have a condition; other kinds nothing", CreateChannelBar(icons),
       "<div class=\"vq-iconstate wsserverlink-iconstate\" data-variable=\"/ch.state\" "
       "data-template=\"icons/state\"></div>\n"
       "<div style=\"display: inline-block;\" class=\"wsserverlink-showvar\" data-variable-show=\"/ch2.on\">\n"
       "  <div class=\"vq-iconstate wsserverlink-iconstate\" data-variable=\"/ch2.state\" "
       "data-template=\"icons/state\"></div>\n"
       "</div>\n"},
      {"status bar: both attributes with the show class; other kinds an empty item", CreateStatusBar(status),
       "<div class=\"item wsserverlink-showvar\" data-variable-show=\"/sys.show\" data-variable-hide=\"/sys.hide\">\n"
       "  <div class=\"sysinfo\" data-variable-error=\"/sys.cpu_error\">\n"
       "    CPU:\n"
       "    <div class=\"wsserverlink-vumetertext vumetertext\" data-variable=\"/sys.cpu\" data-value-precision=\"1\" "
       "data-type=\"db\" data-text-min=\"low\">...</div>\n"
       "  </div>\n"
       "</div>\n"
       "<div class=\"item wsserverlink-hidevar\" data-variable-hide=\"/sys.spacer_hide\"></div>\n"},
      {"no table items: no table", CreateVuTable(none), ""},
      {"meter table: one cell per meter text", CreateVuTable(table),
       "<table>\n"
       "  <tr class=\"wsserverlink-showvar\" data-variable-show=\"/in.show\" data-variable-error=\"/in.error\">\n"
       "    <td>Input</td>\n"
       "    <td>\n"
       "      <div class=\"wsserverlink-vumetertext vustatus-vumetertext\" data-variable=\"/in.l\" "
       "data-value-precision=\"1\" data-type=\"db\">...</div>\n"
       "    </td>\n"
       "    <td>\n"
       "      <div class=\"wsserverlink-vumetertext vustatus-vumetertext\" data-variable=\"/in.r\" "
       "data-value-precision=\"1\" data-type=\"db\">...</div>\n"
       "    </td>\n"
       "  </tr>\n"
       "</table>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.piece.error, "") << c.name;
    EXPECT_EQ(c.piece.text, c.expected) << c.name;
    // None of them holds request-level markers: executed, it stays the same.
    if (c.piece.error.empty()) {
      // Expanding without the right is enough here: a marker of any kind would change the text.
      // The comparison also shows that these pieces have no empty lines, since Executed drops
      // them.
      EXPECT_EQ(Executed(c.piece, false), c.expected) << c.name;
    }
  }
}

// Covers the two kinds of title, a fixed one and one that follows a variable, and the section that
// hides the links from other callers.
TEST(WebHtmlPieces, SetupHeaderShowsToCallersWhoViewPresets) {
  webxml::Descr descr;
  webxml::WorkItem plain;
  plain.Id = "network";
  // Tries both stages at once: the tags must be escaped as markup, and the braces must not be
  // expanded to the user's name.
  plain.Title = "{{USERNAME}} <i>net</i>";
  plain.HideVar = "/net.hide";
  webxml::WorkItem dynamic;
  dynamic.Id = "gate";
  dynamic.Title = "Gate %s";
  // With a title variable the title serves as the format: it moves to data-format, and the link
  // shows a placeholder text in its place.
  dynamic.TitleVar = "/gate.name";
  descr.Setup.Item = {plain, dynamic};
  const Piece piece = CreateSetupHeader(descr);
  ASSERT_EQ(piece.error, "");
  EXPECT_EQ(Executed(piece, false), "");
  const std::string page = Executed(piece, true);
  // The first brace comes out as an entity, which a browser shows as a brace but the second parse
  // does not take for a marker. The item without a condition keeps an empty class attribute.
  EXPECT_EQ(page,
            "<li class=\"wsserverlink-hidevar\" data-variable-hide=\"/net.hide\"><a href=\"#network\">"
            "&#123;{USERNAME}} &lt;i&gt;net&lt;/i&gt;</a></li>\n"
            "<li class=\"\"><a href=\"#gate\" class=\"wsserverlink-html tabscontainer_item\" "
            "data-variable=\"/gate.name\" data-format=\"Gate %s\">Dynamic title...</a></li>\n");
}

// The formatter drops tabs and line feeds: braces they separate in a value
// inserted as markup (a description) meet only then, and must still reach
// the page as text, not as request-level markers.
TEST(WebHtmlPieces, BracesSplitByLineBreaksStayText) {
  // Each value tests a different outcome. If the first turned into a marker, the user's name would
  // appear in the page; if the second did, it would close a section from within and upset the
  // parse.
  for (const std::string& description :
       {std::string("<p>{\n{USERNAME}}</p>"), std::string("<p>{\t\n{/ACCESS_VIEWPRESET}}</p>")}) {
    webxml::WorkSlider gain;
    gain.XMLName.Local = "slider";
    gain.Control_Var.Title = "Gain";
    // The description is the field to test because it is inserted as markup, whereas a title is
    // escaped.
    gain.Control_Var.Description = description;
    gain.Control_Var.Variable = "/net.gain";
    webxml::WorkItem address;
    address.Id = "address";
    address.Title = "Address";
    address.Control = {gain};
    // The control sits in a nested item because a top-level item's own controls are not written.
    webxml::WorkItem network;
    network.Id = "network";
    network.Title = "Network";
    network.Item = {address};
    webxml::Descr descr;
    descr.Setup.Item = {network};
    const Piece piece = CreateSetup(descr);
    ASSERT_EQ(piece.error, "");
    HtmlTemplateSet request;
    // Parsed here once more, although Executed does it too, so that a refusal stops the test and
    // prints the piece.
    ASSERT_EQ(ParseGeneratedPage(request, "piece.html", piece.text), "") << piece.text;
    const std::string page = Executed(piece, true);
    EXPECT_EQ(page.find("bob"), std::string::npos) << page;
    // The line break is gone and the braces now touch, but the first one is an entity.
    EXPECT_NE(page.find("<p>&#123;{"), std::string::npos) << page;
  }
}

// One setup panel with two nested items that between them hold the control kinds tested below.
// SetupRefusals reaches into it by position, so the order of items and controls must stay: the
// upload is the second control of the first nested item, the switch the first control of the
// second.
webxml::Descr SetupFixture() {
  webxml::WorkSlider gain;
  gain.XMLName.Local = "slider";
  // Title and description both contain tags because they are treated differently: the title is
  // escaped, the description goes in as markup.
  gain.Control_Var.Title = "<b>Gain</b>";
  gain.Control_Var.Description = "<b>in dB</b>";
  gain.Control_Var.Variable = "/net.gain";
  gain.Control_Var.Min = "-12";
  gain.Control_Var.Max = "12";
  // Appears as "/net.bypass|": the control's own variable stands before the bar, and the place
  // after it stays empty here.
  gain.WorkAllControl.Bypassvar = "/net.bypass";
  webxml::WorkFile upload;
  upload.XMLName.Local = "file";
  upload.Control_Var.Title = "Certificate";
  upload.Control_Var.Variable = "/net.cert";
  // The type the setup builder accepts for a file control; SetupRefusals changes it to another
  // one.
  upload.Type = "upload";
  upload.FileExt = ".pem";
  webxml::WorkOnOff dhcp;
  dhcp.XMLName.Local = "onoff";
  dhcp.Control_Var.Title = "DHCP";
  dhcp.Control_Var.Variable = "/net.dhcp";
  // The first item supplies the text for off and the second the text for on, so the builder needs
  // both.
  dhcp.Items = {{"Off", "Off", ""}, {"On", "On", ""}};
  webxml::WorkMeter console;
  console.XMLName.Local = "debugconsole";
  console.Control_Var.Variable = "/net.log";
  webxml::WorkSpacer spacer;
  spacer.XMLName.Local = "spacer";
  webxml::WorkEditAdvertise advert;
  advert.XMLName.Local = "editadvertise";
  advert.Control_Var.Title = "Advert";
  advert.Control_Var.Variable = "/net.ps";
  // The three advertise fields become attributes of the text input. The hostname control further
  // down has none of them and must come out without these attributes.
  advert.Advertise = "/net.rt";
  advert.Field = "title";
  advert.Select = "advertisement";
  webxml::WorkAnyEdit host;
  host.XMLName.Local = "hostname";
  host.Control_Var.Variable = "/net.host";

  webxml::WorkItem address;
  address.Id = "address";
  address.Title = "Address";
  // Validation changes three things in this item's output: the accordion class, the Apply button,
  // and data-localvar on its slider.
  address.Validate = "true";
  address.Control = {gain, upload};
  webxml::WorkItem service;
  service.Id = "service";
  // The heading follows the same rule as a link in the setup header: with a title variable, this
  // text becomes the format.
  service.Title = "Service %s";
  service.TitleVar = "/net.service";
  service.HideVar = "/net.hide_service";
  service.Control = {dhcp, console, spacer, advert, host};
  webxml::WorkItem network;
  network.Id = "network";
  network.Title = "Network";
  network.ShowVar = "/net.show";
  network.Control = {dhcp};  // a top-level item's own controls are not written
  network.Item = {address, service};
  webxml::Descr descr;
  descr.Setup.Item = {network};
  return descr;
}

// Reads the expanded page in detail, mostly by fragments, since a full comparison would break with
// every change of the surrounding layout.
TEST(WebHtmlPieces, SetupPanelsForCallersWhoViewPresets) {
  const Piece piece = CreateSetup(SetupFixture());
  ASSERT_EQ(piece.error, "");
  // The complete piece lies inside the section, so a caller without the right gets nothing.
  EXPECT_EQ(Executed(piece, false), "");

  HtmlTemplateSet request;
  ASSERT_EQ(ParseGeneratedPage(request, "setup.html", piece.text), "");
  ctemplate::TemplateDictionary data("request");
  data.ShowSection("ACCESS_VIEWPRESET");
  // The page is expanded directly and not through Executed, which does not set this value. The
  // field must reach the upload form as markup, not escaped.
  data.SetValue("CSRF_FIELD", "<input type=\"hidden\" name=\"csrf\" value=\"t0k\">");
  std::string page;
  ASSERT_EQ(request.Expand("setup.html", data, page), "");
  // Looked up one by one, so the order in the page is not tested. Compare the slider of the
  // validated item, which has data-localvar="true", with the switch of the other item, which has
  // not. The spacer gives an empty line control.
  const char* present[] = {
      "<div id=\"network\" class=\"tabscontainer wsserverlink-showvar\" data-variable-show=\"/net.show\">",
      "<div class=\"accordion\" id=\"network_accordion\">",
      "<h3 id=\"address\" class=\"\">Address</h3>",
      "<div class=\"accordion-div setupdlg-validate\">",
      "<div class=\"description\" data-title=\"&lt;b&gt;Gain&lt;/b&gt;\"><b>in dB</b></div>",
      "<div class=\"vq-slider wsserverlink-slider need-ctrl-align accesswritepreset\" "
      "data-title=\"&lt;b&gt;Gain&lt;/b&gt;\" data-variable=\"/net.gain\" data-bypassvar=\"/net.bypass|\" "
      "data-min=\"-12\" data-max=\"12\" data-localvar=\"true\"></div>",
      "<form method=\"post\" enctype=\"multipart/form-data\" class=\"upload-file\" data-variable=\"/net.cert\">\n"
      "                <input type=\"file\" name=\"file\" style=\"display: none;\" accept=\".pem\">\n"
      "                <div class=\"div-bt\">Upload</div>\n"
      "                <input type=\"hidden\" name=\"csrf\" value=\"t0k\">\n"
      "              </form>",
      "<button class=\"setupdlg-validate-bt\">Apply</button>",
      "<h3 id=\"service\" class=\"wsserverlink-hidevar\" data-variable-hide=\"/net.hide_service\"><span "
      "class=\"wsserverlink-html\" data-variable=\"/net.service\" data-format=\"Service %s\">Dynamic title..."
      "</span></h3>",
      "<div class=\"accordion-div\">",
      "<div class=\"button-onoff vq-button need-ctrl-align accesswritepreset\" data-title=\"DHCP\" "
      "data-variable=\"/net.dhcp\" data-text-off=\"Off\" data-text-on=\"On\"></div>",
      "<div class=\"wsserverlink-varconsole\" data-variable=\"/net.log\"></div>",
      "<div class=\"ctrl\"></div>",
      "<input type=\"text\" class=\"wsserverlink-text dialog-input-text accesswritepreset\" data-variable=\"/net.ps\" "
      "data-advertise=\"/net.rt\" data-advertise-field=\"title\" data-advertise-select=\"advertisement\">",
  };
  for (const char* text : present) EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
  // The top-level item's own on/off, the nested one's only: one switch.
  size_t switches = 0;
  for (size_t at = 0; (at = page.find("button-onoff", at)) != std::string::npos; ++at) ++switches;
  EXPECT_EQ(switches, 1u);
  // Searches from the service heading on: the item without validation must not get an Apply
  // button.
  EXPECT_EQ(page.find("Apply", page.find("id=\"service\"")), std::string::npos);
  // Only the advertised edit names an advertise variable.
  EXPECT_EQ(page.find("data-advertise", page.find("data-variable=\"/net.host\"")), std::string::npos);
  // The first place where the name starts must also be the last place where the plain attribute
  // does. The longer names, with field and select, follow it and do not match the text with the
  // equals sign.
  EXPECT_EQ(page.find("data-advertise"), page.rfind("data-advertise=\""));
}

// Changes one value in a copy of the fixture for each case, so the refusal can only come from that
// value.
TEST(WebHtmlPieces, SetupRefusals) {
  webxml::Descr other_file = SetupFixture();
  // The position must hold a file control: std::get throws when the variant holds another type.
  std::get<webxml::WorkFile>(other_file.Setup.Item[0].Item[0].Control[1]).Type = "stream";
  webxml::Descr short_switch = SetupFixture();
  // Leaves the switch with "Off" alone, so the builder finds no text for the on state.
  std::get<webxml::WorkOnOff>(short_switch.Setup.Item[0].Item[1].Control[0]).Items.resize(1);
  const struct {
    std::string name;
    Piece piece;
    std::string error;
  } cases[] = {
      {"a file control of another type", CreateSetup(other_file), "File Unknown type in setup"},
      {"an on/off control without its second item", CreateSetup(short_switch),
       "index out of range: on/off control  has no second item"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.piece.error, c.error) << c.name;
    // A refused piece has no text at all, not even the controls that come before the faulty one.
    EXPECT_EQ(c.piece.text, "") << c.name;
  }
}

// Makes the frequency display that the panel and the strip tests share. Both expect its two
// variables joined with the input first, as "/eq.in|/eq.out".
webxml::WorkFreq Freq() {
  webxml::WorkFreq freq;
  freq.XMLName.Local = "freq";
  freq.Control_Var.Id = "bands";
  freq.Control_Var.Variable = "/eq.bands";
  freq.VarIn = "/eq.in";
  freq.VarOut = "/eq.out";
  return freq;
}

// Makes a history display without a variable of its own, so data-variable comes out empty. Here
// the output comes first, as "/hist.out|/hist.in", the opposite of the frequency display.
webxml::WorkHistory History() {
  webxml::WorkHistory history;
  history.XMLName.Local = "history";
  history.Control_Var.Id = "hist";
  history.Control_Var.Title = "Loudness";
  history.VarIn = "/hist.in";
  history.VarOut = "/hist.out";
  return history;
}

// Puts one control of several kinds in a single group to show what the panel writes for each and
// which kind it leaves out.
TEST(WebHtmlPieces, MeterPanel) {
  webxml::WorkVumeter zero;
  zero.XMLName.Local = "vumeter";
  zero.Control_Var.Variable = "/agc.gain";
  // This type is not passed on: it becomes data-start="Zero", and data-type is absent.
  zero.Type = "zero";
  // Starts as a copy, so what is not overwritten here stays the same as in the first meter.
  webxml::WorkVumeter level = zero;
  level.XMLName.Local = "var";
  level.Control_Var.Variable = "/out.level";
  level.Type = "dbl";
  webxml::WorkFreq freq = Freq();
  // A width selects the layout class, here layout-vu-span-large. The history below has none and
  // falls back to layout-vu-span1.
  freq.Width = "large";
  webxml::WorkHistory history = History();
  // The values are assigned by position. The expected markup shows their places: identifier,
  // minimum, maximum, then after a gap the minor and major steps, and the unit last. The empty
  // ones give no attribute.
  history.Scale = {{"lufs", "-40", "0", "", "1", "10", "", "LUFS"}};
  webxml::WorkLed led;
  led.XMLName.Local = "led";
  led.Control_Var.Variable = "/clip";
  webxml::Vugroup group;
  group.Title = "Output";
  group.ShowVar = "/out.show";
  // The group's bypass variable reaches its displays after the bar, as "|/out.bypass", since they
  // have no own variable to put before it.
  group.BypassVar = "/out.bypass";
  webxml::WorkMpxPower mpx;
  mpx.XMLName.Local = "mpxpower";
  mpx.Control_Var.Id = "mpx";
  mpx.Control_Var.Variable = "/mpx.power";
  mpx.FreqAbsLimit = "75";
  mpx.VarPwr = "/mpx.pwr";
  // The led goes in as a kind that the panel does not write; a check below looks for its absence.
  group.VU = {zero, level, freq, history, mpx, led};
  webxml::Descr descr;
  descr.VuPanel.Bloc = {{"Levels", "vu1", {{{group}}}}};

  const Piece piece = CreateVuPanel(descr);
  ASSERT_EQ(piece.error, "");
  // Searched in the piece itself, before any expansion. The identifiers belong together: the
  // block's "vu1" gives "vu1_config", which the link and the element it opens share.
  const char* present[] = {
      "<div class=\"tabs\" id=\"vu1\">",
      "<li class=\"tabs-hidden-li\"><a href=\"#vu1_config\">Levels</a></li>",
      "<div id=\"vu1_config\">",
      "<div class=\"vumeter-align-container-text vumeter-borderv wsserverlink-showvar\" "
      "data-variable-show=\"/out.show\">",
      "<span class=\"vumeter-grouptitle\">Output</span>",
      "<div class=\"vq-vumeter wsserverlink-vumeter vumeter-align-height-vupanel\" data-orientation=\"vertical\" "
      "data-variable=\"/agc.gain\" data-start=\"Zero\"></div>",
      "data-variable=\"/out.level\" data-type=\"dbl\"></div>",
      "<div class=\"vupanel-display layout-vu-span-large\">",
      "<div id=\"bands\" class=\"wsserverlink-freq freq-displayonly\" data-variable=\"/eq.bands\" "
      "data-freq-pos=\"top\" "
      "data-label-pos=\"bottom\" data-bypassvar=\"|/out.bypass\" data-vu-variable=\"/eq.in|/eq.out\"></div>",
      "<div class=\"vupanel-display layout-vu-span1\">",
      "<div id=\"hist\" class=\"wsserverlink-history\" data-variable=\"\" data-varvu=\"/hist.out|/hist.in\">",
      "<div class=\"scale\" id=\"lufs\" data-min=\"-40\" data-max=\"0\" data-value-stepminor=\"1\" "
      "data-value-stepmajor=\"10\" data-unit=\"LUFS\"></div>",
  };
  for (const char* text : present) EXPECT_NE(piece.text.find(text), std::string::npos) << text << "\n" << piece.text;
  // Completes the check on the first meter: its type must not appear as an attribute besides the
  // start value.
  EXPECT_EQ(piece.text.find("data-type=\"zero\""), std::string::npos);
  EXPECT_EQ(piece.text.find("wsserverlink-led"), std::string::npos);
  EXPECT_NE(piece.text.find("<div id=\"mpx\" class=\"wsserverlink-mpxpower\" data-variable=\"/mpx.power\" "
                            "data-abslimit=\"75\" data-bypassvar=\"|/out.bypass\" data-varpwr=\"/mpx.pwr\"></div>"),
            std::string::npos)
      << piece.text;
  // The panel has no pop-up dialogs; the strip below writes them for the same kind of history.
  EXPECT_EQ(piece.text.find("pipdialog"), std::string::npos);
}

// Uses two groups, because a plain list of meters and a group with sub-groups are written
// differently.
TEST(WebHtmlPieces, MeterStrip) {
  webxml::WorkVumeter stereo;
  stereo.XMLName.Local = "vumeter";
  stereo.Control_Var.Variable = "/in.level";
  stereo.Type = "dbl";
  webxml::WorkVumeter gain = stereo;
  gain.XMLName.Local = "var";
  gain.Control_Var.Variable = "/agc.gain";
  // Without a type the meter gets data-single-scale="right"; the "dbl" one it was copied from does
  // not.
  gain.Type = "";
  // The show variable goes on a wrapper around the meter, whereas the enable variable is an
  // attribute of the meter itself.
  gain.WorkAllControl.ShowVar = "/agc.on";
  gain.WorkAllControl.EnableVar = "/agc.enabled";
  webxml::Vugroup plain;
  plain.Title = "Input";
  plain.BypassVar = "/in.bypass";
  plain.VU = {stereo, gain};

  const webxml::WorkHistory history = History();
  const webxml::WorkFreq freq = Freq();
  webxml::Vusubgroup loudness;
  loudness.Title = "Loudness";
  webxml::WorkSpectrum spectrum;
  spectrum.XMLName.Local = "spectrum";
  spectrum.Control_Var.Id = "spec";
  spectrum.Control_Var.Variable = "/fft.out";
  spectrum.Control_Var.Title = "Spectrum";
  // Sets the logarithmic scale and a lower limit but no upper one; the expected element has an
  // attribute for the first two only.
  spectrum.FreqLog = true;
  spectrum.FreqMin = "20";
  spectrum.Width = "medium";
  loudness.VU = {history, spectrum};
  webxml::Vusubgroup bands;
  bands.Title = "Bands";
  // A choice offered in the sub-group. Its second entry has a condition, which becomes an
  // attribute of that option, and the last value becomes data-mode.
  bands.Select = webxml::GroupSelect{"/eq.view", {{"0", "Five", ""}, {"1", "Three", "/eq.three"}}, "list"};
  // No width is set, and in the strip this display then takes layout-vu-span2, while the history
  // takes layout-vu-span1.
  bands.VU = {freq};
  webxml::Vugroup grouped;
  // With a title variable and no title, the heading is left empty and bound to the variable.
  grouped.TitleVar = "/out.name";
  grouped.VU = {stereo};  // not written: the group has sub-groups
  grouped.Vusubgroup = {loudness, bands};
  webxml::Descr descr;
  descr.Vumeters.Vugroup = {plain, grouped};

  const Piece piece = CreateVU(descr);
  ASSERT_EQ(piece.error, "");
  const std::string& text = piece.text;
  // Displays with a pop-up are written twice, and the second copy needs identifiers of its own:
  // "hist" gives "histdlg" for the dialog and "hist_dlgctrl" for the display inside it.
  const char* present[] = {
      "<span class=\"vumeter-grouptitle wsserverlink-vumeter-group-titlebypass\" "
      "data-bypassvar=\"/in.bypass\">Input</span>",
      "<div class=\"vumeter-subgroup-notitle\">",
      // The first meter of the list gets the margin; a "dbl" one no single scale.
      "<div class=\"vq-vumeter vumeter-align-container vumeter-align-height wsserverlink-vumeter "
      "wsserverlink-vumeter-bypass\" data-orientation=\"vertical\" style=\"margin-left: 5px;\" "
      "data-bypassvar=\"|/in.bypass\" data-variable=\"/in.level\" data-type=\"dbl\"></div>",
      "<div class=\"wsserverlink-showvar\" data-variable-show=\"/agc.on\">",
      "data-orientation=\"vertical\" data-single-scale=\"right\" data-bypassvar=\"|/in.bypass\" "
      "data-variable=\"/agc.gain\" data-variable-enable=\"/agc.enabled\"></div>",
      "<span class=\"vumeter-grouptitle wsserverlink-vumeter-group-titlebypass wsserverlink-varvalue\" "
      "data-variable=\"/out.name\"></span>",
      "<span class=\"vumeter-subgrouptitle\">Loudness</span>",
      "<div class=\"pipcontrol layout-vu-span1\">",
      "<div id=\"hist\" class=\"wsserverlink-history\" data-variable=\"\" data-varvu=\"/hist.out|/hist.in\"></div>",
      "<div class=\"pipdialog\" id=\"histdlg\" data-title=\"Loudness\">",
      "<div id=\"hist_dlgctrl\" class=\"wsserverlink-history\"",
      "<div class=\"pipcontrol layout-vu-span-medium\">",
      "<div id=\"spec\" class=\"wsserverlink-spectrum\" data-variable=\"/fft.out\" data-freqlog=\"true\" "
      "data-minfreq=\"20\" data-freq-pos=\"top\" data-label-pos=\"bottom\"></div>",
      "<div class=\"pipdialog\" id=\"specdlg\" data-title=\"Spectrum\">",
      "<div id=\"spec_dlgctrl\" class=\"wsserverlink-spectrum\"",
      "<div class=\"select wsserverlink-combo accessloadpreset\" data-variable=\"/eq.view\" data-mode=\"list\">",
      "<option value=\"0\">Five</option>",
      "<option value=\"1\" data-variable-show=\"/eq.three\">Three</option>",
      "<div class=\"layout-vu-span2\">",
      "data-vu-variable=\"/eq.in|/eq.out\"",
  };
  for (const char* line : present) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // Counts the margins, which mark the first meter of a list, to show that only one such list was
  // written.
  size_t margins = 0;
  for (size_t at = 0; (at = text.find("margin-left", at)) != std::string::npos; ++at) ++margins;
  EXPECT_EQ(margins, 1u) << text;  // the grouped group's own meter is not written
  // Searches from the second group's title on: its sub-groups have titles, so the untitled kind
  // must not appear there.
  EXPECT_EQ(text.find("vumeter-subgroup-notitle", text.find("/out.name")), std::string::npos);
}

}  // namespace
}  // namespace brelvox::web::webhtml
