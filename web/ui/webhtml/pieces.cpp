/*
 * Builds the HTML fragments of the web interface from a parsed interface description. A Create
 * function hands Build the name of an embedded template and a lambda that fills its dictionary;
 * Build parses the template into a new set, runs the lambda, expands the result and formats it.
 * The lambdas walk the description and leave single controls to the Fill functions, which choose a
 * sub-template by variant type and element name. Control flow is thus one pass from description to
 * dictionary to text, with no state kept between two builds. Bypass variables and layout hints
 * travel downwards as arguments, since a control does not know its group, column or bloc. A
 * failure comes back in the piece's error, and its text is then left unset.
 */
#include "web/ui/webhtml/pieces.h"

#include <algorithm>
#include <optional>
#include <functional>
#include <type_traits>

#include "web/server/html_templates.h"
#include "web/server/template_engine.h"
#include "web/server/template_functions.h"
#include "web/ui/webhtml/embedded_templates.h"
#include "web/ui/webhtml/format_html.h"
#include "web/ui/webhtml/generation.h"

namespace brelvox::web::webhtml {

namespace {

using Dictionary = ctemplate::TemplateDictionary;

// The head of every part of an embedded template: contextual escaping, and
// "<% %>" as the markers of this level.
constexpr std::string_view kGenerationHead = "{{%AUTOESCAPE context=\"HTML\"}}{{=<% %>=}}";
// The trailing blank belongs to the mark, so the list of names begins right after it.
constexpr std::string_view kPartMark = "<%!template ";

// Parses the embedded template `name` into the set: the text before the
// first part mark is the template itself, each "<%!template NAME...%>" line
// starts a sub-template for the includes, under each of its blank-separated
// names (kinds that share their markup). Every name is added with `prefix`
// in front.
std::string ParseEmbedded(HtmlTemplateSet& set, const std::string& name, const std::string& prefix = "") {
  // Returns the error text of the first part that fails, or an empty string when the last part has
  // been added. Parts added before the failure stay in the set.
  const std::string_view text = EmbeddedTemplate(name);
  // An embedded file without content cannot be told apart from a missing one and gets the same
  // error.
  if (text.empty()) return "HTML template \"" + name + "\" is not embedded";
  // The first body has no mark in front, so the file's own name is put in the list for it. This
  // also holds for shared files: their leading text becomes a template under the file name with
  // the prefix.
  std::vector<std::string> part_names = {prefix + name};
  // A pass adds the body that starts at `at` under the names gathered in the pass before, then
  // reads the names for the next body. "A<%!template x y%>B" adds "A" under the file's name,
  // collects x and y, then adds "B" under both and returns because no further mark is found.
  for (size_t at = 0;;) {
    const size_t mark = text.find(kPartMark, at);
    const std::string_view body = text.substr(at, mark == std::string_view::npos ? std::string_view::npos : mark - at);
    // The head is repeated for each part because each is parsed as a template of its own, and a
    // marker switch made in one does not carry over to the next. After a mark without names the
    // list is empty and the text behind it is added nowhere.
    for (const std::string& part_name : part_names)
      if (std::string error = set.Add(part_name, std::string(kGenerationHead) + std::string(body)); !error.empty())
        return error;
    if (mark == std::string_view::npos) return {};
    const size_t close = text.find("%>", mark);
    if (close == std::string_view::npos) return "HTML template \"" + name + "\": unfinished part mark";
    part_names.clear();
    // The mark itself holds no "%>", so close lies at or behind the mark's end and the length
    // cannot drop below zero. "<%!template %>" gives close - mark = 12 and a length of 0.
    const std::string_view names = text.substr(mark + kPartMark.size(), close - mark - kPartMark.size());
    // Splits at blanks only; a line feed or tab would become part of a name. For "edit  password"
    // with two blanks, the first name ends at 4, the empty piece at 5 is skipped by blank > from,
    // and the last search finds nothing, so min() turns the result into the length 14 and the loop
    // ends.
    for (size_t from = 0; from < names.size();) {
      const size_t blank = std::min(names.find(' ', from), names.size());
      if (blank > from) part_names.push_back(prefix + std::string(names.substr(from, blank - from)));
      from = blank + 1;
    }
    // Steps over the two characters of "%>". Whatever follows, a line feed included, already
    // belongs to the next body.
    at = close + 2;
  }
}

// An embedded file whose sub-templates another template includes, under
// their names with `prefix` in front.
struct Shared {
  // Not explicit, so callers can write {"displays.html"} in a braced list. It stores the bare
  // pointers, which must stay valid until Build returns; the callers pass string literals.
  Shared(const char* file, const char* prefix = "") : file(file), prefix(prefix) {}
  const char* file;
  const char* prefix;
};

// Parses the embedded template, fills its dictionary and formats the result.
Piece Build(const std::string& name, const std::function<void(Dictionary&)>& fill,
            std::initializer_list<Shared> shared = {}) {
  // The text is assigned in the last step alone, after parsing, filling and expanding have
  // succeeded, so callers can decide by the error being empty.
  Piece piece;
  // The set lives for one call. Names of sub-templates therefore need to be distinct only among
  // the files loaded for the same page, not across pages.
  HtmlTemplateSet set;
  // Shared files are parsed before the page's own template, and the first failing one ends the
  // build before the description is read.
  for (const Shared& file : shared)
    if (!(piece.error = ParseEmbedded(set, file.file, file.prefix)).empty()) return piece;
  if ((piece.error = ParseEmbedded(set, name)).empty()) {
    Dictionary data(name);
    // Only a TemplateError thrown while filling turns into an error text. Other exception types
    // leave Build and reach the caller of the Create function.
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
void SetOptional(Dictionary& data, const std::string& key, const std::string& value) {
  // An empty value leaves both the value and the section of that name untouched, so the markup
  // around the attribute disappears as well. Lookups in a section climb to the enclosing section
  // dictionaries: if an outer level has set the same key, its value shows here. Nested levels
  // therefore use key names of their own.
  if (value.empty()) return;
  SetGenerationValue(data, key, value);
  data.ShowSection(key);
}

// Governs what happens when both conditions are set; with at most one of them set the two values
// give the same result.
enum class Attributes { kOne, kBoth };

// The show class and attribute, else the hide ones; kBoth writes the hide
// attribute beside the show one. A shown section is seen by the sections
// inside it too, so nested levels name theirs with a prefix of their own.
void SetVisibility(Dictionary& data, const std::string& show, const std::string& hide,
                   Attributes attributes = Attributes::kOne, const std::string& level = "") {
  // The show condition wins. With show "a" and hide "b", kOne writes SHOWCLASS, SHOWATTR and
  // SHOWVAR for "a" and nothing for "b"; kBoth adds HIDEATTR and HIDEVAR for "b", but still no
  // HIDECLASS. With show empty, "b" gets its class and attribute in either mode. With both empty
  // nothing is set and the element has no condition.
  if (!show.empty()) {
    data.ShowSection(level + "SHOWCLASS");
    SetOptional(data, level + "SHOWATTR", show);
    SetGenerationValue(data, level + "SHOWVAR", show);
  } else if (!hide.empty()) {
    data.ShowSection(level + "HIDECLASS");
  }
  if (!hide.empty() && (show.empty() || attributes == Attributes::kBoth)) {
    SetOptional(data, level + "HIDEATTR", hide);
    SetGenerationValue(data, level + "HIDEVAR", hide);
  }
}

// The variant type alone does not identify an element, since one type serves several element
// names: WorkMeter stands behind "metertext", "metertextmultiline" and "htmlctrl". Callers that
// mean one element test both the type and this name.
bool Named(const webxml::Control& control, std::string_view name) { return webxml::XmlNameOf(control).Local == name; }

// Requires the type as well as the name, so callers may use std::get<webxml::WorkVumeter> after a
// true result without it throwing.
bool IsVerticalMeter(const webxml::Control& control) {
  return std::get_if<webxml::WorkVumeter>(&control) && (Named(control, "vumeter") || Named(control, "var"));
}

// A plain title, or a dynamic one with the title as format.
void SetTitle(Dictionary& data, const std::string& title, const std::string& title_var) {
  SetGenerationValue(data, "TITLE", title);
  // Exactly one of PLAIN and DYNAMIC is shown. TITLE is set before the choice because both forms
  // use it.
  if (title_var.empty()) {
    data.ShowSection("PLAIN");
  } else {
    data.ShowSection("DYNAMIC");
    SetGenerationValue(data, "TITLEVAR", title_var);
  }
}

}  // namespace

// Writes one ICON for each control that is an icon state by type and by name, in the order of the
// description, and passes over the rest.
Piece CreateChannelBar(const webxml::Descr& descr) {
  return Build("channelbar.html", [&](Dictionary& data) {
    for (const webxml::Control& control : descr.ChannelBar.Control) {
      const auto* icon = std::get_if<webxml::WorkIconState>(&control);
      if (!icon || !Named(control, "iconstate")) continue;
      Dictionary* entry = data.AddSectionDictionary("ICON");
      const webxml::WorkAllControl& all = icon->WorkAllControl;
      // WRAP is shown only when there is a condition to carry, so an unconditional icon gets no
      // extra element around it.
      if (!all.ShowVar.empty() || !all.HideVar.empty()) {
        entry->ShowSection("WRAP");
        SetVisibility(*entry, all.ShowVar, all.HideVar);
      }
      SetGenerationValue(*entry, "VARIABLE", icon->Control_Var.Variable);
      SetGenerationValue(*entry, "TEMPLATE", icon->Template);
    }
  });
}

// Writes the tab buttons for the tabs whose contents CreateWork writes. Both use the tab's Id,
// both need at least two tabs, and both treat index 0 as the tab that starts open; a change to one
// of these rules must be made in both functions.
Piece CreateHeaderTab(const webxml::Descr& descr) {
  return Build("headertab.html", [&](Dictionary& data) {
    const auto& tabs = descr.Work.Tab;
    // With no tab or a single one there is nothing to switch between, so TABS is never added and
    // its section stays out of the page.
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

// Writes one entry per top-level setup item. CreateSetup puts the same item Id and the same show
// and hide conditions on the panel, so an entry and its panel appear and disappear together.
Piece CreateSetupHeader(const webxml::Descr& descr) {
  return Build("setup_header.html", [&](Dictionary& data) {
    for (const webxml::WorkItem& item : descr.Setup.Item) {
      Dictionary* entry = data.AddSectionDictionary("ITEM");
      SetVisibility(*entry, item.ShowVar, item.HideVar);
      SetGenerationValue(*entry, "ID", item.Id);
      SetTitle(*entry, item.Title, item.TitleVar);
    }
  });
}

Piece CreateStatusBar(const webxml::Descr& descr) {
  return Build("statusbar.html", [&](Dictionary& data) {
    for (const webxml::Control& control : descr.StatusBar.Control) {
      // The entry is added before the kind is checked: a control that is no "metertext" still
      // yields a CONTROL with its visibility, but with no content.
      Dictionary* entry = data.AddSectionDictionary("CONTROL");
      // The only place that asks for both attributes: a control with a show and a hide condition
      // carries both here, while elsewhere the show condition replaces the hide one.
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
    // Without items TABLE is not added, so no empty table frame is written.
    if (descr.VuTable.VuTableItem.empty()) return;
    Dictionary* table = data.AddSectionDictionary("TABLE");
    for (const webxml::VuTableItem& item : descr.VuTable.VuTableItem) {
      Dictionary* row = table->AddSectionDictionary("ITEM");
      SetOptional(*row, "SHOWATTR", item.ShowVar);
      SetGenerationValue(*row, "SHOWVAR", item.ShowVar);
      SetOptional(*row, "VARERROR", item.VarError);
      SetGenerationValue(*row, "TITLE", item.Title);
      // Cells come from the "metertext" controls alone. Another kind adds no METER at all, so the
      // cells after it move up by one position.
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

namespace {

// The variable binding of a control, none for the kinds without one.
const webxml::Control_Var* VarOf(const webxml::Control& control) {
  // Resolved per alternative at compile time: a type with a Control_Var member is found without
  // being listed here, and one without it gives nullptr. The result points into the control and is
  // valid as long as the control is.
  return std::visit(
      [](const auto& r) -> const webxml::Control_Var* {
        using T = std::decay_t<decltype(r)>;
        // A password edit holds its binding one level deeper, inside its WorkAnyEdit, so the
        // general member test below would not find it.
        if constexpr (std::is_same_v<T, webxml::WorkPasswordEdit>)
          return &r.WorkAnyEdit.Control_Var;
        else if constexpr (requires { r.Control_Var; })
          return &r.Control_Var;
        else
          return nullptr;
      },
      control);
}

// Lets password and the other edits share one code path. The pointer refers into the control, and
// null means the control is no edit of either type.
const webxml::WorkAnyEdit* EditOf(const webxml::Control& control) {
  if (const auto* edit = std::get_if<webxml::WorkAnyEdit>(&control)) return edit;
  if (const auto* password = std::get_if<webxml::WorkPasswordEdit>(&control)) return &password->WorkAnyEdit;
  return nullptr;
}

// The include of a control's own markup on the setup page, by element name.
void FillSetupKind(Dictionary& line, const webxml::Control& control, const std::string& kind, bool local,
                   const std::string& prefix) {
  // Used where the control has no binding, so the code below can read var without null checks and
  // simply finds empty strings. Both arms of the choice are lvalues, so var refers to the
  // control's own binding or to this local, and no binding is copied.
  const webxml::Control_Var empty;
  const webxml::Control_Var& var = VarOf(control) ? *VarOf(control) : empty;
  const webxml::WorkAllControl* all = webxml::AllControlOf(control);
  // No bypass variable comes from an outer level here, hence the empty second argument; the panel,
  // strip and work area pass their group's or bloc's variable there.
  const std::string bypass = MergeBypassVar(all ? all->Bypassvar : "", "");
  Dictionary* k = line.AddIncludeDictionary("KIND");
  // The prefix must be the one under which the setup templates were parsed: empty on the setup
  // page, "work_setupdlg_" in the work area.
  auto include = [&](const char* file) { k->SetFilename(prefix + file); };
  // Keys that nearly all kinds share. "file" and "htmlctrl" do not call it and set the few they
  // need themselves, so a key added here does not reach those two.
  auto common = [&] {
    SetGenerationValue(*k, "TITLE", var.Title);
    SetGenerationValue(*k, "VARIABLE", var.Variable);
    SetOptional(*k, "BYPASS", bypass);
    SetOptional(*k, "PRECISION", var.Precision);
    SetOptional(*k, "DIMS", var.Dims);
    SetOptional(*k, "MIN", var.Min);
    SetOptional(*k, "MAX", var.Max);
    SetOptional(*k, "VARMIN", var.VarMin);
    SetOptional(*k, "VARMAX", var.VarMax);
    // `local` is the validate flag of FillSetupControl: true for the controls of a nested setup
    // item with a Validate value, false in the work area's dialogs.
    if (local) k->ShowSection("LOCAL");
  };
  // Branches are tried in order. Where one type may appear under several names the name is tested
  // too, and a control whose type and name match no branch keeps its line without markup of its
  // own.
  if (const auto* slider = std::get_if<webxml::WorkSlider>(&control); slider && kind == "slider") {
    include("slider");
    common();
    SetOptional(*k, "CHANNEL", slider->Channel);
    SetOptional(*k, "STEP", var.Step);
    SetOptional(*k, "LOGSCALE", var.LogScale);
    SetOptional(*k, "CHANNELS", var.Channels);
    SetOptional(*k, "UNIT", var.Unit);
    if (var.NoAll) k->ShowSection("NOALL");
  } else if (const auto* onoff = std::get_if<webxml::WorkOnOff>(&control); onoff && kind == "onoff") {
    // Item 0 holds the text for off and item 1 the text for on. Both are read below by index, so
    // the count is checked first; further items are ignored.
    if (onoff->Items.size() < 2) Panic("index out of range: on/off control " + var.Id + " has no second item");
    include("onoff");
    common();
    SetOptional(*k, "CHANNEL", onoff->Channel);
    SetGenerationValue(*k, "TEXTOFF", onoff->Items[0].Value);
    SetGenerationValue(*k, "TEXTON", onoff->Items[1].Value);
  } else if (const auto* combo = std::get_if<webxml::WorkCombo>(&control); combo && kind == "combo") {
    include("combo");
    common();
    SetOptional(*k, "CHANNEL", combo->Channel);
    SetOptional(*k, "LISTITEMVAR", combo->ListItemVar);
    SetOptional(*k, "LISTITEMVARID", combo->ListItemVarId);
    SetOptional(*k, "VARMODE", combo->VarMode);
    SetOptional(*k, "MODE", combo->Mode);
    for (const webxml::WorkItemList& item : combo->Items) {
      // The option's keys differ from the control's: an option is a section inside it, and a
      // shared key such as TITLE would let an unset value show the one set further out.
      Dictionary* option = k->AddSectionDictionary("OPTION");
      SetGenerationValue(*option, "VALUE", item.Value);
      SetOptional(*option, "SHOW", item.ShowVar);
      SetGenerationValue(*option, "OPTIONTITLE", item.Title);
    }
  } else if (const webxml::WorkAnyEdit* edit = EditOf(control)) {
    // The element name doubles as the sub-template name, so the setup template needs a part under
    // each edit name in kSetupKinds. One part can serve several of them by listing the names in
    // its mark.
    include(kind.c_str());
    common();
    SetGenerationValue(*k, "INPUTTYPE", kind == "password" ? "password" : "text");
    if (kind == "hostname") k->ShowSection("HOSTNAME");
    SetOptional(*k, "NAME", edit->InputName);
    SetOptional(*k, "MAXVAL", edit->MaxVal);
    SetOptional(*k, "LANGUAGE", edit->Language);
    SetOptional(*k, "CODELIST", edit->CodeList);
    SetOptional(*k, "SHOWCODELIST", edit->ShowCodeList);
    SetOptional(*k, "SETCODEVAR", edit->SetCodeVar);
    SetOptional(*k, "CODEERROR", edit->CodeError);
    // Any mode other than "dialog", the empty one included, gives the inline form, so exactly one
    // of the two sections is shown.
    k->ShowSection(edit->Mode == "dialog" ? "DIALOG" : "INLINE");
  } else if (const auto* advertise = std::get_if<webxml::WorkEditAdvertise>(&control)) {
    include("editadvertise");
    common();
    SetGenerationValue(*k, "INPUTTYPE", "text");
    // The advertise dialog lists these inputs and edits their variables.
    SetOptional(*k, "ADVERTISE", advertise->Advertise);
    SetOptional(*k, "FIELD", advertise->Field);
    SetOptional(*k, "SELECT", advertise->Select);
  } else if (const auto* file = std::get_if<webxml::WorkFile>(&control)) {
    // Rejects an empty or unknown type before anything is included. Because of this check, "not
    // download" two statements below can only mean upload.
    if (file->Type != "download" && file->Type != "upload") Panic("File Unknown type in setup");
    include("file");
    SetGenerationValue(*k, "VARIABLE", var.Variable);
    k->ShowSection(file->Type == "download" ? "DOWNLOAD" : "UPLOAD");
    SetOptional(*k, "TYPE", file->Type);
    SetOptional(*k, "MODE", file->Mode);
    SetOptional(*k, "FILENAME", file->FileName);
    SetOptional(*k, "FILEEXT", file->FileExt);
  } else if (const auto* vumeter = std::get_if<webxml::WorkVumeter>(&control)) {
    include("vumeter");
    common();
    SetOptional(*k, "PEAK", var.VariablePeak);
    SetOptional(*k, "VUVAR", var.VariableVu);
    SetOptional(*k, "TEXTMIN", vumeter->TextMin);
    SetOptional(*k, "TYPE", vumeter->Type);
    SetOptional(*k, "CHANNELS", var.Channels);
  } else if (const auto* meter = std::get_if<webxml::WorkMeter>(&control)) {
    // Carries markup of its own, so it gets CDATA and nothing else: no title, variable or bypass
    // key is set before the return.
    if (kind == "htmlctrl") {
      include("htmlctrl");
      SetGenerationValue(*k, "CDATA", meter->CData);
      return;
    }
    include(kind.c_str());
    common();
    if (kind == "metertextmultiline") k->ShowSection("MULTILINE");
    SetOptional(*k, "TYPE", meter->Type);
    SetOptional(*k, "UNIT", var.Unit);
    SetOptional(*k, "MAXVAL", meter->MaxVal);
    SetOptional(*k, "VARERROR", meter->VarError);
  }
}

// The gate in front of FillSetupKind. A new kind needs its name here, a branch there and a part in
// the setup template; with the name missing, the control still gets its line with title and
// description but no input. "debugconsole" is absent because FillSetupControl handles it before
// the list is searched.
constexpr std::string_view kSetupKinds[] = {
    "slider",   "onoff",         "combo", "edit",    "editarea",  "codeedit",           "password", "ipaddress",
    "hostname", "editadvertise", "file",  "vumeter", "metertext", "metertextmultiline", "htmlctrl"};

// One control of a setup item: a "line" with its title and its markup, or a
// console alone. Kinds the setup page does not know get an empty "ctrl".
// The work area's setup dialogs hold the same sub-templates under `prefix`.
void FillSetupControl(Dictionary& data, const webxml::Control& control, bool validate,
                      const std::string& prefix = "") {
  // The usual choice, replaced below for a console; a later SetFilename on the same dictionary
  // takes the place of the earlier one.
  data.SetFilename(prefix + "control");
  const std::string kind = webxml::XmlNameOf(control).Local;
  const webxml::Control_Var* var = VarOf(control);
  if (kind == "debugconsole") {
    data.SetFilename(prefix + "debugconsole");
    SetGenerationValue(data, "VARIABLE", var ? var->Variable : "");
    return;
  }
  // Everything of the control hangs below this section, including the KIND include. Its conditions
  // use the LINE_ prefix, so those of the enclosing levels cannot be mistaken for them.
  Dictionary* line = data.AddSectionDictionary("LINE");
  if (const webxml::WorkAllControl* all = webxml::AllControlOf(control))
    SetVisibility(*line, all->ShowVar, all->HideVar, Attributes::kOne, "LINE_");
  SetGenerationValue(*line, "CTRLTITLE", var ? var->Title : "");
  if (var) SetOptional(*line, "DESCRIPTION", var->Description);
  if (std::find(std::begin(kSetupKinds), std::end(kSetupKinds), kind) != std::end(kSetupKinds))
    FillSetupKind(*line, control, kind, validate, prefix);
}

}  // namespace

// Nests panels, inner items and controls. The levels name their conditions PANEL_, NESTED_ and, in
// FillSetupControl, LINE_: with one common name, a panel's show class would also appear on an
// inner item that has no condition itself.
Piece CreateSetup(const webxml::Descr& descr) {
  return Build("setup.html", [&](Dictionary& data) {
    for (const webxml::WorkItem& item : descr.Setup.Item) {
      Dictionary* panel = data.AddSectionDictionary("PANEL");
      SetVisibility(*panel, item.ShowVar, item.HideVar, Attributes::kOne, "PANEL_");
      SetGenerationValue(*panel, "ID", item.Id);
      for (const webxml::WorkItem& nested : item.Item) {
        Dictionary* section = panel->AddSectionDictionary("NESTED");
        SetVisibility(*section, nested.ShowVar, nested.HideVar, Attributes::kOne, "NESTED_");
        SetGenerationValue(*section, "ID", nested.Id);
        SetTitle(*section, nested.Title, nested.TitleVar);
        // The whole nested item is validated or not, so the flag is worked out once and handed to
        // all of its controls, where it shows LOCAL.
        const bool validate = !nested.Validate.empty();
        if (validate) section->ShowSection("VALIDATE");
        for (const webxml::Control& control : nested.Control)
          FillSetupControl(*section->AddIncludeDictionary("CONTROL"), control, validate);
      }
    }
  });
}

namespace {

// The width class of a display: by its Width, else by whether it has a variable.
std::string DisplaySpan(const std::string& width, const std::string& variable) {
  // A known width name wins: "small" gives "layout-vu-span-small" whatever the variable is. Any
  // other width, the empty one included, falls back on the variable: "wide" with a variable gives
  // "layout-vu-span2", without one "layout-vu-span1".
  if (width == "small" || width == "medium" || width == "default" || width == "large") return "layout-vu-span-" + width;
  return variable.empty() ? "layout-vu-span1" : "layout-vu-span2";
}

// The frequency display element (sub-template "freq_element").
void FillFreqElement(Dictionary& k, const webxml::WorkFreq& freq, const std::string& id, const std::string& bypass) {
  const webxml::Control_Var& var = freq.Control_Var;
  k.SetFilename("freq_element");
  // The display-only mode is a default. FillWorkControl sets the key again after this call to make
  // the display editable, and the later value wins, so that order must stay.
  SetGenerationValue(k, "FREQMODE", "freq-displayonly");
  // The id is passed in instead of taken from the binding because the strip writes the same
  // display twice under two ids.
  SetGenerationValue(k, "ID", id);
  SetGenerationValue(k, "VARIABLE", var.Variable);
  SetOptional(k, "PRECISION", var.Precision);
  SetOptional(k, "CHANNELS", var.Channels);
  SetOptional(k, "DIMS", var.Dims);
  if (freq.ClipVuValues) k.ShowSection("CLIP");
  SetOptional(k, "MIN", var.Min);
  SetOptional(k, "MAX", var.Max);
  SetOptional(k, "MINGAIN", freq.MinGain);
  SetOptional(k, "MAXGAIN", freq.MaxGain);
  SetOptional(k, "BANDORDER", freq.BandOrder);
  SetOptional(k, "TYPE", freq.Type);
  SetOptional(k, "STEPVMINOR", var.StepVMinor);
  SetOptional(k, "STEPVMAJOR", var.StepVMajor);
  SetOptional(k, "BYPASS", bypass);
  SetOptional(k, "VUVARIABLE", ConcatString(freq.VarIn, freq.VarOut, "|"));
  SetOptional(k, "TEXTMIN", freq.TextMin);
}

// The history display element (sub-template "history_element").
void FillHistoryElement(Dictionary& k, const webxml::WorkHistory& history, const std::string& id) {
  const webxml::Control_Var& var = history.Control_Var;
  k.SetFilename("history_element");
  SetGenerationValue(k, "ID", id);
  SetGenerationValue(k, "VARIABLE", var.Variable);
  SetOptional(k, "PRECISION", var.Precision);
  // VARIN takes VarHistIn. The member VarIn goes into VARVU instead, joined behind VarOut; the
  // frequency display joins the other way round, input first.
  SetOptional(k, "VARIN", history.VarHistIn);
  SetOptional(k, "LINKENUMSCALE", history.LinkEnumScale);
  SetOptional(k, "VARVU", ConcatString(history.VarOut, history.VarIn, "|"));
  SetOptional(k, "TITLEIN", history.TitleIn);
  SetOptional(k, "TITLEOUT", history.TitleOut);
  SetOptional(k, "TEXTMIN", history.TextMin);
  SetOptional(k, "VARUNIT", history.VarUnit);
  SetOptional(k, "VARUNITITEM", history.VarUnitItem);
  SetOptional(k, "UNITSTEPMINOR", var.StepHMinor);
  SetOptional(k, "UNITSTEPMAJOR", var.StepHMajor);
  SetOptional(k, "VARREF", history.VarRef);
  SetOptional(k, "VARREFON", history.VarRefOn);
  SetOptional(k, "VARREFMIN", history.VarRefMin);
  SetOptional(k, "VARREFMAX", history.VarRefMax);
  for (const webxml::WorkScale& scale : history.Scale) {
    // The S in front of the keys matters: a scale without a precision must not pick up the
    // PRECISION set on the display, which an equal key would find in the enclosing dictionary.
    Dictionary* s = k.AddSectionDictionary("SCALE");
    SetGenerationValue(*s, "SCALEID", scale.Id);
    SetOptional(*s, "SMIN", scale.Min);
    SetOptional(*s, "SMAX", scale.Max);
    SetOptional(*s, "SPRECISION", scale.Precision);
    SetOptional(*s, "SSTEPMINOR", scale.StepVMinor);
    SetOptional(*s, "SSTEPMAJOR", scale.StepVMajor);
    SetOptional(*s, "SUNIT", scale.Unit);
  }
}

// The attributes a vertical meter has in the strip and in the panel.
void FillMeterAttributes(Dictionary& k, const webxml::WorkVumeter& meter) {
  // Leaves out TYPE and BYPASS because the callers differ there: the panel turns the type "zero"
  // into a section, while the strip and the work area write the type as it is and add a bypass.
  // VARIABLE is optional here, so a meter without one has no such attribute from this call.
  const webxml::Control_Var& var = meter.Control_Var;
  SetOptional(k, "VARIABLE", var.Variable);
  SetOptional(k, "PEAK", var.VariablePeak);
  SetOptional(k, "VUVAR", var.VariableVu);
  SetOptional(k, "GATE", meter.VariableGate);
  SetOptional(k, "TEXTMIN", meter.TextMin);
  SetOptional(k, "MIN", var.Min);
  SetOptional(k, "MAX", var.Max);
  SetOptional(k, "INVERT", meter.Invert);
  SetOptional(k, "PRECISION", var.Precision);
  SetOptional(k, "STEPMINOR", meter.ScaleStepVMinor);
  SetOptional(k, "STEPMAJOR", meter.ScaleStepVMajor);
  SetOptional(k, "CHANNELS", var.Channels);
  SetOptional(k, "DIMS", var.Dims);
  SetOptional(k, "WARNTH", var.WarnTh);
}

// The spectrum display element (sub-template "spectrum_element").
void FillSpectrumElement(Dictionary& k, const webxml::WorkSpectrum& spectrum, const std::string& id,
                         const std::string& bypass) {
  const webxml::Control_Var& var = spectrum.Control_Var;
  k.SetFilename("spectrum_element");
  SetGenerationValue(k, "ID", id);
  SetGenerationValue(k, "VARIABLE", var.Variable);
  SetOptional(k, "PEAK", var.VariablePeak);
  SetOptional(k, "VUVAR", var.VariableVu);
  SetOptional(k, "VARIN", spectrum.VarIn);
  // The input's variable comes from the spectrum, but its peak and level variables come from the
  // binding.
  SetOptional(k, "VARINPK", var.VarInPeak);
  SetOptional(k, "VARINVU", var.VarInVu);
  if (spectrum.FreqLog) k.ShowSection("FREQLOG");
  // MIN and MAX are taken from FreqMin and FreqMax here, not from the binding's Min and Max as in
  // the frequency display. The binding's range is not read for a spectrum.
  SetOptional(k, "MIN", spectrum.FreqMin);
  SetOptional(k, "MAX", spectrum.FreqMax);
  SetOptional(k, "MINGAIN", spectrum.MinGain);
  SetOptional(k, "MAXGAIN", spectrum.MaxGain);
  SetOptional(k, "STEPVMINOR", spectrum.ScaleStepVMinor);
  SetOptional(k, "STEPVMAJOR", spectrum.ScaleStepVMajor);
  SetOptional(k, "STEPHMINOR", spectrum.ScaleStepHMinor);
  SetOptional(k, "STEPHMAJOR", spectrum.ScaleStepHMajor);
  SetOptional(k, "BYPASS", bypass);
  SetOptional(k, "PRECISION", var.Precision);
  SetOptional(k, "MODE", spectrum.Mode);
}

// The multiplex power display element (sub-template "mpxpower_element").
void FillMpxPowerElement(Dictionary& k, const webxml::WorkMpxPower& mpx, const std::string& id,
                         const std::string& bypass) {
  const webxml::Control_Var& var = mpx.Control_Var;
  k.SetFilename("mpxpower_element");
  SetGenerationValue(k, "ID", id);
  SetGenerationValue(k, "VARIABLE", var.Variable);
  // As with the spectrum, the range comes from the control's own frequency members and not from
  // the binding.
  SetOptional(k, "MIN", mpx.FreqMin);
  SetOptional(k, "MAX", mpx.FreqMax);
  SetOptional(k, "ABSLIMIT", mpx.FreqAbsLimit);
  SetOptional(k, "MINGAIN", mpx.MinGain);
  SetOptional(k, "MAXGAIN", mpx.MaxGain);
  SetOptional(k, "STEPVMINOR", mpx.ScaleStepVMinor);
  SetOptional(k, "STEPVMAJOR", mpx.ScaleStepVMajor);
  SetOptional(k, "STEPHMINOR", mpx.ScaleStepHMinor);
  SetOptional(k, "STEPHMAJOR", mpx.ScaleStepHMajor);
  SetOptional(k, "BYPASS", bypass);
  SetOptional(k, "VARPWR", mpx.VarPwr);
  SetOptional(k, "VARTIME", mpx.VarTime);
  SetOptional(k, "VAROVER", mpx.VarOver);
  SetOptional(k, "VARRESET", mpx.VarReset);
  SetOptional(k, "VARREF", mpx.VarRef);
  SetOptional(k, "VARREFITEM", mpx.VarRefItem);
}

// One instance of a display ("freq", "spectrum", "mpxpower", "history").
void FillDisplayElement(Dictionary& e, const webxml::Control& control, const std::string& id,
                        const std::string& bypass) {
  // Chooses by type, while the callers test the name with IsDisplay first. The bypass reaches
  // three of the displays; the history element has no place for it and drops it.
  if (const auto* freq = std::get_if<webxml::WorkFreq>(&control))
    FillFreqElement(e, *freq, id, bypass);
  else if (const auto* spectrum = std::get_if<webxml::WorkSpectrum>(&control))
    FillSpectrumElement(e, *spectrum, id, bypass);
  else if (const auto* mpx = std::get_if<webxml::WorkMpxPower>(&control))
    FillMpxPowerElement(e, *mpx, id, bypass);
  else if (const auto* history = std::get_if<webxml::WorkHistory>(&control))
    FillHistoryElement(e, *history, id);
}

// These names must match the types FillDisplayElement knows. They are also used in file names:
// FillFullTab puts "vu_" in front of them, so a new display needs such a sub-template too.
bool IsDisplay(const std::string& kind) {
  return kind == "freq" || kind == "spectrum" || kind == "mpxpower" || kind == "history";
}

// A display ("freq", "spectrum", "mpxpower", "history") in its wrapper `k`,
// sized by its width: in the panel the "display" wrapper with one instance;
// in the strip "freq" alone, the others in a "pipcontrol" with the dialog
// copy whose id is the control's id and "dlgctrl" joined by "_".
void FillDisplay(Dictionary& k, const webxml::Control& control, const std::string& bypass, bool strip) {
  const std::string kind = webxml::XmlNameOf(control).Local;
  const webxml::Control_Var* var = VarOf(control);
  if (!var) return;
  const std::string& id = var->Id;
  std::string width;
  // Not every alternative has a Width, so the member is tested per type at compile time. For a
  // type without it the width stays empty and DisplaySpan decides by the variable.
  std::visit(
      [&](const auto& r) {
        if constexpr (requires { r.Width; }) width = r.Width;
      },
      control);
  // In the panel the wrapper is "display" for all kinds. In the strip "freq" has its own, and the
  // other three use "pipcontrol", the one that also takes a DIALOG include.
  k.SetFilename(!strip ? "display" : kind == "freq" ? "freq" : "pipcontrol");
  SetGenerationValue(k, "SPAN", DisplaySpan(width, var->Variable));
  FillDisplayElement(*k.AddIncludeDictionary("ELEMENT"), control, id, bypass);
  // The dialog copy stands in the same page as the first instance, and an HTML id may occur only
  // once, so a display "sp1" gets "sp1_dlgctrl" for its copy. The copy has the same variable and
  // bypass.
  if (strip && kind != "freq")
    FillDisplayElement(*k.AddIncludeDictionary("DIALOG"), control, ConcatString(id, "dlgctrl", "_"), bypass);
}

// One control of a panel group, by element name; other kinds write nothing.
void FillPanelControl(Dictionary& group, const webxml::Control& control, const std::string& group_bypass) {
  const webxml::WorkAllControl* all = webxml::AllControlOf(control);
  const std::string bypass = MergeBypassVar(all ? all->Bypassvar : "", group_bypass);
  // A vertical meter is finished here and returns. It does not use the merged bypass, which goes
  // to the displays below.
  if (IsVerticalMeter(control)) {
    const auto& meter = std::get<webxml::WorkVumeter>(control);
    Dictionary* k = group.AddIncludeDictionary("VU");
    k->SetFilename("vumeter");
    FillMeterAttributes(*k, meter);
    // For the type "zero" the ZERO section takes the place of the TYPE attribute; other types, if
    // set, are written as they are.
    if (meter.Type == "zero")
      k->ShowSection("ZERO");
    else
      SetOptional(*k, "TYPE", meter.Type);
    return;
  }
  if (IsDisplay(webxml::XmlNameOf(control).Local))
    FillDisplay(*group.AddIncludeDictionary("VU"), control, bypass, false);
}

}  // namespace

// Mirrors the description level by level: bloc, row, group, control. The group's conditions carry
// the GROUP_ prefix, and its bypass variable is handed down to be merged with that of each
// control.
Piece CreateVuPanel(const webxml::Descr& descr) {
  return Build("vupanel.html",
               [&](Dictionary& data) {
                 for (const webxml::VuPanelBloc& bloc : descr.VuPanel.Bloc) {
                   Dictionary* b = data.AddSectionDictionary("BLOC");
                   SetGenerationValue(*b, "ID", bloc.Id);
                   SetGenerationValue(*b, "TITLE", bloc.Title);
                   for (const webxml::VuPanelRow& row : bloc.Row) {
                     Dictionary* r = b->AddSectionDictionary("ROW");
                     for (const webxml::Vugroup& group : row.Group) {
                       Dictionary* g = r->AddSectionDictionary("GROUP");
                       SetVisibility(*g, group.ShowVar, group.HideVar, Attributes::kOne, "GROUP_");
                       SetGenerationValue(*g, "GROUPTITLE", group.Title);
                       for (const webxml::Control& control : group.VU) FillPanelControl(*g, control, group.BypassVar);
                     }
                   }
                 }
               },
               {"displays.html"});
}

namespace {

// The meter strip's controls of one list (sub-template "vumeterctrl" of the
// strip), with the group's bypass variable; other kinds write nothing.
void FillStripControls(Dictionary& parent, const webxml::Controls& controls, const std::string& group_bypass) {
  // Counts anew for each call, so every subgroup of a group has a first meter of its own.
  bool first_meter = true;
  for (const webxml::Control& control : controls) {
    const std::string kind = webxml::XmlNameOf(control).Local;
    const webxml::Control_Var empty;
    const webxml::Control_Var& var = VarOf(control) ? *VarOf(control) : empty;
    const webxml::WorkAllControl* all = webxml::AllControlOf(control);
    const std::string show = all ? all->ShowVar : "", hide = all ? all->HideVar : "";
    const std::string bypass = MergeBypassVar(all ? all->Bypassvar : "", group_bypass);
    // Adds the VU include only when called, so a control of an unknown kind leaves no trace in the
    // list. It returns the dictionary with the common keys set, and the branches add the rest.
    auto include = [&](const char* file) {
      Dictionary* k = parent.AddIncludeDictionary("VU");
      k->SetFilename(file);
      SetVisibility(*k, show, hide, Attributes::kOne, "W_");
      SetGenerationValue(*k, "VARIABLE", var.Variable);
      SetGenerationValue(*k, "ID", var.Id);
      SetGenerationValue(*k, "TITLE", var.Title);
      SetOptional(*k, "CHANNELS", var.Channels);
      return k;
    };
    if (IsVerticalMeter(control)) {
      const auto& meter = std::get<webxml::WorkVumeter>(control);
      Dictionary* k = include("vumeter");
      if (!show.empty() || !hide.empty()) k->ShowSection("WRAP");
      // Marks the first vertical meter, not the first control: with a led in front of two meters,
      // the first of the two meters still gets FIRST.
      if (first_meter) k->ShowSection("FIRST");
      first_meter = false;
      // SINGLE is the default: a meter with no type or with any type but "dbl" shows it.
      if (meter.Type != "dbl") k->ShowSection("SINGLE");
      FillMeterAttributes(*k, meter);
      SetOptional(*k, "BYPASS", bypass);
      SetOptional(*k, "TYPE", meter.Type);
      SetOptional(*k, "SELECTVAR", meter.VariableSelect);
      SetOptional(*k, "ENABLE", all ? all->EnableVar : "");
    } else if (IsDisplay(kind)) {
      // FillDisplay sets the filename again on this dictionary, so for displays other than "freq"
      // the name given here gives way to "pipcontrol". The visibility and the other keys that
      // include() wrote stay in place.
      FillDisplay(*include("freq"), control, bypass, true);
    } else if (const auto* led = std::get_if<webxml::WorkLed>(&control); led && kind == "led") {
      Dictionary* k = include("led");
      SetOptional(*k, "VARERROR", led->VarError);
    } else if (kind == "debugconsole") {
      include("debugconsole");
    }
  }
}

}  // namespace

Piece CreateVU(const webxml::Descr& descr) {
  return Build("vu.html",
               [&](Dictionary& data) {
                 for (const webxml::Vugroup& group : descr.Vumeters.Vugroup) {
                   Dictionary* g = data.AddSectionDictionary("GROUP");
                   SetVisibility(*g, group.ShowVar, group.HideVar, Attributes::kOne, "GROUP_");
                   // Either title is enough for the heading. A group with neither gets no TITLED
                   // section, and its bypass variable then has no button in the heading but still
                   // reaches the controls below.
                   if (!group.Title.empty() || !group.TitleVar.empty()) {
                     Dictionary* title = g->AddSectionDictionary("TITLED");
                     SetGenerationValue(*title, "GTITLE", group.Title);
                     SetOptional(*title, "GBYPASS", group.BypassVar);
                     SetOptional(*title, "GTITLEVAR", group.TitleVar);
                   }
                   // The group's own VU list is read only if there are no subgroups; otherwise the
                   // controls come from the subgroups alone.
                   if (group.Vusubgroup.empty()) {
                     FillStripControls(*g->AddSectionDictionary("NOTITLE"), group.VU, group.BypassVar);
                     continue;
                   }
                   for (const webxml::Vusubgroup& sub : group.Vusubgroup) {
                     Dictionary* s = g->AddSectionDictionary("SUB");
                     SetVisibility(*s, sub.ShowVar, sub.HideVar, Attributes::kOne, "SUB_");
                     SetGenerationValue(*s, "STITLE", sub.Title);
                     // One heading form is chosen, in this order: a title variable, a selection
                     // list, plain text. A subgroup with both a title variable and a list
                     // therefore shows the variable, and its list is not written.
                     if (!sub.TitleVar.empty()) {
                       s->ShowSection("DYNAMIC");
                       SetGenerationValue(*s, "STITLEVAR", sub.TitleVar);
                     } else if (sub.Select) {
                       Dictionary* select = s->AddSectionDictionary("SELECT");
                       SetGenerationValue(*select, "SELVARIABLE", sub.Select->Variable);
                       SetOptional(*select, "SELMODE", sub.Select->VarMode);
                       for (const webxml::WorkItemList& item : sub.Select->Items) {
                         Dictionary* option = select->AddSectionDictionary("OPTION");
                         SetGenerationValue(*option, "VALUE", item.Value);
                         SetOptional(*option, "OSHOW", item.ShowVar);
                         SetGenerationValue(*option, "OTITLE", item.Title);
                       }
                     } else {
                       s->ShowSection("PLAINSUB");
                     }
                     // A subgroup brings no bypass variable of its own to this call; its controls
                     // are merged with the group's.
                     FillStripControls(*s, sub.VU, group.BypassVar);
                   }
                 }
               },
               {"displays.html"});
}


namespace {

// The work area's visibility: VIS the class, VSHOW and VHIDE the attributes.
// Where both are set only the show condition is written; `both_classes`
// writes the hide class too (group and configuration containers).
void SetWorkVisibility(Dictionary& d, const std::string& show, const std::string& hide, const std::string& p = "",
                       bool both_classes = false) {
  // Example with show "a" and hide "b": the class is "wsserverlink-showvar", with both_classes
  // "wsserverlink-showvar wsserverlink-hidevar", and in both cases only VSHOW is written. With
  // hide "b" alone the class is "wsserverlink-hidevar" and VHIDE is "b". The prefix p keeps nested
  // levels apart.
  std::string classes = show.empty() ? "" : "wsserverlink-showvar";
  if (!hide.empty() && (show.empty() || both_classes))
    classes += classes.empty() ? "wsserverlink-hidevar" : " wsserverlink-hidevar";
  SetOptional(d, p + "VIS", classes);
  SetOptional(d, p + "VSHOW", show);
  if (show.empty()) SetOptional(d, p + "VHIDE", hide);
}

// What the caller of a work control hands to it.
struct WorkPlace {
  // Selects, through Allowed, which element names are taken at this place; kTable and kLeft also
  // change how meters and unknown kinds are written.
  enum Kind { kRow, kGroup, kCol, kTable, kLeft };
  Kind kind = kRow;
  std::string bloc_bypass;                // merged after the control's own
  // Optional, so that "not set by a column" differs from an empty text. When it has a value, the
  // control's own bypass variable is not looked at.
  std::optional<std::string> col_bypass;  // replaces the control's own
  bool first = false;
  // Shows ALIGN on value controls and decides whether the wrapper of a text control has a title
  // column and label line. Table cells switch it off because the header names the column.
  bool align = true;
  // Suppresses the visible title of value controls only. DTITLE is written regardless, and text
  // controls take their label from the binding.
  bool title = true;
  std::optional<std::string> title_text;  // instead of the control's title
  // The id of the enclosing column, empty outside a column, where the attribute is then left out.
  std::string vargroup;
  std::optional<std::string> channel;  // instead of the control's channel
  std::string bloc_title;
  bool after_meter = false;  // follows another meter in a left row
};

std::string ChannelOf(const webxml::Control& control) {
  // Reads the member only where it exists and is a std::string; a Channel of any other type counts
  // as none, as does a control without one.
  return std::visit(
      [](const auto& r) -> std::string {
        if constexpr (requires { r.Channel; }) {
          if constexpr (std::is_same_v<std::decay_t<decltype(r.Channel)>, std::string>) return r.Channel;
        }
        return "";
      },
      control);
}

// The wrapper div around a control (includes START and END): the class, the
// visibility and the enable or disable condition; a text control's title
// column and label line.
void SetWrapper(Dictionary& k, const std::string& classes, const webxml::WorkAllControl* all, bool text_line,
                const std::string& title, const std::string& description, const char* start = "START",
                const char* end = "END") {
  // Start and end are two includes filled with the same keys, so both halves see the same
  // conditions and an element opened under a condition is closed under the same one. A key added
  // to one half alone would unbalance the markup.
  for (const bool opening : {true, false}) {
    Dictionary* w = k.AddIncludeDictionary(opening ? start : end);
    w->SetFilename(opening ? "div_control_hideshow_disableenable_start" : "div_control_hideshow_disableenable_end");
    SetGenerationValue(*w, "WRAPCLASS", classes);
    if (all) {
      SetWorkVisibility(*w, all->ShowVar, all->HideVar);
      // Enable wins over disable: with both set, only the enable class and its variable are
      // written.
      if (!all->EnableVar.empty()) {
        SetOptional(*w, "ENCLASS", "wsserverlink-enablevar");
        SetOptional(*w, "VENABLE", all->EnableVar);
      } else if (!all->DisableVar.empty()) {
        SetOptional(*w, "ENCLASS", "wsserverlink-disablevar");
        SetOptional(*w, "VDISABLE", all->DisableVar);
      }
    }
    if (text_line) {
      w->ShowSection("TITLECOL");
      w->ShowSection("LINE");
      SetGenerationValue(*w, "CTITLE", title);
      SetOptional(*w, "CDESCRIPTION", description);
    }
  }
}

// Decides whether a value control or meter needs a wrapper at all. Text controls are wrapped in
// any case, as their title line is part of the wrapper.
bool HasConditions(const webxml::WorkAllControl* all) {
  return all && (!all->ShowVar.empty() || !all->HideVar.empty() || !all->EnableVar.empty() ||
                 !all->DisableVar.empty());
}

// The attributes of a horizontal or diagram meter.
void FillWorkMeter(Dictionary& k, const webxml::WorkVumeter& meter, const std::string& bypass) {
  FillMeterAttributes(k, meter);
  SetOptional(k, "BYPASS", bypass);
  SetOptional(k, "TYPE", meter.Type);
  SetOptional(k, "SELECTVAR", meter.VariableSelect);
  SetOptional(k, "ENABLE", meter.WorkAllControl.EnableVar);
}

// A double meter: the attributes of its left and right meters joined by "|",
// channels and dims of the left one.
void FillDoubleMeter(Dictionary& k, const webxml::WorkVumeterDbl& dbl, const std::string& bypass) {
  // A missing side reads as an empty meter, so the joins below need no null checks.
  const webxml::WorkVumeter empty;
  const webxml::WorkVumeter& l = dbl.VULeft ? *dbl.VULeft : empty;
  const webxml::WorkVumeter& r = dbl.VURight ? *dbl.VURight : empty;
  const webxml::Control_Var &lv = l.Control_Var, &rv = r.Control_Var;
  auto join = [&](const char* key, const std::string& a, const std::string& b) {
    SetOptional(k, key, ConcatString(a, b, "|"));
  };
  join("VARIABLE", lv.Variable, rv.Variable);
  join("PEAK", lv.VariablePeak, rv.VariablePeak);
  join("VUVAR", lv.VariableVu, rv.VariableVu);
  join("GATE", l.VariableGate, r.VariableGate);
  join("TEXTMIN", l.TextMin, r.TextMin);
  join("MIN", lv.Min, rv.Min);
  join("MAX", lv.Max, rv.Max);
  join("TYPE", l.Type, r.Type);
  join("INVERT", l.Invert, r.Invert);
  join("PRECISION", lv.Precision, rv.Precision);
  join("STEPMINOR", l.ScaleStepVMinor, r.ScaleStepVMinor);
  join("STEPMAJOR", l.ScaleStepVMajor, r.ScaleStepVMajor);
  join("WARNTH", lv.WarnTh, rv.WarnTh);
  // Channels and dims are single values for the pair. A right meter with other numbers has no
  // influence.
  SetOptional(k, "CHANNELS", lv.Channels);
  SetOptional(k, "DIMS", lv.Dims);
  SetOptional(k, "BYPASS", bypass);
  if (dbl.Type == "extended") k.ShowSection("EXTENDED");
}

// Shared by the work area and the diagram button, each with its own sub-template, so both must
// accept these keys. The id is set even if empty; the others vanish when empty.
void FillParamEq(Dictionary& k, const webxml::WorkParamEQ& eq, const std::string& bypass,
                 const std::string& bloc_title) {
  SetGenerationValue(k, "ID", eq.Id);
  SetOptional(k, "VARGAIN", eq.VarGain);
  SetOptional(k, "VARFREQ", eq.VarFreq);
  SetOptional(k, "VARQ", eq.VarQ);
  SetOptional(k, "VARON", eq.VarOn);
  SetOptional(k, "BYPASS", bypass);
  SetOptional(k, "MINGAIN", eq.MinGain);
  SetOptional(k, "MAXGAIN", eq.MaxGain);
  SetOptional(k, "BLOCTITLE", bloc_title);
  SetOptional(k, "DIMS", eq.Dims);
}

// The keys begin with O so that an option without a value for one of them does not pick up the
// control's, for instance its TITLE. The setup page has its own loop with other key names.
void FillOptions(Dictionary& k, const std::vector<webxml::WorkItemList>& items) {
  for (const webxml::WorkItemList& item : items) {
    Dictionary* option = k.AddSectionDictionary("OPTION");
    SetGenerationValue(*option, "VALUE", item.Value);
    SetOptional(*option, "OSHOW", item.ShowVar);
    SetGenerationValue(*option, "OTITLE", item.Title);
  }
}

// Callers use this before they read Items[0], so the one check covers both indexes. The reference
// points into the control's item list.
const webxml::WorkItemList& SecondItemOf(const webxml::WorkOnOff& onoff) {
  if (onoff.Items.size() < 2)
    Panic("index out of range: on/off control " + onoff.Control_Var.Id + " has no second item");
  return onoff.Items[1];
}

// The accordion of a setup dialog: one entry per item, its controls in the
// setup page's markup. Shown only to callers who view presets.
void FillDialogItems(Dictionary& d, const std::vector<webxml::WorkItem>& items) {
  // The prefix has to equal the one CreateWork gives when it loads setup.html; otherwise the
  // includes name templates that are not in the set. The false means these controls never show
  // LOCAL.
  for (const webxml::WorkItem& item : items) {
    Dictionary* entry = d.AddSectionDictionary("ITEM");
    SetGenerationValue(*entry, "ITEMTITLE", item.Title);
    for (const webxml::Control& control : item.Control)
      FillSetupControl(*entry->AddIncludeDictionary("DLGCTRL"), control, false, "work_setupdlg_");
  }
}

// Joins the classes with single blanks. A fixed column without a title gives "fixed-width
// no-title", and a titled one with neither of the other properties gives an empty string.
std::string HeaderClass(const webxml::WorkTableHeader& header) {
  std::string classes;
  auto add = [&](const char* c) { classes += classes.empty() ? c : std::string(" ") + c; };
  if (header.Fixed) add("fixed-width");
  if (header.Title.empty()) add("no-title");
  if (!header.ShowCol.empty()) add("wsserverlink-varvalue");
  return classes;
}

void FillHeaders(Dictionary& k, const std::vector<webxml::WorkTableHeader>& headers) {
  for (const webxml::WorkTableHeader& header : headers) {
    Dictionary* h = k.AddSectionDictionary("HEADER");
    SetGenerationValue(*h, "HCLASS", HeaderClass(header));
    SetOptional(*h, "SHOWCOL", header.ShowCol);
    SetGenerationValue(*h, "HTITLE", header.Title);
  }
}

// Declared ahead because FillTable, which comes first, writes its cells through it.
void FillWorkControl(Dictionary& parent, const char* key, const webxml::Control& control, const WorkPlace& place);

// The hidden row controls and the table of a dynamic table.
void FillDynamicTable(Dictionary& t, const webxml::WorkDynTable& table, bool mode) {
  t.SetFilename("row_dynamictable");
  for (const webxml::Control& control : table.RowCtrls.Controls) {
    const std::string kind = webxml::XmlNameOf(control).Local;
    const webxml::Control_Var* var = VarOf(control);
    // Filters before the include is added, so an unknown kind leaves nothing behind. It also makes
    // the last branch below certain to be a "metertext", which is why std::get can be used there.
    const bool known = std::get_if<webxml::WorkOnOff>(&control) || std::get_if<webxml::WorkCombo>(&control) ||
                       EditOf(control) || (std::get_if<webxml::WorkMeter>(&control) && kind == "metertext");
    if (!var || !known) continue;
    Dictionary* c = t.AddIncludeDictionary("RCTRL");
    SetGenerationValue(*c, "VARIABLE", var->Variable);
    SetOptional(*c, "CHANNEL", ChannelOf(control));
    if (const auto* onoff = std::get_if<webxml::WorkOnOff>(&control)) {
      c->SetFilename("dynamic_onoff");
      // Fetched before Items[0] is read, as this call checks that there are two items.
      const webxml::WorkItemList& on = SecondItemOf(*onoff);
      // A switch needs a definite starting state, so an empty default becomes "false"; the other
      // kinds leave the attribute out instead.
      SetGenerationValue(*c, "DEFAULT", var->Default.empty() ? "false" : var->Default);
      SetGenerationValue(*c, "TEXTOFF", onoff->Items[0].Value);
      SetGenerationValue(*c, "TEXTON", on.Value);
    } else if (const auto* combo = std::get_if<webxml::WorkCombo>(&control)) {
      c->SetFilename("dynamic_combo");
      SetOptional(*c, "DEFAULT", var->Default);
      SetOptional(*c, "LISTITEMVAR", combo->ListItemVar);
      SetOptional(*c, "LISTITEMVARID", combo->ListItemVarId);
      SetOptional(*c, "VARMODE", combo->VarMode);
      FillOptions(*c, combo->Items);
    } else if (const webxml::WorkAnyEdit* edit = EditOf(control)) {
      c->SetFilename("dynamic_edit");
      SetOptional(*c, "DEFAULT", var->Default);
      SetOptional(*c, "MAXVAL", edit->MaxVal);
      SetOptional(*c, "MIN", var->Min);
      SetOptional(*c, "MAX", var->Max);
      SetOptional(*c, "PRECISION", var->Precision);
    } else {
      c->SetFilename("dynamic_metertext");
      SetOptional(*c, "PRECISION", var->Precision);
      SetOptional(*c, "TYPE", std::get<webxml::WorkMeter>(control).Type);
      SetOptional(*c, "UNIT", var->Unit);
    }
  }
  SetGenerationValue(t, "ENTRYTITLE", table.EntryTitle);
  SetGenerationValue(t, "ENTRYTITLELONG", table.EntryTitleLong);
  SetGenerationValue(t, "ALLOWCOPY", table.AllowCopy);
  SetGenerationValue(t, "SORTABLE", table.Sortable);
  SetGenerationValue(t, "ALLOWMENU", table.AllowMenu);
  SetGenerationValue(t, "VIEWONLY", table.ViewOnly);
  SetGenerationValue(t, "VARIABLE", table.Variable);
  // The caller decides about MODE: true for a dynamic table among the controls of a row, false for
  // one that stands directly in a "rowtable".
  if (mode) SetOptional(t, "MODE", table.Mode);
  if (!table.EntryTitle.empty()) t.ShowSection("ENTRY");
  FillHeaders(t, table.Headers.Header);
}

// A preset table: header, one row per table row with its cells, and the
// setup dialogs of the rows that have items.
void FillTable(Dictionary& k, const webxml::WorkTable& table, const WorkPlace& outer) {
  k.SetFilename("table");
  SetGenerationValue(k, "DEFVALUE", table.PresetDefValue);
  SetOptional(k, "PRESETEXT", table.PresetExtension);
  SetGenerationValue(k, "ALLOWCOPY", table.AllowCopy);
  SetGenerationValue(k, "ALLOWMENU", table.AllowMenu);
  SetGenerationValue(k, "VIEWONLY", table.ViewOnly);
  FillHeaders(k, table.Header);
  // One place serves all cells: no title and no title column, but still the bloc's bypass
  // variable. The outer column settings, title and position are not taken over.
  WorkPlace cell;
  cell.kind = WorkPlace::kTable;
  cell.align = false;
  cell.title = false;
  cell.bloc_bypass = outer.bloc_bypass;
  for (size_t i = 0; i < table.Row.size(); ++i) {
    const webxml::WorkTableRow& row = table.Row[i];
    Dictionary* r = k.AddSectionDictionary("TROW");
    // Rows are numbered from 0 in the order of the description: the second row of a table with
    // preset "p" gets "p.1". Moving a row therefore changes the preset name it stands for.
    SetGenerationValue(*r, "RPRESET", table.Preset + "." + std::to_string(i));
    SetOptional(*r, "RPRESETNAME", row.PresetName);
    SetOptional(*r, "RERROR", row.Error);
    SetOptional(*r, "RTITLE", row.Title);
    // The CELL is added before the control is checked, so a kind that tables do not take leaves an
    // empty cell and the following cells keep their columns.
    for (const webxml::Control& control : row.Control)
      FillWorkControl(*r->AddSectionDictionary("CELL"), "CELLCTRL", control, cell);
    // Rows without items have no setup button and no dialog.
    if (row.Item.empty()) continue;
    const std::string id = row.Id + "_setupdlg";
    SetOptional(*r, "RSETUP", id);
    SetGenerationValue(*r, "RDLGID", id);
    // The dialog is added to the table and not to the row, so its markup stands outside the row.
    // The button finds it by the shared id, for instance "r1_setupdlg" for the row "r1".
    Dictionary* dialog = k.AddSectionDictionary("TDLG");
    SetGenerationValue(*dialog, "DLGID", id);
    // Falls back from the long title to the short one and then to a text with the row's index, so
    // the third row without titles reads "Setup 2".
    SetGenerationValue(*dialog, "DLGTITLE", !row.TitleLong.empty() ? row.TitleLong
                                            : !row.Title.empty()   ? row.Title
                                                                   : "Setup " + std::to_string(i));
    FillDialogItems(*dialog, row.Item);
  }
}

bool Allowed(WorkPlace::Kind place, const std::string& kind) {
  // The lists are built at the first call and kept. They hold the names a place accepts; a kind
  // added here also needs a branch in FillWorkControl. "spacer" is in none of them on purpose of
  // the caller's test, which handles it as a refused kind.
  static const std::vector<std::string> row = {"slider",   "onoff",     "combo",    "metertext", "htmlctrl",
                                               "edit",     "editarea",  "codeedit", "password",  "ipaddress",
                                               "hostname", "file",      "freq",     "col",       "setup",
                                               "dynamictable", "radiobutton"};
  static const std::vector<std::string> table = {"slider",   "onoff",    "combo",    "radiobutton", "vumeter",
                                                 "metertext", "edit",    "editarea", "codeedit",    "password",
                                                 "ipaddress", "hostname", "file",    "freq"};
  static const std::vector<std::string> left = {"parameq", "vumeter", "vumeterdbl", "lumeral"};
  auto in = [&](const std::vector<std::string>& list) { return std::find(list.begin(), list.end(), kind) != list.end(); };
  switch (place) {
    case WorkPlace::kRow: return in(row);
    case WorkPlace::kGroup: return in(row) && kind != "dynamictable";
    // Leaving out "col" and "setup" stops the recursion of FillWorkControl: a column inside a
    // column is refused, so the depth is one.
    case WorkPlace::kCol: return in(row) && kind != "dynamictable" && kind != "col" && kind != "setup";
    case WorkPlace::kTable: return in(table);
    case WorkPlace::kLeft: return in(left);
  }
  return false;
}

// One control of the work area, by element name, into the include `key` of
// parent. A spacer, and in a left row any other kind, is an empty div;
// kinds the place does not take write nothing.
void FillWorkControl(Dictionary& parent, const char* key, const webxml::Control& control, const WorkPlace& place) {
  const std::string kind = webxml::XmlNameOf(control).Local;
  const webxml::WorkAllControl* all = webxml::AllControlOf(control);
  // Runs before the include is added, so a refused kind leaves no include without a file. For the
  // empty div, start and end go under the same key and are expanded in the order they were added;
  // the control's conditions still apply to it.
  if (!Allowed(place.kind, kind)) {
    // An empty div: the wrapper's start and end one after the other.
    if (kind == "spacer" || place.kind == WorkPlace::kLeft) SetWrapper(parent, "", all, false, "", "", key, key);
    return;
  }
  const webxml::Control_Var empty;
  const webxml::Control_Var& var = VarOf(control) ? *VarOf(control) : empty;
  // The column's variable replaces the control's, and the bloc's is merged afterwards. With column
  // "c", control "x" and bloc "b", the merge gets "c" and "b", and "x" is dropped.
  const std::string own_bypass = place.col_bypass ? *place.col_bypass : all ? all->Bypassvar : "";
  const std::string bypass = MergeBypassVar(own_bypass, place.bloc_bypass);
  Dictionary* k = parent.AddIncludeDictionary(key);
  // For controls that show their own title. The wrapper appears only with a condition, and TITLE
  // obeys the place, while DTITLE keeps the control's real title even in cells and columns that
  // show none.
  auto value_control = [&](const char* file) {
    k->SetFilename(file);
    if (HasConditions(all)) SetWrapper(*k, "ws-container-ctrl", all, false, "", "");
    if (place.title) SetOptional(*k, "TITLE", place.title_text ? *place.title_text : var.Title);
    SetGenerationValue(*k, "DTITLE", var.Title);
    SetOptional(*k, "VARGROUP", place.vargroup);
    SetGenerationValue(*k, "VARIABLE", var.Variable);
    // The channel of an enclosing column takes precedence over the control's own.
    SetOptional(*k, "CHANNEL", place.channel ? *place.channel : ChannelOf(control));
    SetOptional(*k, "BYPASS", bypass);
    SetOptional(*k, "DESCRIPTION", var.Description);
    if (place.first) k->ShowSection("FIRST");
    if (place.align) k->ShowSection("ALIGN");
  };
  // For controls whose label stands beside them. The wrapper is written without conditions too,
  // because it carries the title column and description; place.title and place.title_text are not
  // used here.
  auto text_control = [&](const char* file, const char* classes = "ws-bloc") {
    k->SetFilename(file);
    SetWrapper(*k, classes, all, place.align, var.Title, var.Description);
    SetGenerationValue(*k, "CTITLE", var.Title);
    SetOptional(*k, "VARGROUP", place.vargroup);
    SetGenerationValue(*k, "VARIABLE", var.Variable);
    SetOptional(*k, "CHANNEL", place.channel ? *place.channel : ChannelOf(control));
    SetOptional(*k, "BYPASS", bypass);
  };
  if (std::get_if<webxml::WorkSlider>(&control)) {
    value_control("slider");
    SetOptional(*k, "MIN", var.Min);
    SetOptional(*k, "MAX", var.Max);
    SetOptional(*k, "STEP", var.Step);
    SetOptional(*k, "PRECISION", var.Precision);
    SetOptional(*k, "LOGSCALE", var.LogScale);
    SetOptional(*k, "CHANNELS", var.Channels);
    SetOptional(*k, "DIMS", var.Dims);
    SetOptional(*k, "UNIT", var.Unit);
    SetOptional(*k, "VARMIN", var.VarMin);
    SetOptional(*k, "VARMAX", var.VarMax);
    if (var.NoAll) k->ShowSection("NOALL");
  } else if (const auto* onoff = std::get_if<webxml::WorkOnOff>(&control)) {
    // Comes before value_control so that the item count is checked before any part of the control
    // is filled in.
    const webxml::WorkItemList& on = SecondItemOf(*onoff);
    value_control("onoff");
    SetGenerationValue(*k, "TEXTOFF", onoff->Items[0].Value);
    SetGenerationValue(*k, "TEXTON", on.Value);
  } else if (const auto* combo = std::get_if<webxml::WorkCombo>(&control)) {
    value_control("combo");
    SetOptional(*k, "LISTITEMVAR", combo->ListItemVar);
    SetOptional(*k, "LISTITEMVARID", combo->ListItemVarId);
    SetOptional(*k, "VARMODE", combo->VarMode);
    SetOptional(*k, "DIMS", var.Dims);
    SetOptional(*k, "MODE", combo->Mode);
    FillOptions(*k, combo->Items);
  } else if (std::get_if<webxml::WorkRadioButton>(&control)) {
    value_control("radiobutton");
  } else if (const auto* meter = std::get_if<webxml::WorkMeter>(&control); meter && kind == "htmlctrl") {
    // Must be tested before the general meter branch, which would otherwise write this control as
    // a text meter since both have the same type.
    k->SetFilename("htmlctrl");
    if (HasConditions(all)) SetWrapper(*k, "ws-container-ctrl", all, false, "", "");
    SetGenerationValue(*k, "CTITLE", var.Title);
    SetGenerationValue(*k, "CDATA", meter->CData);
  } else if (meter) {
    // The variable meter from the condition above is still in scope here and is known to be no
    // "htmlctrl".
    text_control("metertext");
    if (meter->Type == "localdate") k->ShowSection("NOOVERFLOW");
    SetOptional(*k, "PRECISION", var.Precision);
    SetOptional(*k, "TYPE", meter->Type);
    SetOptional(*k, "UNIT", var.Unit);
    SetOptional(*k, "DIMS", var.Dims);
    SetOptional(*k, "MAXVAL", meter->MaxVal);
    SetOptional(*k, "VARERROR", meter->VarError);
  } else if (const webxml::WorkAnyEdit* edit = EditOf(control)) {
    // Uses the element name as the sub-template name, as the setup page does, so the work template
    // needs a part for each edit name that Allowed accepts.
    text_control(kind.c_str());
    SetGenerationValue(*k, "INPUTTYPE", kind == "password" ? "password" : "text");
    if (kind == "hostname") k->ShowSection("HOSTNAME");
    SetOptional(*k, "NAME", edit->InputName);
    SetOptional(*k, "MAXVAL", edit->MaxVal);
    SetOptional(*k, "MIN", var.Min);
    SetOptional(*k, "MAX", var.Max);
    SetOptional(*k, "VARMIN", var.VarMin);
    SetOptional(*k, "VARMAX", var.VarMax);
    SetOptional(*k, "PRECISION", var.Precision);
    SetOptional(*k, "LANGUAGE", edit->Language);
    SetOptional(*k, "CODELIST", edit->CodeList);
    SetOptional(*k, "SHOWCODELIST", edit->ShowCodeList);
    SetOptional(*k, "SETCODEVAR", edit->SetCodeVar);
    SetOptional(*k, "CODEERROR", edit->CodeError);
    k->ShowSection(edit->Mode == "dialog" ? "DIALOG" : "INLINE");
  } else if (const auto* file = std::get_if<webxml::WorkFile>(&control)) {
    if (file->Type != "download" && file->Type != "upload") Panic("File Unknown type in setup");
    text_control("file");
    k->ShowSection(file->Type == "download" ? "DOWNLOAD" : "UPLOAD");
    SetOptional(*k, "FTYPE", file->Type);
    SetOptional(*k, "FMODE", file->Mode);
    SetOptional(*k, "FILENAME", file->FileName);
    SetOptional(*k, "FILEEXT", file->FileExt);
  } else if (const auto* freq = std::get_if<webxml::WorkFreq>(&control)) {
    k->SetFilename("freq");
    if (HasConditions(all)) SetWrapper(*k, "ws-container-ctrl", all, false, "", "");
    SetGenerationValue(*k, "ALIGNCLASS", place.first ? "layout-ws-forcealign" : "layout-ws-align");
    Dictionary* e = k->AddIncludeDictionary("ELEMENT");
    FillFreqElement(*e, *freq, var.Id, bypass);
    // Replaces the display-only mode that FillFreqElement has just set; placed before that call it
    // would be overwritten.
    SetGenerationValue(*e, "FREQMODE", "accesswritepreset");
    if (place.first) e->ShowSection("FORCEDIMS");
    e->ShowSection("ALLMODE");
  } else if (const auto* col = std::get_if<webxml::WorkCol>(&control)) {
    k->SetFilename("col");
    // Works on a copy, so what the column sets does not reach the controls after it. Bypass
    // variable, bloc title and alignment of the place carry over into the column.
    WorkPlace inner = place;
    inner.kind = WorkPlace::kCol;
    inner.vargroup = col->Id;
    // An empty channel or bypass variable on the column leaves the optional unset, and the
    // controls then keep their own.
    if (!col->Channel.empty()) inner.channel = col->Channel;
    if (!col->WorkAllControl.Bypassvar.empty()) inner.col_bypass = col->WorkAllControl.Bypassvar;
    for (size_t i = 0; i < col->Control.size(); ++i) {
      // Only the top control of the row's first column counts as first. In a column of three, the
      // top one shows the column's Group as its title and the two below show none.
      inner.first = place.first && i == 0;
      inner.title = i == 0;
      inner.title_text = col->Group;
      FillWorkControl(*k, "CTRL", col->Control[i], inner);
    }
  } else if (const auto* setup = std::get_if<webxml::WorkSetup>(&control)) {
    k->SetFilename("setup");
    SetWrapper(*k, "ws-bloc", all, place.align, setup->Title, "");
    // Built with the same "_setupdlg" ending as the dialogs of table rows, so the ids of setups
    // and rows should not coincide within a page.
    SetGenerationValue(*k, "DLGID", setup->Id + "_setupdlg");
    SetGenerationValue(*k, "DLGTITLE", setup->Title);
    FillDialogItems(*k, setup->Item);
  } else if (const auto* dyn = std::get_if<webxml::WorkDynTable>(&control)) {
    k->SetFilename("dynamictable");
    SetWrapper(*k, "", all, place.align, var.Title, var.Description);
    FillDynamicTable(*k->AddIncludeDictionary("TABLE"), *dyn, true);
  } else if (const auto* vumeter = std::get_if<webxml::WorkVumeter>(&control)) {
    k->SetFilename(place.kind == WorkPlace::kTable ? "table_vumeter" : "vumeter");
    // In a table the include is the meter itself. In a left row the meter sits one level deeper,
    // below its title, so m points to where its attributes belong.
    Dictionary* m = k;
    if (place.kind != WorkPlace::kTable) {
      // A titled meter right after another meter gets a class of its own, and therefore a wrapper
      // even without conditions. An untitled one is wrapped only for its conditions.
      const bool prevu = place.after_meter && !var.Title.empty();
      if (HasConditions(all) || prevu) SetWrapper(*k, prevu ? "ws-container-ctrl-prevu" : "ws-container-ctrl", all, false, "", "");
      SetOptional(*k, "HTITLE", var.Title);
      m = k->AddIncludeDictionary("METER");
      m->SetFilename("table_vumeter");
    }
    FillWorkMeter(*m, *vumeter, bypass);
  } else if (const auto* dbl = std::get_if<webxml::WorkVumeterDbl>(&control)) {
    k->SetFilename("vumeterdbl");
    if (HasConditions(all)) SetWrapper(*k, "ws-container-ctrl", all, false, "", "");
    SetOptional(*k, "HTITLE", var.Title);
    FillDoubleMeter(*k, *dbl, bypass);
  } else if (const auto* eq = std::get_if<webxml::WorkParamEQ>(&control)) {
    k->SetFilename("parameq");
    if (HasConditions(all)) SetWrapper(*k, "ws-container-ctrl", all, false, "", "");
    FillParamEq(*k, *eq, bypass, place.bloc_title);
    if (eq->WorkAllControl.IsMeter()) k->ShowSection("DISPLAYONLY");
  } else if (std::get_if<webxml::WorkLumeral>(&control)) {
    k->SetFilename("lumeral");
    if (HasConditions(all)) SetWrapper(*k, "ws-container-ctrl", all, false, "", "");
    SetGenerationValue(*k, "ID", var.Id);
    // A lumeral is bound through VarMeters; the binding's usual Variable is not read. The diagram
    // does the same.
    SetGenerationValue(*k, "VARIABLE", var.VarMeters);
    SetOptional(*k, "BYPASS", bypass);
    SetOptional(*k, "BLOCTITLE", place.bloc_title);
  }
}

// A row ("row" or "rowtable"): its controls, the first flagged, then its
// groups, all flagged first when the group is its row's first.
void FillRow(Dictionary& k, const webxml::WorkRow& row, const webxml::WorkBloc& bloc) {
  // The element name, not the content, decides the form of the row.
  const bool rowtable = row.XMLName.Local == "rowtable";
  k.SetFilename(rowtable ? "rowtable" : "row");
  SetOptional(k, "COLUMN", row.Column);
  WorkPlace place;
  place.bloc_bypass = bloc.BypassVar;
  place.bloc_title = bloc.Title;
  for (size_t i = 0; i < row.Control.size(); ++i) {
    place.first = i == 0;
    const webxml::Control& control = row.Control[i];
    // A preset table is taken only in a "rowtable"; in a plain row it goes to FillWorkControl,
    // which refuses it. A dynamic table is accepted in both: directly and without MODE here,
    // wrapped and with MODE there.
    if (rowtable && std::get_if<webxml::WorkTable>(&control)) {
      FillTable(*k.AddIncludeDictionary("CTRL"), std::get<webxml::WorkTable>(control), place);
    } else if (rowtable && std::get_if<webxml::WorkDynTable>(&control)) {
      FillDynamicTable(*k.AddIncludeDictionary("CTRL"), std::get<webxml::WorkDynTable>(control), false);
    } else {
      FillWorkControl(k, "CTRL", control, place);
    }
  }
  // Groups belong to plain rows only; those of a "rowtable" are not read.
  if (rowtable) return;
  // The same place is used again with its bypass variable and bloc title, and only the kind
  // changes. Dynamic tables are thereby refused inside groups.
  place.kind = WorkPlace::kGroup;
  for (size_t g = 0; g < row.Group.size(); ++g) {
    const webxml::WorkGroup& group = row.Group[g];
    Dictionary* gd = k.AddIncludeDictionary("GROUP");
    gd->SetFilename("group");
    SetOptional(*gd, "COLUMN", group.Column);
    SetWorkVisibility(*gd, group.ShowVar, group.HideVar, "", true);
    // Here the flag is set per group: all controls of group 0 count as first and none of the later
    // groups, whereas among the row's direct controls only index 0 does.
    place.first = g == 0;
    for (const webxml::Control& control : group.Control) FillWorkControl(*gd, "CTRL", control, place);
  }
}

void FillConfig(Dictionary& c, const webxml::WorkConfig& config, const webxml::WorkBloc& bloc) {
  SetGenerationValue(c, "CID", config.Id);
  SetWorkVisibility(c, config.ShowVar, config.HideVar, "C_", true);
  if (config.HasLeftRight()) {
    // Left rows accept equalisers, meters and lumerals; any other control there becomes an empty
    // div.
    WorkPlace left;
    left.kind = WorkPlace::kLeft;
    left.bloc_bypass = bloc.BypassVar;
    left.bloc_title = bloc.Title;
    for (const webxml::WorkRow& row : config.Row) {
      if (row.XMLName.Local != "left") continue;
      Dictionary* l = c.AddSectionDictionary("LEFT");
      SetGenerationValue(*l, "LSPAN", row.Span);
      SetGenerationValue(*l, "LVSPAN", row.VSpan);
      // Reset for each row, so the first meter of a left row never counts as following one from
      // the row before.
      left.after_meter = false;
      for (const webxml::Control& control : row.Control) {
        FillWorkControl(*l, "LCTRL", control, left);
        // Set after the control is written, so during the next call it describes the control
        // before. A control of another kind in between clears it.
        left.after_meter = std::get_if<webxml::WorkVumeter>(&control) || std::get_if<webxml::WorkVumeterDbl>(&control);
      }
    }
  }
  const std::vector<webxml::WorkRow> rows = config.GetConfigRow();
  // Counts the rows of both kinds; a single row gets no container.
  if (rows.size() >= 2) c.ShowSection("ROWCONTAINER");
  // Two passes put the table rows in front and keep the order within each kind: row A, rowtable B,
  // row C come out as B, A, C.
  for (bool tables : {true, false})
    for (const webxml::WorkRow& row : rows)
      if ((row.XMLName.Local == "rowtable") == tables) FillRow(*c.AddIncludeDictionary("ROW"), row, bloc);
  for (const webxml::WorkRow& row : config.Row)
    if (row.XMLName.Local == "right") {
      // The name is changed on a copy, since the description is read-only here and is used by the
      // other pieces as well. FillRow then treats it as a plain row with its groups.
      webxml::WorkRow as_row = row;
      as_row.XMLName.Local = "row";
      FillRow(*c.AddIncludeDictionary("RIGHT"), as_row, bloc);
    }
}

void FillBloc(Dictionary& b, const webxml::WorkBloc& bloc) {
  SetGenerationValue(b, "BID", bloc.Id);
  SetWorkVisibility(b, bloc.ShowVar, bloc.HideVar, "B_");
  // Exactly one of BYPASSBT and NOBYPASS is shown, depending on whether the bloc has a bypass
  // variable.
  if (!bloc.BypassVar.empty()) {
    Dictionary* bt = b.AddSectionDictionary("BYPASSBT");
    SetGenerationValue(*bt, "BYPASSVAR", bloc.BypassVar);
    SetOptional(*bt, "SBV", bloc.ShowBypassVar);
  } else {
    b.ShowSection("NOBYPASS");
  }
  SetOptional(b, "BTITLEVAR", bloc.TitleVar);
  SetGenerationValue(b, "BTITLE", bloc.Title);
  // Each configuration is written twice: as an entry in the list and as the container with its
  // rows. Both carry the same id and the same conditions, under different prefixes, so they have
  // to be changed together.
  for (const webxml::WorkConfig& config : bloc.Config) {
    Dictionary* e = b.AddSectionDictionary("CENTRY");
    SetWorkVisibility(*e, config.ShowVar, config.HideVar, "CE_", true);
    SetGenerationValue(*e, "CEID", config.Id);
    SetGenerationValue(*e, "CETITLE", config.Title);
    if (config.VarInfo.empty())
      e->ShowSection("CENOINFO");
    else
      SetOptional(*e, "CEINFO", config.VarInfo);
    FillConfig(*b.AddSectionDictionary("CONFIG"), config, bloc);
  }
  // One of the four variables is enough for the element; the unset ones are left out of it.
  if (!bloc.StateVar.empty() || !bloc.ValueVar.empty() || !bloc.ErrorVarShow.empty() || !bloc.ValueVarShow.empty()) {
    Dictionary* state = b.AddSectionDictionary("STATEDIV");
    SetOptional(*state, "STATEVAR", bloc.StateVar);
    SetOptional(*state, "VALUEVAR", bloc.ValueVar);
    SetOptional(*state, "ERRORVARSHOW", bloc.ErrorVarShow);
    SetOptional(*state, "VALUEVARSHOW", bloc.ValueVarShow);
  }
}

// A diagram bloc's button: its parametric equaliser, column or lumeral, and
// without equaliser or column all its meters in a "vucontainer".
void FillDiagramBloc(Dictionary& d, const webxml::WorkDiagramBloc& bloc) {
  SetWorkVisibility(d, bloc.ShowVar, bloc.HideVar, "DB_");
  if (!bloc.ShowVar.empty() || !bloc.HideVar.empty()) d.ShowSection("DBWRAP");
  SetGenerationValue(d, "WORKID", bloc.WorkId);
  SetGenerationValue(d, "BUTTONCLASS", bloc.Control.empty() ? "button-noctrl" : "button");
  SetOptional(d, "DBBYPASS", bloc.BypassVar);
  SetGenerationValue(d, "DBTITLE", bloc.Title);
  // The controls are gone through twice: first for equaliser, column and lumeral, then for the
  // meters. A lumeral does not set this flag, so a bloc with a lumeral still gets its meters,
  // while an equaliser or column ends the function after the first pass.
  bool eq_or_col = false;
  for (const webxml::Control& control : bloc.Control) {
    const webxml::WorkAllControl* all = webxml::AllControlOf(control);
    const std::string bypass = MergeBypassVar(all ? all->Bypassvar : "", bloc.BypassVar);
    if (const auto* eq = std::get_if<webxml::WorkParamEQ>(&control)) {
      eq_or_col = true;
      Dictionary* k = d.AddIncludeDictionary("DCTRL");
      k->SetFilename("diagramparameq");
      FillParamEq(*k, *eq, bypass, bloc.Title);
    } else if (const auto* col = std::get_if<webxml::WorkCol>(&control)) {
      eq_or_col = true;
      Dictionary* k = d.AddIncludeDictionary("DCTRL");
      k->SetFilename("diagramcol");
      for (const webxml::Control& inner : col->Control) {
        const auto* meter = std::get_if<webxml::WorkMeter>(&inner);
        // From a column the diagram takes only the text meters; its other controls are passed
        // over.
        if (!meter || !Named(inner, "metertext")) continue;
        Dictionary* t = k->AddIncludeDictionary("DC");
        t->SetFilename("diagrammetertext");
        SetGenerationValue(*t, "VARIABLE", meter->Control_Var.Variable);
        SetOptional(*t, "PRECISION", meter->Control_Var.Precision);
        SetOptional(*t, "TYPE", meter->Type);
        SetOptional(*t, "UNIT", meter->Control_Var.Unit);
      }
    } else if (const auto* lumeral = std::get_if<webxml::WorkLumeral>(&control)) {
      Dictionary* k = d.AddIncludeDictionary("DCTRL");
      k->SetFilename("diagramlumeral");
      SetGenerationValue(*k, "ID", lumeral->Control_Var.Id);
      SetGenerationValue(*k, "VARIABLE", lumeral->Control_Var.VarMeters);
      SetOptional(*k, "BYPASS", bypass);
      SetOptional(*k, "BLOCTITLE", bloc.Title);
    }
  }
  if (eq_or_col) return;
  Dictionary* container = d.AddSectionDictionary("VUCONTAINER");
  if (bloc.Row) container->ShowSection("DBROW");
  for (const webxml::Control& control : bloc.Control) {
    const std::string kind = webxml::XmlNameOf(control).Local;
    const webxml::WorkAllControl* all = webxml::AllControlOf(control);
    const std::string bypass = MergeBypassVar(all ? all->Bypassvar : "", bloc.BypassVar);
    const webxml::Control_Var* var = VarOf(control);
    Dictionary* k = nullptr;
    // Adds the wrapper and the inner include only for a kind that is drawn, then leaves k pointing
    // at the inner one for the branch to fill.
    auto inner = [&](const char* file) {
      Dictionary* wrapper = container->AddIncludeDictionary("DVU");
      wrapper->SetFilename("diagramcontrol");
      k = wrapper->AddIncludeDictionary("DC");
      k->SetFilename(file);
    };
    if (IsVerticalMeter(control)) {
      inner("diagramvumeter");
      FillWorkMeter(*k, std::get<webxml::WorkVumeter>(control), bypass);
    } else if (const auto* dbl = std::get_if<webxml::WorkVumeterDbl>(&control)) {
      inner("diagramvumeterdbl");
      FillDoubleMeter(*k, *dbl, bypass);
    } else if (const auto* meter = std::get_if<webxml::WorkMeter>(&control); meter && kind == "metertext") {
      inner("diagrammetertext");
      // A WorkMeter has a Control_Var, so VarOf has returned a pointer into this control and not
      // null.
      SetGenerationValue(*k, "VARIABLE", var->Variable);
      SetOptional(*k, "BYPASS", bypass);
      SetOptional(*k, "PRECISION", var->Precision);
      SetOptional(*k, "TYPE", meter->Type);
      SetOptional(*k, "UNIT", var->Unit);
    } else if (const auto* led = std::get_if<webxml::WorkLed>(&control); led && kind == "led") {
      inner("diagramled");
      SetGenerationValue(*k, "VARIABLE", var->Variable);
      SetOptional(*k, "CHANNELS", var->Channels);
      SetOptional(*k, "DTITLE", var->Title);
      SetOptional(*k, "VARERROR", led->VarError);
    }
  }
}

// The preset bar's switches and load or save buttons; other kinds nothing.
void FillPresetBar(Dictionary& tab, const webxml::WorkPresetBar& bar) {
  for (const webxml::Control& control : bar.Control) {
    if (const auto* onoff = std::get_if<webxml::WorkOnOff>(&control); onoff && Named(control, "onoff")) {
      // Checks the item count before the section is added and before Items[0] is read.
      const webxml::WorkItemList& on = SecondItemOf(*onoff);
      Dictionary* b = tab.AddSectionDictionary("BARCTRL")->AddSectionDictionary("BARONOFF");
      if (onoff->Mode == "alert") b->ShowSection("ALERT");
      // A switch on a general setting needs only the load class; any other switch gets the class
      // for writing presets.
      SetGenerationValue(*b, "ACCESSCLASS",
                         onoff->Control_Var.IsSettingGeneralVar ? "accessloadpreset" : "accesswritepreset");
      SetGenerationValue(*b, "BVARIABLE", onoff->Control_Var.Variable);
      SetOptional(*b, "BCHANNEL", onoff->Channel);
      // Only the control's own bypass variable counts: the bar lies outside the blocs, so nothing
      // is merged.
      SetOptional(*b, "BBYPASS", onoff->WorkAllControl.Bypassvar);
      SetGenerationValue(*b, "BTEXTOFF", onoff->Items[0].Value);
      SetGenerationValue(*b, "BTEXTON", on.Value);
    } else if (const auto* ls = std::get_if<webxml::WorkLoadSave>(&control)) {
      Dictionary* b = tab.AddSectionDictionary("BARCTRL")->AddSectionDictionary("BARLOADSAVE");
      SetGenerationValue(*b, "LSTYPE", ls->Load ? "load" : "save");
      SetGenerationValue(*b, "LSPRESET", ls->Preset);
      SetOptional(*b, "LSNAME", ls->PresetName);
      SetOptional(*b, "LSEXT", ls->PresetExtension);
      SetGenerationValue(*b, "LSTITLE", ls->Title);
    }
  }
}

// The full tab's display with the "ws_fullvu" class, no dialog copy.
void FillFullTab(Dictionary& tab, const webxml::WorkFullTab& full) {
  for (const webxml::Control& control : full.Control) {
    const webxml::Control_Var* var = VarOf(control);
    // Filters by name and binding before the section is added, so other kinds leave no empty
    // FULLTAB. The pointer is needed below for the id.
    if (!var || !IsDisplay(webxml::XmlNameOf(control).Local)) continue;
    const webxml::WorkAllControl* all = webxml::AllControlOf(control);
    Dictionary* k = tab.AddSectionDictionary("FULLTAB")->AddIncludeDictionary("FULL");
    // Gives "vu_freq", "vu_spectrum", "vu_mpxpower" or "vu_history", as IsDisplay has let no other
    // name through.
    k->SetFilename("vu_" + webxml::XmlNameOf(control).Local);
    SetWorkVisibility(*k, all ? all->ShowVar : "", all ? all->HideVar : "");
    Dictionary* e = k->AddIncludeDictionary("ELEMENT");
    FillDisplayElement(*e, control, var->Id, MergeBypassVar(all ? all->Bypassvar : "", ""));
    e->ShowSection("FULLVU");
  }
}

}  // namespace

Piece CreateWork(const webxml::Descr& descr) {
  // Loads setup.html under a prefix because its part names, such as "slider" and "combo", are also
  // names of the work area's own parts. With the prefix, "slider" and "work_setupdlg_slider" stand
  // side by side in one set.
  return Build("work.html",
               [&](Dictionary& data) {
                 const auto& tabs = descr.Work.Tab;
                 if (tabs.empty()) data.ShowSection("NOTABS");
                 for (size_t i = 0; i < tabs.size(); ++i) {
                   const webxml::WorkTab& tab = tabs[i];
                   Dictionary* t = data.AddSectionDictionary("TAB");
                   // A lone tab gets neither id nor conditions, as CreateHeaderTab writes no
                   // button for it. From two tabs on, the first is shown and the rest start
                   // hidden.
                   if (tabs.size() >= 2) {
                     t->ShowSection("WSTAB");
                     SetGenerationValue(*t, "TABID", tab.Id);
                     t->ShowSection(i == 0 ? "TABFIRST" : "TABHIDDEN");
                     SetWorkVisibility(*t, tab.ShowVar, tab.HideVar, "TAB_");
                   }
                   if (tab.Diagram.DiagramBloc.empty()) {
                     t->ShowSection("NODIAGRAM");
                   } else {
                     Dictionary* diagram = t->AddSectionDictionary("DIAGRAM");
                     for (const webxml::WorkDiagramBloc& bloc : tab.Diagram.DiagramBloc)
                       FillDiagramBloc(*diagram->AddSectionDictionary("DBLOC"), bloc);
                   }
                   if (tab.Id == "process") t->ShowSection("PROCESSTAB");
                   FillPresetBar(*t, tab.PresetBar);
                   // Blocs take precedence: a full tab is written only when the tab has no bloc,
                   // and a tab with neither keeps just its diagram and preset bar.
                   if (!tab.Bloc.empty()) {
                     Dictionary* blocs = t->AddSectionDictionary("BLOCS");
                     for (const webxml::WorkBloc& bloc : tab.Bloc) FillBloc(*blocs->AddSectionDictionary("BLOC"), bloc);
                   } else if (tab.FullTab) {
                     FillFullTab(*t, *tab.FullTab);
                   }
                 }
               },
               {{"displays.html"}, {"setup.html", "work_setupdlg_"}});
}

}  // namespace brelvox::web::webhtml
