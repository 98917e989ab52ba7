// The generated pieces of the browser pages: building the setup page and the
// small pieces from an interface description of 12 setup sections with 8
// controls each, one request-level execution of the setup page for a caller
// (what a page request holds the template data's lock for), and a whole
// generation from the built-in description.
#include <benchmark/benchmark.h>

#include "instance/process_description.h"
#include "web/server/html_templates.h"
#include "web/server/template_engine.h"
#include "web/ui/vars/xml.h"
#include "web/ui/webhtml/generation.h"
#include "web/ui/webhtml/pieces.h"
#include "web/ui/webhtml/variable_descr.h"
#include "web/ui/webxml/builders.h"

namespace brelvox::bench {
namespace {

// Builds the same description on every call, without reading any XML. The sections carry the
// sliders and switches, while the meters go to the status bar.
webxml::Descr Description() {
  webxml::Descr descr;
  webxml::WorkItem top;
  top.Id = "settings";
  top.Title = "Settings";
  for (int section = 0; section < 12; ++section) {
    webxml::WorkItem nested;
    nested.Id = "section" + std::to_string(section);
    nested.Title = "Section " + std::to_string(section);
    for (int i = 0; i < 8; ++i) {
      // The path ties a control to its variable: section 3 and i = 5 give "/obj3.v5", and the
      // meter made in the same pass gets "/obj3.v5_meter".
      const std::string path = "/obj" + std::to_string(section) + ".v" + std::to_string(i);
      // Even numbers become sliders and odd ones switches, so each section has four of both kinds,
      // mixed in one list.
      if (i % 2 == 0) {
        webxml::WorkSlider slider;
        // The element name is set by hand because no XML element was read that could supply it.
        slider.XMLName.Local = "slider";
        slider.Control_Var.Title = "Value " + std::to_string(i);
        slider.Control_Var.Variable = path;
        slider.Control_Var.Min = "-12";
        slider.Control_Var.Max = "12";
        nested.Control.push_back(slider);
      } else {
        webxml::WorkOnOff onoff;
        onoff.XMLName.Local = "onoff";
        onoff.Control_Var.Title = "Switch " + std::to_string(i);
        onoff.Control_Var.Variable = path;
        onoff.Items = {{"Off", "Off", ""}, {"On", "On", ""}};
        nested.Control.push_back(onoff);
      }
      webxml::WorkMeter meter;
      meter.XMLName.Local = "metertext";
      meter.Control_Var.Title = "Meter " + std::to_string(i);
      meter.Control_Var.Variable = path + "_meter";
      // One meter per control over all sections makes 12 x 8 = 96 meters in the status bar.
      descr.StatusBar.Control.push_back(meter);
    }
    // Each section is copied twice, once under top and once directly into the setup list. Since
    // push_back copies, top gets finished sections, and the list ends up with 13 items: the 12
    // sections and then "settings", which contains the same 12 again.
    top.Item.push_back(nested);
    descr.Setup.Item.push_back(nested);
  }
  descr.Setup.Item.push_back(top);
  for (int t = 0; t < 3; ++t) {
    webxml::WorkTab tab;
    tab.Id = "tab" + std::to_string(t);
    tab.Title = "Tab " + std::to_string(t);
    descr.Work.Tab.push_back(tab);
  }
  return descr;
}

void BM_BuildSetupPage(benchmark::State& state) {
  const webxml::Descr descr = Description();
  size_t bytes = 0;
  for (auto _ : state) {
    const web::webhtml::Piece piece = web::webhtml::CreateSetup(descr);
    // The builder reports failure through the error text in the piece; an empty text means
    // success.
    if (!piece.error.empty()) state.SkipWithError(piece.error.c_str());
    bytes = piece.text.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildSetupPage)->Unit(benchmark::kMillisecond);

void BM_BuildSmallPieces(benchmark::State& state) {
  const webxml::Descr descr = Description();
  for (auto _ : state) {
    // The five pieces are all built for the list before the first pass of the inner loop. The list
    // lives until that loop ends, so the references into it stay valid.
    for (const auto& piece : {web::webhtml::CreateSetupHeader(descr), web::webhtml::CreateStatusBar(descr),
                              web::webhtml::CreateHeaderTab(descr), web::webhtml::CreateChannelBar(descr),
                              web::webhtml::CreateVuTable(descr)})
      benchmark::DoNotOptimize(piece.text.data());
  }
}
BENCHMARK(BM_BuildSmallPieces)->Unit(benchmark::kMillisecond);

void BM_ParseGeneratedSetupPage(benchmark::State& state) {
  // Built once before the loop, so only the parse and the life of the template set are timed.
  const web::webhtml::Piece piece = web::webhtml::CreateSetup(Description());
  for (auto _ : state) {
    // A new set each time, so that no iteration finds the page already parsed by the one before.
    web::HtmlTemplateSet set;
    if (!web::webhtml::ParseGeneratedPage(set, "setup.html", piece.text).empty()) state.SkipWithError("parse");
  }
}
BENCHMARK(BM_ParseGeneratedSetupPage)->Unit(benchmark::kMillisecond);

void BM_SetupPageRequest(benchmark::State& state) {
  const web::webhtml::Piece piece = web::webhtml::CreateSetup(Description());
  web::HtmlTemplateSet set;
  // Parsed once and then expanded many times, as a page request does with a page that is already
  // installed. ParseGeneratedPage returns an error text, which is empty on success.
  if (!web::webhtml::ParseGeneratedPage(set, "setup.html", piece.text).empty()) state.SkipWithError("parse");
  size_t bytes = 0;
  for (auto _ : state) {
    // The dictionary holds what differs between callers, so it is filled again for each request
    // and its cost is included. In ctemplate a section stays hidden unless it is shown, so without
    // the next line the parts for ACCESS_VIEWPRESET would be missing from the page.
    ctemplate::TemplateDictionary data("request");
    data.ShowSection("ACCESS_VIEWPRESET");
    data.SetValue("CSRF_FIELD", "<input type=\"hidden\" name=\"csrf\" value=\"token\">");
    std::string page;
    if (!set.Expand("setup.html", data, page).empty()) state.SkipWithError("expand");
    benchmark::DoNotOptimize(page.data());
    // Size of the page last expanded, reported so that times can be compared for pages of the same
    // length.
    bytes = page.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SetupPageRequest)->Unit(benchmark::kMicrosecond);

// The built-in description: every builder, the script and the request-level
// parse of every piece, what a generation holds its lock for (the
// interface description itself excluded).
void BM_BuiltInGeneration(benchmark::State& state) {
  vars::Process process = vars::ReadProcess(GetProcessXml());
  // Initialisation has to come before the interface description is made from the process. Both are
  // done once, outside the timed loop.
  process.Initialize("");
  std::string error;
  const webxml::Descr descr = webxml::CreateWebXML(process, error);
  if (!error.empty()) state.SkipWithError(error.c_str());
  using Builder = web::webhtml::Piece (*)(const webxml::Descr&);
  // The builders share one signature, so a table of function pointers can drive them all. The name
  // serves both as the template's name in the set and as the message when that piece fails.
  const std::pair<const char*, Builder> builders[] = {
      {"vumeters.html", web::webhtml::CreateVU},
      {"setup.html", web::webhtml::CreateSetup},
      {"setup_header.html", web::webhtml::CreateSetupHeader},
      {"statusbar.html", web::webhtml::CreateStatusBar},
      {"channelbar.html", web::webhtml::CreateChannelBar},
      {"headertab.html", web::webhtml::CreateHeaderTab},
      {"vutable.html", web::webhtml::CreateVuTable},
      {"vumeterspanel.html", web::webhtml::CreateVuPanel},
  };
  for (auto _ : state) {
    // One set per iteration takes all eight pages, starting empty each time.
    web::HtmlTemplateSet set;
    for (const auto& [name, build] : builders) {
      const web::webhtml::Piece piece = build(descr);
      // The test stops at the first failure, so a piece that could not be built is not handed to
      // the parser.
      if (!piece.error.empty() || !web::webhtml::ParseGeneratedPage(set, name, piece.text).empty())
        state.SkipWithError(name);
    }
    // The script is made from the process itself, not from the interface description. The
    // temporary piece lives until the end of this statement, which keeps the pointer valid for the
    // call.
    benchmark::DoNotOptimize(web::webhtml::CreateVariableDescrJSON(process).text.data());
  }
}
BENCHMARK(BM_BuiltInGeneration)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvox::bench
