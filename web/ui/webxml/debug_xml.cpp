/*
 * Turns a Descr tree into an indented XML string by building a pugixml document in memory and then
 * saving it. Each control type has a Write overload that appends one element to the parent handed
 * down and fills it. WriteControls visits each variant to pick the overload, and containers such
 * as columns, rows and tables call it again for the controls they hold. Attributes come out in the
 * order of the append calls, even when child elements are appended in between. pugixml does not
 * merge repeated attribute names, so an overload has to keep the names it writes distinct.
 */
#include "web/ui/webxml/debug_xml.h"

#include <initializer_list>
#include <sstream>
#include <string_view>

#include <pugixml.hpp>

namespace brelvox::webxml {
namespace {

using Node = pugi::xml_node;
using Hidden = std::initializer_list<std::string_view>;

// An empty value leaves no attribute, so a field that was never set and one set to "" look the
// same in the output. "0" is not empty and is written. pugixml copies the text, so a temporary
// string may be passed.
void Attr(Node n, const char* name, const std::string& v) {
  if (!v.empty()) n.append_attribute(name) = v.c_str();
}
// Keeps the attribute when the value is empty, so an unset id shows up as id="" instead of
// vanishing as it would with Attr.
void Always(Node n, const char* name, const std::string& v) { n.append_attribute(name) = v.c_str(); }
// There is no "false" form here: a reader has to take a missing attribute as false.
void Flag(Node n, const char* name, bool v) {
  if (v) n.append_attribute(name) = "true";
}
// Unlike Flag, writes both states, so false is visible as "false".
void AlwaysFlag(Node n, const char* name, bool v) { n.append_attribute(name) = v ? "true" : "false"; }
// The text goes in as a CDATA child, so markup keeps its angle brackets instead of being escaped.
// Empty text adds no node.
void CData(Node n, const std::string& v) {
  if (!v.empty()) n.append_child(pugi::node_cdata).set_value(v.c_str());
}

// The record's own Local name wins over the caller's fallback: with fallback "Control", an empty
// Local gives a "Control" element and Local "gain" gives "gain". Space plays no part. The returned
// node is a handle into the document and must not outlive it.
Node Child(Node parent, const XmlName& name, const char* fallback) {
  return parent.append_child(name.Local.empty() ? fallback : name.Local.c_str());
}

// The comparison is exact and case-sensitive, so a hidden list has to spell the name just as the
// attribute is written: "ShowVar" does not hide "showvar".
bool IsHidden(Hidden hidden, std::string_view name) {
  for (auto h : hidden)
    if (h == name) return true;
  return false;
}

// The binding's attributes, but for those that the record's own fields of
// the same names hide.
void Var(Node n, const Control_Var& v, Hidden hidden = {}) {
  // Every string attribute below passes this filter. The flags and the description do not, so
  // naming them in the hidden list has no effect.
  auto a = [&](const char* name, const std::string& value) {
    if (!IsHidden(hidden, name)) Attr(n, name, value);
  };
  a("Title", v.Title);
  a("id", v.Id);
  a("Variable", v.Variable);
  a("Min", v.Min);
  a("Max", v.Max);
  a("Precision", v.Precision);
  a("Unit", v.Unit);
  a("LogScale", v.LogScale);
  a("Dims", v.Dims);
  a("Channels", v.Channels);
  a("Step", v.Step);
  a("StepVMinor", v.StepVMinor);
  a("StepVMajor", v.StepVMajor);
  a("StepHMinor", v.StepHMinor);
  a("StepHMajor", v.StepHMajor);
  Flag(n, "IsSettingVar", v.IsSettingVar);
  Flag(n, "IsSettingGeneralVar", v.IsSettingGeneralVar);
  // This adds a child node, yet the attributes appended after it still land in the element's start
  // tag.
  CData(n, v.Description);
  a("VariablePeak", v.VariablePeak);
  a("VariableVu", v.VariableVu);
  a("VuLabels", v.VuLabels);
  a("WarnTh", v.WarnTh);
  a("Default", v.Default);
  a("VarMin", v.VarMin);
  a("VarMax", v.VarMax);
  Flag(n, "NoAll", v.NoAll);
  a("VarIn", v.VarIn);
  a("VarInPeak", v.VarInPeak);
  a("VarInVu", v.VarInVu);
  a("VarMeters", v.VarMeters);
}

// Writes the five conditions through the same kind of filter as Var. Where a record has both
// parts, callers run Var first, which fixes the order of the attributes.
void All(Node n, const WorkAllControl& a, Hidden hidden = {}) {
  auto w = [&](const char* name, const std::string& value) {
    if (!IsHidden(hidden, name)) Attr(n, name, value);
  };
  // The field is spelled Bypassvar but the attribute BypassVar, and a hidden list must use the
  // attribute's spelling.
  w("BypassVar", a.Bypassvar);
  w("ShowVar", a.ShowVar);
  w("HideVar", a.HideVar);
  w("EnableVar", a.EnableVar);
  w("DisableVar", a.DisableVar);
}

// Adds one "item" element per entry, in list order, with all three attributes even when they are
// empty. An empty list adds nothing.
void Items(Node n, const std::vector<WorkItemList>& items) {
  for (const auto& i : items) {
    Node c = n.append_child("item");
    Always(c, "value", i.Value);
    Always(c, "title", i.Title);
    Always(c, "showvar", i.ShowVar);
  }
}

// As with Items, one element per entry; "fixed" is spelled out as "true" or "false" in each of
// them.
void Headers(Node n, const std::vector<WorkTableHeader>& headers) {
  for (const auto& h : headers) {
    Node c = n.append_child("header");
    Always(c, "title", h.Title);
    AlwaysFlag(c, "fixed", h.Fixed);
    Always(c, "showcol", h.ShowCol);
  }
}

// These two are declared early because container overloads such as WorkCol and WorkSetup call
// them, while WriteControls can only be defined after the last Write overload.
void WriteControls(Node parent, const Controls& list, const char* fallback);
void WriteItem(Node parent, const WorkItem& item, const char* fallback);

void Write(Node p, const WorkSpacer& c, const char* f) { All(Child(p, c.XMLName, f), c.WorkAllControl); }

// Shows the pattern for bound controls: create the element, write the shared binding, then the
// conditions, then the record's own fields.
void Write(Node p, const WorkSlider& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "channel", c.Channel);
}

void Write(Node p, const WorkOnOff& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "Mode", c.Mode);
  Attr(n, "channel", c.Channel);
  Items(n, c.Items);
}

// VarMode and Mode are separate fields with separate attributes. Mode is appended after the items
// but still appears in the start tag, as its last attribute.
void Write(Node p, const WorkCombo& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "VarMode", c.VarMode);
  Attr(n, "channel", c.Channel);
  Attr(n, "ListItemVar", c.ListItemVar);
  Attr(n, "ListItemVarId", c.ListItemVarId);
  Items(n, c.Items);
  Attr(n, "Mode", c.Mode);
}

void Write(Node p, const WorkRadioButton& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "channel", c.Channel);
}

void Write(Node p, const WorkLed& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "channel", c.Channel);
  Attr(n, "VarError", c.VarError);
}

void Write(Node p, const WorkIconState& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "template", c.Template);
}

void Write(Node p, const WorkLumeral& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
}

// The record has no Control_Var, so its own id and Dims cannot collide with those that Var would
// write.
void Write(Node p, const WorkParamEQ& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  All(n, c.WorkAllControl);
  Always(n, "id", c.Id);
  Attr(n, "VarGain", c.VarGain);
  Attr(n, "VarFreq", c.VarFreq);
  Attr(n, "VarQ", c.VarQ);
  Attr(n, "VarOn", c.VarOn);
  Attr(n, "Dims", c.Dims);
  Attr(n, "MinGain", c.MinGain);
  Attr(n, "MaxGain", c.MaxGain);
}

void Write(Node p, const WorkFile& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  // The record has a Title of its own, so the binding's Title is held back to avoid a second
  // attribute of that name. Since the own Title is written even when empty, the binding's Title
  // never shows, not even as a substitute.
  Var(n, c.Control_Var, {"Title"});
  All(n, c.WorkAllControl);
  Always(n, "Title", c.Title);
  Always(n, "Mode", c.Mode);
  Always(n, "Type", c.Type);
  Attr(n, "FileName", c.FileName);
  Attr(n, "FileExt", c.FileExt);
}

void Write(Node p, const WorkMeter& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "VarError", c.VarError);
  Attr(n, "Type", c.Type);
  Attr(n, "maxval", c.MaxVal);
  Attr(n, "TextMin", c.TextMin);
  Attr(n, "channel", c.Channel);
  // A meter with both a description and this text gets two CDATA children, the description first
  // because Var has already run.
  CData(n, c.CData);
}

void Write(Node p, const WorkVumeter& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "VariableGate", c.VariableGate);
  Attr(n, "TextMin", c.TextMin);
  Attr(n, "Orientation", c.Orientation);
  Attr(n, "Type", c.Type);
  Attr(n, "Invert", c.Invert);
  // These names differ from the StepVMinor and StepVMajor that Var writes, so both pairs can stand
  // on one element.
  Attr(n, "scale-stepvminor", c.ScaleStepVMinor);
  Attr(n, "scale-stepvmajor", c.ScaleStepVMajor);
  Attr(n, "VariableSelect", c.VariableSelect);
}

void Write(Node p, const WorkVumeterDbl& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "Type", c.Type);
  // Each side is optional and is written by the single-meter overload. "left" and "right" are only
  // fallbacks, so a side with its own Local name is written under that name instead.
  if (c.VULeft) Write(n, *c.VULeft, "left");
  if (c.VURight) Write(n, *c.VURight, "right");
}

void Write(Node p, const WorkAnyEdit& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "channel", c.Channel);
  Attr(n, "input_name", c.InputName);
  Attr(n, "maxval", c.MaxVal);
  Attr(n, "minval", c.MinVal);
  Attr(n, "language", c.Language);
  Attr(n, "mode", c.Mode);
  Attr(n, "codelist", c.CodeList);
  Attr(n, "showcodelist", c.ShowCodeList);
  Attr(n, "setcodevar", c.SetCodeVar);
  Attr(n, "codeerror", c.CodeError);
}

// The wrapped edit holds the name, the binding and the conditions, so the output has the same form
// as for a plain edit; only the element name can tell them apart.
void Write(Node p, const WorkPasswordEdit& c, const char* f) { Write(p, c.WorkAnyEdit, f); }

void Write(Node p, const WorkEditAdvertise& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "channel", c.Channel);
  Attr(n, "input_name", c.InputName);
  // These three appear even when empty, while channel and input_name above are dropped.
  Always(n, "Advertise", c.Advertise);
  Always(n, "Field", c.Field);
  Always(n, "Select", c.Select);
}

void Write(Node p, const WorkFreq& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  // Title and VarIn come from the record's own fields. Both are dropped when empty: with a binding
  // Title of "Band" and an empty own Title, the element has no Title at all.
  Var(n, c.Control_Var, {"Title", "VarIn"});
  All(n, c.WorkAllControl);
  Attr(n, "Title", c.Title);
  Attr(n, "Type", c.Type);
  Attr(n, "MinGain", c.MinGain);
  Attr(n, "MaxGain", c.MaxGain);
  Attr(n, "BandOrder", c.BandOrder);
  AlwaysFlag(n, "ClipVuValues", c.ClipVuValues);
  Attr(n, "TextMin", c.TextMin);
  Attr(n, "VarIn", c.VarIn);
  Attr(n, "VarOut", c.VarOut);
  Attr(n, "Width", c.Width);
}

void Write(Node p, const WorkSpectrum& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  // VarIn is also a field of the record, and that one is written below.
  Var(n, c.Control_Var, {"VarIn"});
  All(n, c.WorkAllControl);
  Attr(n, "VarIn", c.VarIn);
  Flag(n, "FreqLog", c.FreqLog);
  Attr(n, "FreqMin", c.FreqMin);
  Attr(n, "FreqMax", c.FreqMax);
  Attr(n, "MinGain", c.MinGain);
  Attr(n, "MaxGain", c.MaxGain);
  Attr(n, "Width", c.Width);
  Attr(n, "scale-stepvminor", c.ScaleStepVMinor);
  Attr(n, "scale-stepvmajor", c.ScaleStepVMajor);
  Attr(n, "scale-stephminor", c.ScaleStepHMinor);
  Attr(n, "scale-stephmajor", c.ScaleStepHMajor);
  Attr(n, "mode", c.Mode);
}

void Write(Node p, const WorkMpxPower& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "FreqMin", c.FreqMin);
  Attr(n, "FreqMax", c.FreqMax);
  Attr(n, "FreqAbsLimit", c.FreqAbsLimit);
  Attr(n, "MinGain", c.MinGain);
  Attr(n, "MaxGain", c.MaxGain);
  Attr(n, "Width", c.Width);
  Attr(n, "scale-stepvminor", c.ScaleStepVMinor);
  Attr(n, "scale-stepvmajor", c.ScaleStepVMajor);
  Attr(n, "scale-stephminor", c.ScaleStepHMinor);
  Attr(n, "scale-stephmajor", c.ScaleStepHMajor);
  // Attribute names are not spelled uniformly: "varpwr" here, "VarRef" below. XML names are
  // case-sensitive, so tests that look them up must match the exact spelling.
  Attr(n, "varpwr", c.VarPwr);
  Attr(n, "vartime", c.VarTime);
  Attr(n, "varover", c.VarOver);
  Attr(n, "VarRef", c.VarRef);
  Attr(n, "VarRefItem", c.VarRefItem);
  Attr(n, "VarReset", c.VarReset);
}

void Write(Node p, const WorkHistory& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  // The record's own VarIn replaces the binding's, but VarInPeak and VarInVu still come from the
  // binding.
  Var(n, c.Control_Var, {"VarIn"});
  All(n, c.WorkAllControl);
  Attr(n, "VarHistIn", c.VarHistIn);
  Attr(n, "linkenumscale", c.LinkEnumScale);
  Attr(n, "VarUnit", c.VarUnit);
  Attr(n, "VarUnitItem", c.VarUnitItem);
  Attr(n, "TextMin", c.TextMin);
  Attr(n, "VarIn", c.VarIn);
  Attr(n, "VarOut", c.VarOut);
  Attr(n, "VarRef", c.VarRef);
  Attr(n, "VarRefOn", c.VarRefOn);
  Attr(n, "VarRefMin", c.VarRefMin);
  Attr(n, "VarRefMax", c.VarRefMax);
  Attr(n, "TitleIn", c.TitleIn);
  Attr(n, "TitleOut", c.TitleOut);
  // Each scale becomes a child element whose id is present even when empty; its other attributes
  // appear only when set. Width, appended after the loop, still belongs to the outer element.
  for (const auto& s : c.Scale) {
    Node sc = n.append_child("Scale");
    Always(sc, "id", s.Id);
    Attr(sc, "min", s.Min);
    Attr(sc, "max", s.Max);
    Attr(sc, "step", s.Step);
    Attr(sc, "stepvminor", s.StepVMinor);
    Attr(sc, "stepvmajor", s.StepVMajor);
    Attr(sc, "precision", s.Precision);
    Attr(sc, "unit", s.Unit);
  }
  Attr(n, "Width", c.Width);
}

void Write(Node p, const WorkCol& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  All(n, c.WorkAllControl);
  Always(n, "id", c.Id);
  Attr(n, "channel", c.Channel);
  Attr(n, "group", c.Group);
  // Recursion happens here: a column can hold any control, another column included. Controls
  // without a name of their own become "Control".
  WriteControls(n, c.Control, "Control");
}

void Write(Node p, const WorkSetup& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  All(n, c.WorkAllControl);
  Always(n, "id", c.Id);
  Attr(n, "Title", c.Title);
  // Items at this level fall back to "bloc", as in the setup section of the whole document; items
  // nested in them fall back to "Item".
  for (const auto& i : c.Item) WriteItem(n, i, "bloc");
}

// The record has neither binding nor conditions, so Var and All are not called. A false Load
// leaves out "load" altogether.
void Write(Node p, const WorkLoadSave& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Attr(n, "id", c.Id);
  Flag(n, "load", c.Load);
  Always(n, "title", c.Title);
  Always(n, "preset", c.Preset);
  Attr(n, "preset_name", c.PresetName);
  Attr(n, "preset_extension", c.PresetExtension);
}

void Write(Node p, const WorkTable& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  All(n, c.WorkAllControl);
  Always(n, "id", c.Id);
  Attr(n, "EntryTitle", c.EntryTitle);
  Attr(n, "EntryTitleLong", c.EntryTitleLong);
  // The channel is a number here, not a string, so it is present on every table, and 0 is written
  // as "0".
  Always(n, "channel", std::to_string(c.Channel));
  Always(n, "preset", c.Preset);
  Attr(n, "preset_extension", c.PresetExtension);
  Always(n, "defaultvalue", c.PresetDefValue);
  Always(n, "allowcopy", c.AllowCopy);
  Headers(n, c.Header);
  for (const auto& r : c.Row) {
    Node rn = n.append_child("Row");
    Attr(rn, "id", r.Id);
    Always(rn, "title", r.Title);
    Always(rn, "titlelong", r.TitleLong);
    Attr(rn, "preset_name", r.PresetName);
    Always(rn, "error", r.Error);
    // A row's controls all come before its items, whatever order they were added in, because they
    // are kept in two separate lists.
    WriteControls(rn, r.Control, "Control");
    for (const auto& i : r.Item) WriteItem(rn, i, "item");
  }
  // Appended after the headers and rows, but these two are still attributes of the table element
  // itself.
  Always(n, "allowmenu", c.AllowMenu);
  Always(n, "viewonly", c.ViewOnly);
}

void Write(Node p, const WorkDynTable& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  // The table has its own Id and Variable. They are written below even when empty, so the
  // binding's values for these two never reach the output.
  Var(n, c.Control_Var, {"id", "Variable"});
  All(n, c.WorkAllControl);
  Always(n, "id", c.Id);
  Always(n, "Variable", c.Variable);
  Attr(n, "EntryTitle", c.EntryTitle);
  Attr(n, "EntryTitleLong", c.EntryTitleLong);
  Always(n, "allowcopy", c.AllowCopy);
  Always(n, "sortable", c.Sortable);
  // The headers sit inside a wrapper element, unlike those of WorkTable, which are direct
  // children. The wrapper is created even when the list is empty, and so is "rowctrls".
  Headers(n.append_child("headers"), c.Headers.Header);
  // The fallback here is "Controls", not the "Control" used by the other containers.
  WriteControls(n.append_child("rowctrls"), c.RowCtrls.Controls, "Controls");
  // The mode is element text, not an attribute, and the element is there even when the text is
  // empty.
  n.append_child("mode").text().set(c.Mode.c_str());
  Always(n, "allowmenu", c.AllowMenu);
  Always(n, "viewonly", c.ViewOnly);
}

// Groups have no name of their own, so the element is "Group" in each case. ShowVar and HideVar
// are plain fields of the group, which is why All is not used.
void WriteGroup(Node p, const WorkGroup& g) {
  Node n = p.append_child("Group");
  Attr(n, "id", g.Id);
  Attr(n, "ShowVar", g.ShowVar);
  Attr(n, "HideVar", g.HideVar);
  WriteControls(n, g.Control, "Control");
  Attr(n, "column", g.Column);
}

// A row is both a control and a container: it is reached through WriteControls when nested, and
// directly from WriteTab for configuration rows.
void Write(Node p, const WorkRow& c, const char* f) {
  Node n = Child(p, c.XMLName, f);
  Var(n, c.Control_Var);
  All(n, c.WorkAllControl);
  Attr(n, "span", c.Span);
  Attr(n, "vspan", c.VSpan);
  Attr(n, "TitleVar", c.TitleVar);
  Attr(n, "Validate", c.Validate);
  WriteControls(n, c.Control, "Control");
  // Groups follow the row's direct controls; the two lists are not interleaved.
  for (const auto& g : c.Group) WriteGroup(n, g);
  Attr(n, "column", c.Column);
}

// The call to Write is resolved by the record type held in the variant. Argument-dependent lookup
// does not reach into the unnamed namespace, so only overloads declared above this point are
// found. A new control type therefore needs its overload placed before this function, or the build
// fails.
void WriteControls(Node parent, const Controls& list, const char* fallback) {
  for (const auto& c : list) std::visit([&](const auto& r) { Write(parent, r, fallback); }, c);
}

// Items have no shared conditions record, so ShowVar and HideVar are written here from their own
// fields. The id is kept even when empty.
void WriteItem(Node parent, const WorkItem& item, const char* fallback) {
  Node n = Child(parent, item.XMLName, fallback);
  Attr(n, "Title", item.Title);
  Always(n, "id", item.Id);
  Attr(n, "ShowVar", item.ShowVar);
  Attr(n, "HideVar", item.HideVar);
  Attr(n, "TitleVar", item.TitleVar);
  Attr(n, "Validate", item.Validate);
  WriteControls(n, item.Control, "Control");
  // Items nest to any depth. Whatever fallback the outermost item had, those below it use "Item".
  for (const auto& i : item.Item) WriteItem(n, i, "Item");
}

// The element name comes from the caller, since a group carries none; its subgroups do have one
// and fall back to "subvugroup".
void WriteVugroup(Node p, const Vugroup& g, const char* name) {
  Node n = p.append_child(name);
  Attr(n, "Title", g.Title);
  Attr(n, "TitleVar", g.TitleVar);
  Attr(n, "BypassVar", g.BypassVar);
  Attr(n, "ShowVar", g.ShowVar);
  Attr(n, "HideVar", g.HideVar);
  WriteControls(n, g.VU, "VU");
  for (const auto& s : g.Vusubgroup) {
    Node sn = Child(n, s.XMLName, "subvugroup");
    Attr(sn, "Title", s.Title);
    Attr(sn, "TitleVar", s.TitleVar);
    Attr(sn, "ShowVar", s.ShowVar);
    Attr(sn, "HideVar", s.HideVar);
    WriteControls(sn, s.VU, "VU");
    // The element depends on the optional being set, not on its content: a present but empty
    // selection still gives a "select" element.
    if (s.Select) {
      Node sel = sn.append_child("select");
      Attr(sel, "Variable", s.Select->Variable);
      Items(sel, s.Select->Items);
      // The field is VarMode but the attribute is "Mode".
      Attr(sel, "Mode", s.Select->VarMode);
    }
  }
}

// Writes one tab in fixed order: the blocs with their configurations, then the diagram, the preset
// bar and, when set, the full tab.
void WriteTab(Node p, const WorkTab& t) {
  Node n = p.append_child("tab");
  Attr(n, "id", t.Id);
  Attr(n, "Title", t.Title);
  Attr(n, "ShowVar", t.ShowVar);
  Attr(n, "HideVar", t.HideVar);
  for (const auto& b : t.Bloc) {
    Node bn = n.append_child("bloc");
    Attr(bn, "Title", b.Title);
    Attr(bn, "id", b.Id);
    Attr(bn, "TitleVar", b.TitleVar);
    Attr(bn, "BypassVar", b.BypassVar);
    Attr(bn, "showbypassvar", b.ShowBypassVar);
    Attr(bn, "ShowVar", b.ShowVar);
    Attr(bn, "HideVar", b.HideVar);
    Attr(bn, "statevar", b.StateVar);
    Attr(bn, "valuevar", b.ValueVar);
    Attr(bn, "errorvarshow", b.ErrorVarShow);
    Attr(bn, "valuevarshow", b.ValueVarShow);
    for (const auto& c : b.Config) {
      Node cn = bn.append_child("config");
      Attr(cn, "Title", c.Title);
      Attr(cn, "id", c.Id);
      // Rows have a known type here, so the overload is called directly instead of through the
      // variant. The fallback is "Row", with a capital letter.
      for (const auto& r : c.Row) Write(cn, r, "Row");
      Attr(cn, "VarInfo", c.VarInfo);
      Attr(cn, "ShowVar", c.ShowVar);
      Attr(cn, "HideVar", c.HideVar);
    }
    Attr(bn, "VariableEnable", b.VariableEnable);
  }
  // The diagram and the preset bar are written for each tab, even when they hold nothing. An empty
  // "diagram" element therefore does not mean that one was configured.
  Node dn = n.append_child("diagram");
  for (const auto& b : t.Diagram.DiagramBloc) {
    Node bn = dn.append_child("diagrambloc");
    // "row", the two ids and the title are present on each diagram bloc; the conditions appear
    // only when set.
    AlwaysFlag(bn, "row", b.Row);
    Always(bn, "id", b.Id);
    Always(bn, "WorkId", b.WorkId);
    Always(bn, "Title", b.Title);
    Attr(bn, "TitleVar", b.TitleVar);
    Attr(bn, "BypassVar", b.BypassVar);
    Attr(bn, "ShowVar", b.ShowVar);
    Attr(bn, "HideVar", b.HideVar);
    WriteControls(bn, b.Control, "Control");
  }
  Node pn = n.append_child("presetbar");
  Attr(pn, "id", t.PresetBar.Id);
  WriteControls(pn, t.PresetBar.Control, "Control");
  // Here absence is kept apart from emptiness: no "fulltab" element is made unless the optional
  // holds a value.
  if (t.FullTab) WriteControls(n.append_child("fulltab"), t.FullTab->Control, "Control");
}

void WriteVuTableItem(Node p, const VuTableItem& i) {
  Node n = Child(p, i.XMLName, "vutableitem");
  Var(n, i.Control_Var, {"Title"});
  // ShowVar and HideVar exist twice, in the shared conditions and in the item. The shared ones are
  // held back, and the item's own are written below in lower case.
  All(n, i.WorkAllControl, {"ShowVar", "HideVar"});
  Attr(n, "Title", i.Title);
  Attr(n, "VarError", i.VarError);
  Attr(n, "showvar", i.ShowVar);
  Attr(n, "hidevar", i.HideVar);
  WriteControls(n, i.Control, "Control");
}

// The document is saved without the XML declaration, so the text starts directly with the root
// element.
std::string Text(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration);
  return out.str();
}

}  // namespace

// Builds the sections in a fixed order. Their elements are created before their content is looked
// at, so a default Descr still gives all seven sections and tests can rely on finding them.
std::string WriteWebInterfaceXml(const Descr& d) {
  pugi::xml_document doc;
  Node root = doc.append_child("webinterface");
  Node vu = root.append_child("vumeters");
  for (const auto& g : d.Vumeters.Vugroup) WriteVugroup(vu, g, "vugroup");
  Node panel = root.append_child("vumeterspanel");
  for (const auto& b : d.VuPanel.Bloc) {
    Node bn = panel.append_child("bloc");
    Attr(bn, "Title", b.Title);
    Attr(bn, "id", b.Id);
    for (const auto& r : b.Row) {
      // Panel rows carry no attributes; they only group the meter groups of one line.
      Node rn = bn.append_child("row");
      for (const auto& g : r.Group) WriteVugroup(rn, g, "vugroup");
    }
  }
  Node work = root.append_child("work");
  // Name is kept even when empty, here and for the setup section below.
  Always(work, "Name", d.Work.Name);
  for (const auto& t : d.Work.Tab) WriteTab(work, t);
  Node setup = root.append_child("setup");
  Always(setup, "Name", d.Setup.Name);
  for (const auto& i : d.Setup.Item) WriteItem(setup, i, "bloc");
  WriteControls(root.append_child("statusbar"), d.StatusBar.Control, "Control");
  Node table = root.append_child("vutable");
  for (const auto& i : d.VuTable.VuTableItem) WriteVuTableItem(table, i);
  WriteControls(root.append_child("channelbar"), d.ChannelBar.Control, "Control");
  return Text(doc);
}

std::string WriteControlXml(const Control& c) {
  pugi::xml_document doc;
  // The document itself serves as the parent, so the control becomes the root element. Wrapping a
  // copy in a list of one reuses the dispatch in WriteControls, and a control without a name gets
  // "Control" as its root.
  WriteControls(doc, Controls{c}, "Control");
  return Text(doc);
}

}  // namespace brelvox::webxml
