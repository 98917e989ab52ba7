#include "web/ui/webhtml/pieces.h"

#include <functional>

#include "web/server/html_templates.h"
#include "web/server/template_engine.h"
#include "web/server/template_functions.h"
#include "web/ui/webhtml/embedded_templates.h"
#include "web/ui/webhtml/format_html.h"
#include "web/ui/webhtml/generation.h"

namespace brelvox::web::webhtml {

namespace {

using Dictionary = ctemplate::TemplateDictionary;

// Parses the embedded template, fills its dictionary and formats the result.
Piece Build(const std::string& name, const std::function<void(Dictionary&)>& fill) {
  Piece piece;
  HtmlTemplateSet set;
  if ((piece.error = set.Add(name, EmbeddedTemplate(name))).empty()) {
    Dictionary data(name);
    try {
      fill(data);
    } catch (const TemplateError& error) {
      piece.error = error.what();
      return piece;
    }
    std::string page;
    if ((piece.error = ExpandGeneration(set, name, data, page)).empty()) piece.text = formatHTML(page);
  }
  return piece;
}

// The value under key, and its section shown, when the value is set.
void SetOptional(Dictionary& data, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  SetGenerationValue(data, key, value);
  data.ShowSection(ctemplate::TemplateString(key.data(), key.size()));
}

enum class Attributes { kOne, kBoth };

// The show class and attribute, else the hide ones; kBoth writes the hide
// attribute beside the show one.
void SetVisibility(Dictionary& data, const std::string& show, const std::string& hide,
                   Attributes attributes = Attributes::kOne) {
  if (!show.empty()) {
    data.ShowSection("SHOWCLASS");
    SetOptional(data, "SHOWATTR", show);
    SetGenerationValue(data, "SHOWVAR", show);
  } else if (!hide.empty()) {
    data.ShowSection("HIDECLASS");
  }
  if (!hide.empty() && (show.empty() || attributes == Attributes::kBoth)) {
    SetOptional(data, "HIDEATTR", hide);
    SetGenerationValue(data, "HIDEVAR", hide);
  }
}

bool Named(const webxml::Control& control, std::string_view name) { return webxml::XmlNameOf(control).Local == name; }

}  // namespace

Piece CreateChannelBar(const webxml::Descr& descr) {
  return Build("channelbar.html", [&](Dictionary& data) {
    for (const webxml::Control& control : descr.ChannelBar.Control) {
      const auto* icon = std::get_if<webxml::WorkIconState>(&control);
      if (!icon || !Named(control, "iconstate")) continue;
      Dictionary* entry = data.AddSectionDictionary("ICON");
      const webxml::WorkAllControl& all = icon->WorkAllControl;
      if (!all.ShowVar.empty() || !all.HideVar.empty()) {
        entry->ShowSection("WRAP");
        SetVisibility(*entry, all.ShowVar, all.HideVar);
      }
      SetGenerationValue(*entry, "VARIABLE", icon->Control_Var.Variable);
      SetGenerationValue(*entry, "TEMPLATE", icon->Template);
    }
  });
}

Piece CreateHeaderTab(const webxml::Descr& descr) {
  return Build("headertab.html", [&](Dictionary& data) {
    const auto& tabs = descr.Work.Tab;
    if (tabs.size() < 2) return;
    Dictionary* header = data.AddSectionDictionary("TABS");
    for (size_t i = 0; i < tabs.size(); ++i) {
      Dictionary* tab = header->AddSectionDictionary("TAB");
      if (i == 0) tab->ShowSection("FIRST");
      SetVisibility(*tab, tabs[i].ShowVar, tabs[i].HideVar);
      SetGenerationValue(*tab, "ID", tabs[i].Id);
      SetGenerationValue(*tab, "TITLE", tabs[i].Title);
    }
  });
}

Piece CreateSetupHeader(const webxml::Descr& descr) {
  return Build("setup_header.html", [&](Dictionary& data) {
    for (const webxml::WorkItem& item : descr.Setup.Item) {
      Dictionary* entry = data.AddSectionDictionary("ITEM");
      SetVisibility(*entry, item.ShowVar, item.HideVar);
      SetGenerationValue(*entry, "ID", item.Id);
      SetGenerationValue(*entry, "TITLE", item.Title);
      if (item.TitleVar.empty()) {
        entry->ShowSection("PLAIN");
      } else {
        entry->ShowSection("DYNAMIC");
        SetGenerationValue(*entry, "TITLEVAR", item.TitleVar);
      }
    }
  });
}

Piece CreateStatusBar(const webxml::Descr& descr) {
  return Build("statusbar.html", [&](Dictionary& data) {
    for (const webxml::Control& control : descr.StatusBar.Control) {
      Dictionary* entry = data.AddSectionDictionary("CONTROL");
      if (const webxml::WorkAllControl* all = webxml::AllControlOf(control))
        SetVisibility(*entry, all->ShowVar, all->HideVar, Attributes::kBoth);
      const auto* meter = std::get_if<webxml::WorkMeter>(&control);
      if (!meter || !Named(control, "metertext")) continue;
      Dictionary* text = entry->AddSectionDictionary("METERTEXT");
      SetOptional(*text, "VARERROR", meter->VarError);
      SetGenerationValue(*text, "TITLE", meter->Control_Var.Title);
      SetGenerationValue(*text, "VARIABLE", meter->Control_Var.Variable);
      SetOptional(*text, "PRECISION", meter->Control_Var.Precision);
      SetOptional(*text, "TYPE", meter->Type);
      SetOptional(*text, "MIN", meter->Control_Var.Min);
      SetOptional(*text, "MAX", meter->Control_Var.Max);
      SetOptional(*text, "TEXTMIN", meter->TextMin);
    }
  });
}

Piece CreateVuTable(const webxml::Descr& descr) {
  return Build("vutable.html", [&](Dictionary& data) {
    if (descr.VuTable.VuTableItem.empty()) return;
    Dictionary* table = data.AddSectionDictionary("TABLE");
    for (const webxml::VuTableItem& item : descr.VuTable.VuTableItem) {
      Dictionary* row = table->AddSectionDictionary("ITEM");
      SetOptional(*row, "SHOWATTR", item.ShowVar);
      SetGenerationValue(*row, "SHOWVAR", item.ShowVar);
      SetOptional(*row, "VARERROR", item.VarError);
      SetGenerationValue(*row, "TITLE", item.Title);
      for (const webxml::Control& control : item.Control) {
        const auto* meter = std::get_if<webxml::WorkMeter>(&control);
        if (!meter || !Named(control, "metertext")) continue;
        Dictionary* cell = row->AddSectionDictionary("METER");
        SetGenerationValue(*cell, "VARIABLE", meter->Control_Var.Variable);
        SetOptional(*cell, "PRECISION", meter->Control_Var.Precision);
        SetOptional(*cell, "TYPE", meter->Type);
      }
    }
  });
}

}  // namespace brelvox::web::webhtml
