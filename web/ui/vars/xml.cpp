#include "web/ui/vars/xml.h"

#include <charconv>
#include <cstring>
#include <cctype>
#include <vector>

#include <pugixml.hpp>

#include "core/ascii.h"
#include "core/options.h"
#include "core/text.h"
#include "web/server/web_log.h"

namespace brelvox::vars {
namespace {

// One attribute of a record: a text, or one of the typed dev/boolean fields.
template <typename T>
struct Attr {
  const char* name;
  std::string T::*text = nullptr;
  int32_t T::*integer = nullptr;
  bool T::*flag = nullptr;
  bool always = false;
};
std::string_view TrimBlanks(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

int32_t ReadDev(const char* name, std::string_view text) {
  std::string_view value = TrimBlanks(text);
  if (value.empty()) return 0;
  int32_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size())
    throw VarsError(std::string(name) + " '" + std::string(text) + "' is not an integer");
  return number;
}

bool ReadBool(const char* name, std::string_view text) {
  std::string_view value = TrimBlanks(text);
  if (value.empty()) return false;
  if (value == "t" || value == "T") return true;
  if (value == "f" || value == "F") return false;
  if (std::optional<bool> word = ParseBoolWord(value)) return *word;
  web::WebLog(kWarn, "%s '%s' is not a boolean", name, text);
  return false;
}

template <typename T>
void ReadAttrs(const pugi::xml_node& node, T& record, const std::vector<Attr<T>>& attrs) {
  for (const Attr<T>& attr : attrs) {
    pugi::xml_attribute found = node.attribute(attr.name);
    if (!found) continue;
    if (attr.text)
      record.*attr.text = found.value();
    else if (attr.integer)
      record.*attr.integer = ReadDev(attr.name, found.value());
    else
      record.*attr.flag = ReadBool(attr.name, found.value());
  }
}

template <typename T>
void WriteAttrs(pugi::xml_node node, const T& record, const std::vector<Attr<T>>& attrs) {
  for (const Attr<T>& attr : attrs) {
    if (attr.text) {
      const std::string& value = record.*attr.text;
      if (attr.always || !value.empty()) node.append_attribute(attr.name).set_value(value.c_str());
    } else if (attr.integer) {
      if (record.*attr.integer != 0) node.append_attribute(attr.name).set_value(record.*attr.integer);
    } else if (record.*attr.flag) {
      node.append_attribute(attr.name).set_value("true");
    }
  }
}

// The attribute tables, in the records' field order.
#define BRELVOX_VARS_ATTRS(T, ...)                                                           \
  const std::vector<Attr<T>>& T##Attrs() {                                                   \
    auto Txt = [](const char* n, std::string T::*f, bool a = false) { return Attr<T>{n, f, nullptr, nullptr, a}; }; \
    auto Int = [](const char* n, int32_t T::*f) { return Attr<T>{n, nullptr, f, nullptr, false}; };              \
    auto Flag = [](const char* n, bool T::*f) { return Attr<T>{n, nullptr, nullptr, f, false}; };                \
    (void)Int;                                                                               \
    (void)Flag;                                                                              \
    static const std::vector<Attr<T>> list = {__VA_ARGS__};                                  \
    return list;                                                                             \
  }

using C = WsControl;
BRELVOX_VARS_ATTRS(Define, Txt("id", &Define::Id, true), Txt("value", &Define::Value, true))
BRELVOX_VARS_ATTRS(Scale_Item, Txt("id", &Scale_Item::Id, true), Txt("name", &Scale_Item::Name),
                   Txt("value", &Scale_Item::Value), Txt("title", &Scale_Item::Title),
                   Txt("titleshort", &Scale_Item::TitleShort), Txt("linkvar", &Scale_Item::LinkVar),
                   Int("dev", &Scale_Item::Dev), Txt("showvar", &Scale_Item::ShowVar),
                   Txt("compatibility", &Scale_Item::Compatibility))
BRELVOX_VARS_ATTRS(Scale, Txt("mode", &Scale::Mode, true), Txt("id", &Scale::Id, true), Txt("unit", &Scale::Unit),
                   Txt("step", &Scale::Step), Txt("min", &Scale::Min), Txt("max", &Scale::Max),
                   Txt("precision", &Scale::Precision), Txt("stepvminor", &Scale::StepVMinor),
                   Txt("stepvmajor", &Scale::StepVMajor), Txt("log", &Scale::Log), Txt("checked", &Scale::Checked),
                   Txt("unchecked", &Scale::Unchecked), Txt("regexp", &Scale::RegExp))
BRELVOX_VARS_ATTRS(Object_Var, Txt("id", &Object_Var::Id, true), Int("dev", &Object_Var::Dev),
                   Flag("nosave", &Object_Var::NoSave), Txt("channel", &Object_Var::Channel),
                   Txt("channelobj", &Object_Var::ChannelObj), Txt("map", &Object_Var::Map),
                   Txt("scale", &Object_Var::ScaleName), Txt("struct", &Object_Var::StructName),
                   Txt("default", &Object_Var::Default), Txt("scale-min", &Object_Var::ScaleMin),
                   Txt("scale-max", &Object_Var::ScaleMax), Txt("scale-step", &Object_Var::ScaleStep),
                   Txt("scale-stepvminor", &Object_Var::ScaleStepVMinor),
                   Txt("scale-stepvmajor", &Object_Var::ScaleStepVMajor), Txt("scale-log", &Object_Var::ScaleLog),
                   Txt("scale-precision", &Object_Var::ScalePrecision), Txt("type", &Object_Var::Type),
                   Txt("textmin", &Object_Var::TextMin), Txt("orientation", &Object_Var::Orientation),
                   Txt("invert", &Object_Var::Invert), Txt("labels", &Object_Var::Labels),
                   Txt("channels", &Object_Var::Channels), Txt("dims", &Object_Var::Dims),
                   Txt("title", &Object_Var::Title), Txt("warnth", &Object_Var::WarnTh))
BRELVOX_VARS_ATTRS(Struct, Txt("id", &Struct::Id, true), Txt("labels", &Struct::Labels))
BRELVOX_VARS_ATTRS(Object_Ref, Txt("id", &Object_Ref::Id, true), Txt("object", &Object_Ref::Object),
                   Txt("title", &Object_Ref::Title), Txt("titlevar", &Object_Ref::TitleVar),
                   Txt("channel", &Object_Ref::Channel), Txt("pos", &Object_Ref::Pos),
                   Txt("_modulename", &Object_Ref::ModuleName))
BRELVOX_VARS_ATTRS(VuTableItem, Txt("title", &VuTableItem::Title, true), Txt("varerror", &VuTableItem::VarError),
                   Txt("showvar", &VuTableItem::ShowVar), Txt("hidevar", &VuTableItem::HideVar))
BRELVOX_VARS_ATTRS(Workspace, Txt("id", &Workspace::Id), Int("dev", &Workspace::Dev),
                   Txt("flavor", &Workspace::Flavor), Txt("title", &Workspace::Title),
                   Txt("bypassvar", &Workspace::BypassVar), Txt("showbypassvar", &Workspace::ShowBypassVar),
                   Txt("showvar", &Workspace::ShowVar), Txt("hidevar", &Workspace::HideVar),
                   Txt("showtabvar", &Workspace::ShowTabVar), Txt("hidetabvar", &Workspace::HideTabVar),
                   Txt("statevar", &Workspace::StateVar), Txt("valuevar", &Workspace::ValueVar),
                   Txt("errorvarshow", &Workspace::ErrorVarShow), Txt("valuevarshow", &Workspace::ValueVarShow),
                   Txt("enablevar", &Workspace::EnableVar))
BRELVOX_VARS_ATTRS(WsDiagram, Txt("title", &WsDiagram::Title), Txt("bypassvar", &WsDiagram::Bypassvar),
                   Flag("row", &WsDiagram::Row))
BRELVOX_VARS_ATTRS(WsConfig, Int("dev", &WsConfig::Dev), Txt("mode", &WsConfig::Mode),
                   Txt("varinfo", &WsConfig::VarInfo), Txt("bypassvar", &WsConfig::BypassVar),
                   Txt("showvar", &WsConfig::ShowVar), Txt("hidevar", &WsConfig::HideVar))
BRELVOX_VARS_ATTRS(WsRow, Txt("vuvar", &WsRow::VuVar), Txt("span", &WsRow::Span), Txt("vspan", &WsRow::VSpan),
                   Txt("title", &WsRow::Title), Txt("titlevar", &WsRow::TitleVar),
                   Txt("validate", &WsRow::Validate), Txt("column", &WsRow::Column))
BRELVOX_VARS_ATTRS(WsGroup, Txt("showvar", &WsGroup::ShowVar), Txt("hidevar", &WsGroup::HideVar),
                   Txt("column", &WsGroup::Column))
BRELVOX_VARS_ATTRS(WsTable, Txt("var", &WsTable::VarId), Txt("object_path", &WsTable::Object_path),
                   Txt("gate", &WsTable::Gate), Txt("selectvar", &WsTable::SelectVar),
                   Txt("id", &WsTable::Id, true), Txt("title", &WsTable::Title),
                   Txt("titlelong", &WsTable::TitleLong), Txt("channel", &WsTable::Channel),
                   Txt("preset", &WsTable::Preset), Txt("extension", &WsTable::Extension),
                   Txt("error", &WsTable::Error), Txt("allowcopy", &WsTable::AllowCopy),
                   Txt("allowmenu", &WsTable::AllowMenu), Txt("viewonly", &WsTable::ViewOnly))
BRELVOX_VARS_ATTRS(WsItem, Int("dev", &WsItem::Dev), Txt("showvar", &WsItem::ShowVar),
                   Txt("hidevar", &WsItem::HideVar), Txt("title", &WsItem::Title),
                   Txt("titlevar", &WsItem::TitleVar), Txt("validate", &WsItem::Validate))
BRELVOX_VARS_ATTRS(
    WsControl, Txt("var", &C::VarId), Txt("object_path", &C::Object_path), Txt("gate", &C::Gate),
    Txt("channel", &C::Channel), Txt("bypassvar", &C::Bypassvar), Txt("dims", &C::Dims),
    Txt("showvar", &C::ShowVar), Txt("hidevar", &C::HideVar), Txt("title", &C::Title),
    Txt("titlevar", &C::TitleVar), Txt("notitle", &C::NoTitle), Txt("nodims", &C::NoDims), Txt("group", &C::Group),
    Txt("enablevar", &C::EnableVar), Txt("disablevar", &C::DisableVar), Txt("listitemvar", &C::ListItemVar),
    Txt("listitemvarid", &C::ListItemVarId), Txt("varmode", &C::VarMode),
    Txt("alternatescale", &C::AlternateScale), Txt("gain", &C::Gain), Txt("freq", &C::Freq), Txt("Q", &C::Q),
    Txt("on", &C::On), Txt("advertise", &C::Advertise), Txt("field", &C::Field), Txt("select", &C::Select),
    Txt("pos", &C::Pos), Txt("mode", &C::Mode), Txt("filename", &C::FileName), Txt("fileext", &C::FileExt),
    Txt("varin", &C::VarIn), Txt("type", &C::Type), Txt("varerror", &C::VarError),
    Txt("scale-stepvminor", &C::ScaleStepVMinor), Txt("scale-stepvmajor", &C::ScaleStepVMajor),
    Txt("scale-stephminor", &C::ScaleStepHMinor), Txt("scale-stephmajor", &C::ScaleStepHMajor),
    Txt("labels", &C::Labels), Txt("warnth", &C::WarnTh), Txt("default", &C::Default),
    Txt("min-gain", &C::MinGain), Txt("max-gain", &C::MaxGain), Txt("band-order", &C::BandOrder),
    Txt("width", &C::Width), Txt("clipvuvalues", &C::ClipVuValues), Txt("freq-log", &C::FreqLog),
    Txt("freq-min", &C::FreqMin), Txt("freq-max", &C::FreqMax), Txt("freq-abslimit", &C::FreqAbsLimit),
    Txt("varcompare", &C::VarCompare), Txt("varunit", &C::VarUnit), Txt("linkenumscale", &C::LinkEnumScale),
    Txt("varref", &C::VarRef), Txt("varrefon", &C::VarRefOn), Txt("title-in", &C::TitleIn),
    Txt("varmin", &C::VarMin), Txt("varmax", &C::VarMax), Txt("noall", &C::NoAll), Txt("template", &C::Template),
    Txt("input_name", &C::InputName), Txt("preset", &C::Preset), Txt("showcol", &C::ShowCol),
    Txt("maxval", &C::MaxVal), Txt("language", &C::Language), Txt("codelist", &C::CodeList),
    Txt("showcodelist", &C::ShowCodeList), Txt("setcodevar", &C::SetCodeVar), Txt("codeerror", &C::CodeError),
    Txt("preset_name", &C::PresetName), Txt("extension", &C::Extension), Txt("selectvar", &C::SelectVar),
    Txt("vartime", &C::VarTime), Txt("varover", &C::VarOver), Txt("varreset", &C::VarReset),
    Txt("entrytitle", &C::EntryTitle), Txt("entrytitlelong", &C::EntryTitleLong), Txt("error", &C::Error),
    Txt("allowcopy", &C::AllowCopy), Txt("sortable", &C::Sortable), Txt("allowmenu", &C::AllowMenu),
    Txt("viewonly", &C::ViewOnly))
#undef BRELVOX_VARS_ATTRS

bool Is(const pugi::xml_node& node, const char* name) { return std::strcmp(node.name(), name) == 0; }

// The text of the element: its character data and CDATA sections joined.
std::string TextOf(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

void CheckDepth(int depth) {
  if (depth > kMaxNesting) throw VarsError("Description nested too deeply");
}

// ---- reading ----

WsItem ReadItem(const pugi::xml_node& node, int depth);

WsControl ReadControl(const pugi::xml_node& node, int depth) {
  CheckDepth(depth);
  WsControl control;
  control.XMLName = node.name();
  ReadAttrs(node, control, WsControlAttrs());
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      control.CData += child.value();
    } else if (child.type() != pugi::node_element) {
      continue;
    } else if (Is(child, "setup")) {
      WsSetup setup;
      setup.Title = child.attribute("title").value();
      for (pugi::xml_node item : child.children("item")) setup.Item.push_back(ReadItem(item, depth + 1));
      control.Setup = std::move(setup);
    } else if (Is(child, "scales")) {
      if (!control.Scales) control.Scales.emplace();
      for (pugi::xml_node scale : child.children("scale")) {
        Scale& s = control.Scales->Scale.emplace_back();
        ReadAttrs(scale, s, ScaleAttrs());
        for (pugi::xml_node value : scale.children("value"))
          ReadAttrs(value, s.Item.emplace_back(), Scale_ItemAttrs());
      }
    } else if (Is(child, "item")) {
      control.Item.push_back(ReadItem(child, depth + 1));
    } else {
      control.Control.push_back(ReadControl(child, depth + 1));
    }
  }
  return control;
}

std::vector<WsControl> ReadControls(const pugi::xml_node& node, int depth) {
  std::vector<WsControl> controls;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element) controls.push_back(ReadControl(child, depth));
  return controls;
}

WsItem ReadItem(const pugi::xml_node& node, int depth) {
  CheckDepth(depth);
  WsItem item;
  item.XMLName = node.name();
  ReadAttrs(node, item, WsItemAttrs());
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (Is(child, "item"))
      item.Item.push_back(ReadItem(child, depth + 1));
    else
      item.Control.push_back(ReadControl(child, depth + 1));
  }
  return item;
}

WsSetup ReadSetup(const pugi::xml_node& node, int depth) {
  WsSetup setup;
  setup.Title = node.attribute("title").value();
  for (pugi::xml_node item : node.children("item")) setup.Item.push_back(ReadItem(item, depth));
  return setup;
}

WsRow ReadRow(const pugi::xml_node& node) {
  WsRow row;
  row.XMLName = node.name();
  ReadAttrs(node, row, WsRowAttrs());
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (Is(child, "table")) {
      WsTable& table = row.Table.emplace_back();
      table.XMLName = child.name();
      ReadAttrs(child, table, WsTableAttrs());
      for (pugi::xml_node sub : child.children()) {
        if (sub.type() != pugi::node_element) continue;
        if (Is(sub, "setup"))
          table.Setup = ReadSetup(sub, 1);
        else
          table.Control.push_back(ReadControl(sub, 1));
      }
    } else if (Is(child, "group")) {
      WsGroup& group = row.Group.emplace_back();
      ReadAttrs(child, group, WsGroupAttrs());
      group.Control = ReadControls(child, 1);
    } else {
      row.Control.push_back(ReadControl(child, 1));
    }
  }
  return row;
}

Workspace ReadWorkspace(const pugi::xml_node& node) {
  Workspace ws;
  ReadAttrs(node, ws, WorkspaceAttrs());
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (Is(child, "blocinfo")) {
      ws.BlocInfo = WsBlocInfo{child.attribute("title").value()};
    } else if (Is(child, "diagram")) {
      WsDiagram diagram;
      ReadAttrs(child, diagram, WsDiagramAttrs());
      diagram.Control = ReadControls(child, 1);
      ws.Diagram = std::move(diagram);
    } else if (Is(child, "vu")) {
      for (WsControl& control : ReadControls(child, 1)) ws.Vu.Vu.push_back(std::move(control));
    } else if (Is(child, "config")) {
      WsConfig& config = ws.Config.emplace_back();
      ReadAttrs(child, config, WsConfigAttrs());
      for (pugi::xml_node row : child.children())
        if (row.type() == pugi::node_element) config.Row.push_back(ReadRow(row));
    } else if (Is(child, "item")) {
      ws.Item.push_back(ReadItem(child, 1));
    } else if (Is(child, "fulltab")) {
      WsFullTab fulltab;
      if (pugi::xml_node first = child.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; }))
        fulltab.Control = ReadControl(first, 1);
      ws.Fulltab = std::move(fulltab);
    }
  }
  return ws;
}

Object_Var ReadVar(const pugi::xml_node& node) {
  Object_Var var;
  ReadAttrs(node, var, Object_VarAttrs());
  var.Description = TextOf(node);
  return var;
}

void ReadVarList(const pugi::xml_node& node, Var_List& list) {
  for (pugi::xml_node var : node.children("var")) list.Var.push_back(ReadVar(var));
}

Object ReadObject(const pugi::xml_node& node) {
  Object object;
  object.Id = node.attribute("id").value();
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (Is(child, "preset")) {
      ReadVarList(child, object.Preset);
    } else if (Is(child, "vu")) {
      ReadVarList(child, object.Vu);
    } else if (Is(child, "vupanel")) {
      for (pugi::xml_node row : child.children("row")) object.VuPanel.Row.push_back({ReadControls(row, 1)});
    } else if (Is(child, "workspace")) {
      object.Workspace.push_back(ReadWorkspace(child));
    }
  }
  return object;
}

void ReadObjectList(const pugi::xml_node& node, ObjectList& list) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    ObjectOrInsert& entry = list.ObjectOrInsert.emplace_back();
    entry.XMLName = child.name();
    ReadAttrs<Object_Ref>(child, entry, Object_RefAttrs());
  }
}

// The raw bytes between the end of the start tag that begins at `name` (the
// element name's offset) and the start of its end tag. The text is known to
// be well-formed.
// The offset of the ">" that ends the tag whose text goes on at pos.
size_t TagEnd(std::string_view text, size_t pos) {
  char quote = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  return pos;
}

std::string InnerText(std::string_view text, size_t name) {
  size_t pos = TagEnd(text, name);
  if (pos >= text.size() || text[pos - 1] == '/') return {};
  const size_t begin = ++pos;
  int depth = 0;
  auto skip_past = [&](std::string_view end) {
    size_t found = text.find(end, pos);
    pos = found == std::string_view::npos ? text.size() : found + end.size();
  };
  while (pos < text.size()) {
    if (text[pos] != '<') {
      ++pos;
    } else if (text.compare(pos, 4, "<!--") == 0) {
      skip_past("-->");
    } else if (text.compare(pos, 9, "<![CDATA[") == 0) {
      skip_past("]]>");
    } else if (text.compare(pos, 2, "<?") == 0) {
      skip_past("?>");
    } else if (text.compare(pos, 2, "</") == 0) {
      if (depth == 0) return std::string(text.substr(begin, pos - begin));
      --depth;
      skip_past(">");
    } else {
      size_t end = TagEnd(text, pos + 1);
      if (end < text.size() && text[end - 1] != '/') ++depth;
      pos = end + 1;
    }
  }
  return std::string(text.substr(begin));
}

// ---- writing ----

void WriteItem(pugi::xml_node parent, const WsItem& item);

void WriteScale(pugi::xml_node parent, const Scale& scale) {
  pugi::xml_node node = parent.append_child("scale");
  WriteAttrs(node, scale, ScaleAttrs());
  for (const Scale_Item& value : scale.Item) {
    pugi::xml_node v = node.append_child("value");
    WriteAttrs(v, value, Scale_ItemAttrs());
  }
}

void WriteSetup(pugi::xml_node parent, const WsSetup& setup) {
  pugi::xml_node node = parent.append_child("setup");
  if (!setup.Title.empty()) node.append_attribute("title").set_value(setup.Title.c_str());
  for (const WsItem& item : setup.Item) WriteItem(node, item);
}

void WriteControl(pugi::xml_node parent, const WsControl& control) {
  if (control.XMLName.empty()) return;
  pugi::xml_node node = parent.append_child(control.XMLName.c_str());
  WriteAttrs(node, control, WsControlAttrs());
  for (const WsControl& sub : control.Control) WriteControl(node, sub);
  if (control.Scales) {
    pugi::xml_node scales = node.append_child("scales");
    for (const Scale& scale : control.Scales->Scale) WriteScale(scales, scale);
  }
  for (const WsItem& item : control.Item) WriteItem(node, item);
  if (control.Setup) WriteSetup(node, *control.Setup);
  if (!control.CData.empty()) node.append_child(pugi::node_cdata).set_value(control.CData.c_str());
}

void WriteControls(pugi::xml_node node, const std::vector<WsControl>& controls) {
  for (const WsControl& control : controls) WriteControl(node, control);
}

void WriteItem(pugi::xml_node parent, const WsItem& item) {
  pugi::xml_node node = parent.append_child(item.XMLName.empty() ? "item" : item.XMLName.c_str());
  WriteAttrs(node, item, WsItemAttrs());
  WriteControls(node, item.Control);
  for (const WsItem& sub : item.Item) WriteItem(node, sub);
}

void WriteRow(pugi::xml_node parent, const WsRow& row) {
  pugi::xml_node node = parent.append_child(row.XMLName.empty() ? "row" : row.XMLName.c_str());
  WriteAttrs(node, row, WsRowAttrs());
  WriteControls(node, row.Control);
  for (const WsTable& table : row.Table) {
    pugi::xml_node t = node.append_child("table");
    WriteAttrs(t, table, WsTableAttrs());
    WriteControls(t, table.Control);
    if (table.Setup) WriteSetup(t, *table.Setup);
  }
  for (const WsGroup& group : row.Group) {
    pugi::xml_node g = node.append_child("group");
    WriteAttrs(g, group, WsGroupAttrs());
    WriteControls(g, group.Control);
  }
}

void WriteWorkspace(pugi::xml_node parent, const Workspace& ws) {
  pugi::xml_node node = parent.append_child("workspace");
  WriteAttrs(node, ws, WorkspaceAttrs());
  if (ws.BlocInfo) {
    pugi::xml_node b = node.append_child("blocinfo");
    if (!ws.BlocInfo->Title.empty()) b.append_attribute("title").set_value(ws.BlocInfo->Title.c_str());
  }
  if (ws.Diagram) {
    pugi::xml_node d = node.append_child("diagram");
    WriteAttrs(d, *ws.Diagram, WsDiagramAttrs());
    WriteControls(d, ws.Diagram->Control);
  }
  WriteControls(node.append_child("vu"), ws.Vu.Vu);
  for (const WsConfig& config : ws.Config) {
    pugi::xml_node c = node.append_child("config");
    WriteAttrs(c, config, WsConfigAttrs());
    for (const WsRow& row : config.Row) WriteRow(c, row);
  }
  for (const WsItem& item : ws.Item) WriteItem(node, item);
  if (ws.Fulltab) WriteControl(node.append_child("fulltab"), ws.Fulltab->Control);
}

void WriteVarList(pugi::xml_node node, const Var_List& list) {
  for (const Object_Var& var : list.Var) {
    pugi::xml_node v = node.append_child("var");
    WriteAttrs(v, var, Object_VarAttrs());
    if (!var.Description.empty()) v.append_child(pugi::node_cdata).set_value(var.Description.c_str());
  }
}

void WriteObjectList(pugi::xml_node node, const ObjectList& list) {
  for (const ObjectOrInsert& entry : list.ObjectOrInsert) {
    pugi::xml_node e = node.append_child(entry.XMLName.empty() ? "object" : entry.XMLName.c_str());
    WriteAttrs<Object_Ref>(e, entry, Object_RefAttrs());
  }
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Stands for the raw options text until the document is written.
constexpr const char* kOptionsMark = "brelvox-options-inner-text";

}  // namespace

Process ReadProcess(std::string_view text) {
  if (!IsWellFormedUtf8(text)) throw VarsError("the description is not valid UTF-8");
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(),
                                                  pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!result)
    throw VarsError(std::string(result.description()) + " at offset " + std::to_string(result.offset));
  for (pugi::xml_node child : doc.children()) {
    if (child.type() != pugi::node_declaration) continue;
    std::string_view encoding = child.attribute("encoding").value();
    if (!encoding.empty() && !AsciiEqualNoCase(encoding, "UTF-8"))
      throw VarsError("the description names the encoding '" + std::string(encoding) + "': only UTF-8 is read");
  }
  pugi::xml_node root = doc.document_element();
  Process process;
  process.Title = root.attribute("title").value();
  process.DefaultName = root.attribute("default_name").value();
  process.PresetExtension = root.attribute("preset_extension").value();
  for (pugi::xml_node section : root.children()) {
    if (section.type() != pugi::node_element) continue;
    if (Is(section, "defines")) {
      for (pugi::xml_node d : section.children()) {
        if (Is(d, "define"))
          ReadAttrs(d, process.Define.emplace_back(), DefineAttrs());
        else if (Is(d, "define_in_code"))
          ReadAttrs(d, process.DefineInCode.emplace_back(), DefineAttrs());
      }
    } else if (Is(section, "scales")) {
      for (pugi::xml_node s : section.children("scale")) {
        Scale& scale = process.Scale.emplace_back();
        ReadAttrs(s, scale, ScaleAttrs());
        for (pugi::xml_node value : s.children("value"))
          ReadAttrs(value, scale.Item.emplace_back(), Scale_ItemAttrs());
      }
    } else if (Is(section, "structs")) {
      for (pugi::xml_node s : section.children("struct")) {
        Struct& st = process.Struct.emplace_back();
        ReadAttrs(s, st, StructAttrs());
        for (pugi::xml_node var : s.children("var")) st.Var.push_back(ReadVar(var));
      }
    } else if (Is(section, "objects")) {
      for (pugi::xml_node o : section.children("object")) process.Object.push_back(ReadObject(o));
    } else if (Is(section, "preset")) {
      ReadObjectList(section, process.Preset);
    } else if (Is(section, "settings")) {
      ReadObjectList(section, process.Settings);
    } else if (Is(section, "presetbar")) {
      PresetBar& bar = process.PresetBar.emplace_back();
      bar.Id = section.attribute("id").value();
      bar.Control = ReadControls(section, 1);
    } else if (Is(section, "statusbar")) {
      for (WsControl& c : ReadControls(section, 1)) process.StatusBar.Control.push_back(std::move(c));
    } else if (Is(section, "vutable")) {
      for (pugi::xml_node i : section.children("vutableitem")) {
        VuTableItem& item = process.VuTable.VuTableItem.emplace_back();
        ReadAttrs(i, item, VuTableItemAttrs());
        item.Control = ReadControls(i, 1);
      }
    } else if (Is(section, "channelbar")) {
      for (WsControl& c : ReadControls(section, 1)) process.ChannelBar.Control.push_back(std::move(c));
    } else if (Is(section, "options")) {
      process.Options.InnerXML = InnerText(text, static_cast<size_t>(section.offset_debug()));
    }
  }
  return process;
}

std::string MarshalXML(const Process& p) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("process");
  root.append_attribute("title").set_value(p.Title.c_str());
  root.append_attribute("default_name").set_value(p.DefaultName.c_str());
  if (!p.PresetExtension.empty()) root.append_attribute("preset_extension").set_value(p.PresetExtension.c_str());
  if (!p.Define.empty() || !p.DefineInCode.empty()) {
    pugi::xml_node defines = root.append_child("defines");
    for (const Define& d : p.Define) WriteAttrs(defines.append_child("define"), d, DefineAttrs());
    for (const Define& d : p.DefineInCode) WriteAttrs(defines.append_child("define_in_code"), d, DefineAttrs());
  }
  if (!p.Scale.empty()) {
    pugi::xml_node scales = root.append_child("scales");
    for (const Scale& s : p.Scale) WriteScale(scales, s);
  }
  if (!p.Struct.empty()) {
    pugi::xml_node structs = root.append_child("structs");
    for (const Struct& s : p.Struct) {
      pugi::xml_node node = structs.append_child("struct");
      WriteAttrs(node, s, StructAttrs());
      WriteVarList(node, Var_List{s.Var});
    }
  }
  if (!p.Object.empty()) {
    pugi::xml_node objects = root.append_child("objects");
    for (const Object& o : p.Object) {
      pugi::xml_node node = objects.append_child("object");
      if (!o.Id.empty()) node.append_attribute("id").set_value(o.Id.c_str());
      WriteVarList(node.append_child("preset"), o.Preset);
      WriteVarList(node.append_child("vu"), o.Vu);
      pugi::xml_node panel = node.append_child("vupanel");
      for (const VuPanel_Row& row : o.VuPanel.Row) WriteControls(panel.append_child("row"), row.Control);
      for (const Workspace& ws : o.Workspace) WriteWorkspace(node, ws);
    }
  }
  WriteObjectList(root.append_child("preset"), p.Preset);
  WriteObjectList(root.append_child("settings"), p.Settings);
  for (const PresetBar& bar : p.PresetBar) {
    pugi::xml_node node = root.append_child("presetbar");
    if (!bar.Id.empty()) node.append_attribute("id").set_value(bar.Id.c_str());
    WriteControls(node, bar.Control);
  }
  WriteControls(root.append_child("statusbar"), p.StatusBar.Control);
  pugi::xml_node vutable = root.append_child("vutable");
  for (const VuTableItem& item : p.VuTable.VuTableItem) {
    pugi::xml_node node = vutable.append_child("vutableitem");
    WriteAttrs(node, item, VuTableItemAttrs());
    WriteControls(node, item.Control);
  }
  WriteControls(root.append_child("channelbar"), p.ChannelBar.Control);
  pugi::xml_node options = root.append_child("options");
  if (!p.Options.InnerXML.empty()) options.append_child(pugi::node_pcdata).set_value(kOptionsMark);

  StringWriter out;
  doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  if (!p.Options.InnerXML.empty()) {
    const std::string mark = std::string("<options>") + kOptionsMark + "</options>";
    size_t at = out.text.rfind(mark);
    if (at != std::string::npos) out.text.replace(at, mark.size(), "<options>" + p.Options.InnerXML + "</options>");
  }
  return out.text;
}

}  // namespace brelvox::vars
