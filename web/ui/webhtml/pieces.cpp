#include "web/ui/webhtml/pieces.h"

#include <algorithm>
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
constexpr std::string_view kPartMark = "<%!template ";

// Parses the embedded template `name` into the set: the text before the
// first part mark is the template itself, each "<%!template NAME%>" line
// starts a sub-template NAME for the includes.
std::string ParseEmbedded(HtmlTemplateSet& set, const std::string& name) {
  const std::string_view text = EmbeddedTemplate(name);
  if (text.empty()) return "HTML template \"" + name + "\" is not embedded";
  std::string part_name = name;
  for (size_t at = 0;;) {
    const size_t mark = text.find(kPartMark, at);
    const std::string_view body = text.substr(at, mark == std::string_view::npos ? std::string_view::npos : mark - at);
    if (std::string error = set.Add(part_name, std::string(kGenerationHead) + std::string(body)); !error.empty())
      return error;
    if (mark == std::string_view::npos) return {};
    const size_t close = text.find("%>", mark);
    if (close == std::string_view::npos) return "HTML template \"" + name + "\": unfinished part mark";
    part_name = std::string(text.substr(mark + kPartMark.size(), close - mark - kPartMark.size()));
    at = close + 2;
  }
}

// Parses the embedded template, fills its dictionary and formats the result.
// `shared` names embedded files whose sub-templates the template includes.
Piece Build(const std::string& name, const std::function<void(Dictionary&)>& fill,
            std::initializer_list<const char*> shared = {}) {
  Piece piece;
  HtmlTemplateSet set;
  for (const char* file : shared)
    if (!(piece.error = ParseEmbedded(set, file)).empty()) return piece;
  if ((piece.error = ParseEmbedded(set, name)).empty()) {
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
void SetOptional(Dictionary& data, const std::string& key, const std::string& value) {
  if (value.empty()) return;
  SetGenerationValue(data, key, value);
  data.ShowSection(key);
}

enum class Attributes { kOne, kBoth };

// The show class and attribute, else the hide ones; kBoth writes the hide
// attribute beside the show one. A shown section is seen by the sections
// inside it too, so nested levels name theirs with a prefix of their own.
void SetVisibility(Dictionary& data, const std::string& show, const std::string& hide,
                   Attributes attributes = Attributes::kOne, const std::string& level = "") {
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

bool Named(const webxml::Control& control, std::string_view name) { return webxml::XmlNameOf(control).Local == name; }

bool IsVerticalMeter(const webxml::Control& control) {
  return std::get_if<webxml::WorkVumeter>(&control) && (Named(control, "vumeter") || Named(control, "var"));
}

// A plain title, or a dynamic one with the title as format.
void SetTitle(Dictionary& data, const std::string& title, const std::string& title_var) {
  SetGenerationValue(data, "TITLE", title);
  if (title_var.empty()) {
    data.ShowSection("PLAIN");
  } else {
    data.ShowSection("DYNAMIC");
    SetGenerationValue(data, "TITLEVAR", title_var);
  }
}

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
      SetTitle(*entry, item.Title, item.TitleVar);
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

namespace {

// The variable binding of a control, none for the kinds without one.
const webxml::Control_Var* VarOf(const webxml::Control& control) {
  return std::visit(
      [](const auto& r) -> const webxml::Control_Var* {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, webxml::WorkPasswordEdit>)
          return &r.WorkAnyEdit.Control_Var;
        else if constexpr (requires { r.Control_Var; })
          return &r.Control_Var;
        else
          return nullptr;
      },
      control);
}

const webxml::WorkAnyEdit* EditOf(const webxml::Control& control) {
  if (const auto* edit = std::get_if<webxml::WorkAnyEdit>(&control)) return edit;
  if (const auto* password = std::get_if<webxml::WorkPasswordEdit>(&control)) return &password->WorkAnyEdit;
  return nullptr;
}

// The include of a control's own markup on the setup page, by element name.
void FillSetupKind(Dictionary& line, const webxml::Control& control, const std::string& kind, bool local) {
  const webxml::Control_Var empty;
  const webxml::Control_Var& var = VarOf(control) ? *VarOf(control) : empty;
  const webxml::WorkAllControl* all = webxml::AllControlOf(control);
  const std::string bypass = MergeBypassVar(all ? all->Bypassvar : "", "");
  Dictionary* k = line.AddIncludeDictionary("KIND");
  auto include = [&](const char* file) { k->SetFilename(file); };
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
    if (local) k->ShowSection("LOCAL");
  };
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
      Dictionary* option = k->AddSectionDictionary("OPTION");
      SetGenerationValue(*option, "VALUE", item.Value);
      SetOptional(*option, "SHOW", item.ShowVar);
      SetGenerationValue(*option, "OPTIONTITLE", item.Title);
    }
  } else if (const webxml::WorkAnyEdit* edit = EditOf(control)) {
    const bool editarea = kind == "editarea", codeedit = kind == "codeedit", ipaddress = kind == "ipaddress";
    include(editarea ? "editarea" : codeedit ? "codeedit" : ipaddress ? "ipaddress" : "edit");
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
    k->ShowSection(edit->Mode == "dialog" ? "DIALOG" : "INLINE");
  } else if (std::get_if<webxml::WorkEditAdvertise>(&control)) {
    include("edit");
    common();
    SetGenerationValue(*k, "INPUTTYPE", "text");
  } else if (const auto* file = std::get_if<webxml::WorkFile>(&control)) {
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
    if (kind == "htmlctrl") {
      include("htmlctrl");
      SetGenerationValue(*k, "CDATA", meter->CData);
      return;
    }
    include("metertext");
    common();
    if (kind == "metertextmultiline") k->ShowSection("MULTILINE");
    SetOptional(*k, "TYPE", meter->Type);
    SetOptional(*k, "UNIT", var.Unit);
    SetOptional(*k, "MAXVAL", meter->MaxVal);
    SetOptional(*k, "VARERROR", meter->VarError);
  }
}

constexpr std::string_view kSetupKinds[] = {
    "slider",   "onoff",         "combo", "edit",    "editarea",  "codeedit",           "password", "ipaddress",
    "hostname", "editadvertise", "file",  "vumeter", "metertext", "metertextmultiline", "htmlctrl"};

// One control of a setup item: a "line" with its title and its markup, or a
// console alone. Kinds the setup page does not know get an empty "ctrl".
void FillSetupControl(Dictionary& data, const webxml::Control& control, bool validate) {
  data.SetFilename("control");
  const std::string kind = webxml::XmlNameOf(control).Local;
  const webxml::Control_Var* var = VarOf(control);
  if (kind == "debugconsole") {
    SetGenerationValue(*data.AddSectionDictionary("CONSOLE"), "VARIABLE", var ? var->Variable : "");
    return;
  }
  Dictionary* line = data.AddSectionDictionary("LINE");
  if (const webxml::WorkAllControl* all = webxml::AllControlOf(control))
    SetVisibility(*line, all->ShowVar, all->HideVar, Attributes::kOne, "LINE_");
  SetGenerationValue(*line, "CTRLTITLE", var ? var->Title : "");
  if (var) SetOptional(*line, "DESCRIPTION", var->Description);
  if (std::find(std::begin(kSetupKinds), std::end(kSetupKinds), kind) != std::end(kSetupKinds))
    FillSetupKind(*line, control, kind, validate);
}

}  // namespace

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
  if (width == "small" || width == "medium" || width == "default" || width == "large") return "layout-vu-span-" + width;
  return variable.empty() ? "layout-vu-span1" : "layout-vu-span2";
}

// The frequency display element (sub-template "freq_element").
void FillFreqElement(Dictionary& k, const webxml::WorkFreq& freq, const std::string& id, const std::string& bypass) {
  const webxml::Control_Var& var = freq.Control_Var;
  k.SetFilename("freq_element");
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
  SetOptional(k, "VARINPK", var.VarInPeak);
  SetOptional(k, "VARINVU", var.VarInVu);
  if (spectrum.FreqLog) k.ShowSection("FREQLOG");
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
  std::visit(
      [&](const auto& r) {
        if constexpr (requires { r.Width; }) width = r.Width;
      },
      control);
  k.SetFilename(!strip ? "display" : kind == "freq" ? "freq" : "pipcontrol");
  SetGenerationValue(k, "SPAN", DisplaySpan(width, var->Variable));
  auto instance = [&](Dictionary& e, const std::string& instance_id) {
    if (const auto* freq = std::get_if<webxml::WorkFreq>(&control))
      FillFreqElement(e, *freq, instance_id, bypass);
    else if (const auto* spectrum = std::get_if<webxml::WorkSpectrum>(&control))
      FillSpectrumElement(e, *spectrum, instance_id, bypass);
    else if (const auto* mpx = std::get_if<webxml::WorkMpxPower>(&control))
      FillMpxPowerElement(e, *mpx, instance_id, bypass);
    else if (const auto* history = std::get_if<webxml::WorkHistory>(&control))
      FillHistoryElement(e, *history, instance_id);
  };
  instance(*k.AddIncludeDictionary("ELEMENT"), id);
  if (strip && kind != "freq") instance(*k.AddIncludeDictionary("DIALOG"), ConcatString(id, "dlgctrl", "_"));
}

// One control of a panel group, by element name; other kinds write nothing.
void FillPanelControl(Dictionary& group, const webxml::Control& control, const std::string& group_bypass) {
  const webxml::WorkAllControl* all = webxml::AllControlOf(control);
  const std::string bypass = MergeBypassVar(all ? all->Bypassvar : "", group_bypass);
  if (IsVerticalMeter(control)) {
    const auto& meter = std::get<webxml::WorkVumeter>(control);
    Dictionary* k = group.AddIncludeDictionary("VU");
    k->SetFilename("vumeter");
    FillMeterAttributes(*k, meter);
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
  bool first_meter = true;
  for (const webxml::Control& control : controls) {
    const std::string kind = webxml::XmlNameOf(control).Local;
    const webxml::Control_Var empty;
    const webxml::Control_Var& var = VarOf(control) ? *VarOf(control) : empty;
    const webxml::WorkAllControl* all = webxml::AllControlOf(control);
    const std::string show = all ? all->ShowVar : "", hide = all ? all->HideVar : "";
    const std::string bypass = MergeBypassVar(all ? all->Bypassvar : "", group_bypass);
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
      if (first_meter) k->ShowSection("FIRST");
      first_meter = false;
      if (meter.Type != "dbl") k->ShowSection("SINGLE");
      FillMeterAttributes(*k, meter);
      SetOptional(*k, "BYPASS", bypass);
      SetOptional(*k, "TYPE", meter.Type);
      SetOptional(*k, "SELECTVAR", meter.VariableSelect);
      SetOptional(*k, "ENABLE", all ? all->EnableVar : "");
    } else if (IsDisplay(kind)) {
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
                   if (!group.Title.empty() || !group.TitleVar.empty()) {
                     Dictionary* title = g->AddSectionDictionary("TITLED");
                     SetGenerationValue(*title, "GTITLE", group.Title);
                     SetOptional(*title, "GBYPASS", group.BypassVar);
                     SetOptional(*title, "GTITLEVAR", group.TitleVar);
                   }
                   if (group.Vusubgroup.empty()) {
                     FillStripControls(*g->AddSectionDictionary("NOTITLE"), group.VU, group.BypassVar);
                     continue;
                   }
                   for (const webxml::Vusubgroup& sub : group.Vusubgroup) {
                     Dictionary* s = g->AddSectionDictionary("SUB");
                     SetVisibility(*s, sub.ShowVar, sub.HideVar, Attributes::kOne, "SUB_");
                     SetGenerationValue(*s, "STITLE", sub.Title);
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
                     FillStripControls(*s, sub.VU, group.BypassVar);
                   }
                 }
               },
               {"displays.html"});
}

}  // namespace brelvox::web::webhtml
