// Blocs, configurations and rows of the work tabs, diagrams, setup items,
// bars, VU meters, and the whole build in its order.
#include <set>
#include <tuple>

#include "web/ui/webxml/builders.h"

namespace brelvox::webxml {

using vars::Object_Ref;
using vars::VarsError;

namespace {

// The object references of a list, in order.
std::vector<Object_Ref> Refs(const vars::ObjectList& list) {
  std::vector<Object_Ref> out;
  for (const auto& e : list.ObjectOrInsert) {
    Object_Ref r;
    if (e.GetObject(r)) out.push_back(r);
  }
  return out;
}

// The display order joins the preset and the settings lists, so it has no
// base id of its own: its references keep the one of the list they came from.
const std::string& BaseIdOf(const vars::ObjectList& list, const Object_Ref& ref) {
  return list.BaseId.empty() ? ref.BaseId : list.BaseId;
}

}  // namespace

const vars::Object* Builder::FindObjectOf(const Object_Ref& ref) const {
  for (const auto& o : p_.Object)
    if (o.Id == ref.Object) return &o;
  return nullptr;
}

std::vector<int32_t> Builder::ChannelIndexes(const Object_Ref& ref) const {
  if (ref.Channel.empty()) return {-1};
  int64_t n = 0;
  if (!ParseDecimal(p_.ReplaceDefines(ref.Channel), n))
    throw VarsError("Need a number for object_ref channel instead of " + ref.Channel);
  std::vector<int32_t> out;
  for (int64_t i = 0; i < n; ++i) out.push_back(int32_t(i));
  return out;
}

// ---------------------------------------------------------------- blocs

std::vector<WorkBloc> Builder::create_blocs(const ObjectList& list, const std::string& tabId,
                                            const std::string& pos) {
  std::vector<WorkBloc> out;
  for (const auto& ref : Refs(list)) {
    if (ref.Pos != pos) continue;
    const Object* o = FindObjectOf(ref);
    if (!o) continue;
    for (const int32_t idx : ChannelIndexes(ref)) {
      int blocCount = 0;
      for (const auto& ws : o->Workspace) {
        if (ws.Id != tabId) continue;
        if (ws.Config.empty() && ws.StateVar.empty() && ws.ValueVar.empty() && ws.ErrorVarShow.empty() &&
            ws.ValueVarShow.empty())
          continue;
        WorkBloc b;
        std::string id = vars::BuildId({ref.ModuleName, ref.Id});
        if (!ref.Channel.empty()) id += "_" + std::to_string(idx);
        if (ws.BlocInfo) id += "_bloc" + std::to_string(blocCount++);
        b.Id = vars::BuildId({BaseIdOf(list, ref), ws.Id, id});
        auto path = [&](const std::string& text) {
          return text.empty() ? std::string() : p_.BuildVarPath(text, *o, list, idx, -1);
        };
        b.BypassVar = path(ws.BypassVar);
        if (!ws.BypassVar.empty()) b.ShowBypassVar = path(ws.ShowBypassVar);
        if (ws.BlocInfo && !ws.BlocInfo->Title.empty()) {
          b.Title = ExpandBlocTitle(ws.BlocInfo->Title, idx);
        } else if (!ref.Title.empty()) {
          b.Title = ExpandBlocTitle(ref.Title, idx);
        }
        b.TitleVar = path(ref.TitleVar);
        b.ShowVar = path(ws.ShowVar);
        b.HideVar = path(ws.HideVar);
        b.VariableEnable = path(ws.EnableVar);
        b.StateVar = path(ws.StateVar);
        b.ErrorVarShow = path(ws.ErrorVarShow);
        b.ValueVar = path(ws.ValueVar);
        b.ValueVarShow = path(ws.ValueVarShow);
        for (const auto& cfg : ws.Config) b.Config.push_back(setup_config(cfg, o, b.Id, list, idx, pos));
        out.push_back(std::move(b));
      }
    }
  }
  return out;
}

WorkConfig Builder::setup_config(const vars::WsConfig& cfg, const Object* o, const std::string& blocId,
                                 const ObjectList& list, int32_t idx, const std::string& pos) {
  WorkConfig w;
  w.Title = cfg.Mode;
  w.Id = vars::BuildId({blocId, cfg.Mode});
  if (!cfg.VarInfo.empty()) w.VarInfo = p_.GetVarPath_Str(cfg.VarInfo, "", o, list, idx);
  if (!cfg.ShowVar.empty()) w.ShowVar = p_.BuildVarPath(cfg.ShowVar, *o, list, idx, -1);
  if (!cfg.HideVar.empty()) w.HideVar = p_.BuildVarPath(cfg.HideVar, *o, list, idx, -1);
  for (size_t i = 0; i < cfg.Row.size(); ++i) {
    const vars::WsRow& row = cfg.Row[i];
    if (row.XMLName != "rowtable") continue;
    WorkRow r;
    r.XMLName.Local = row.XMLName;
    r.Control_Var.Id = vars::BuildId({w.Id, pos + std::to_string(i), "rowtable"});
    for (const auto& t : row.Table) r.Control.push_back(setup_table(t, o, w.Id, list, idx));
    for (const auto& c : row.Control)
      if (c.XMLName == "dynamictable") r.Control.push_back(setup_dynamictable(c, o, w.Id, list, idx));
    w.Row.push_back(std::move(r));
  }
  for (const char* name : {"left", "row", "right"}) {
    for (size_t i = 0; i < cfg.Row.size(); ++i) {
      const vars::WsRow& row = cfg.Row[i];
      if (row.XMLName != name) continue;
      WorkRow r;
      r.XMLName.Local = row.XMLName;
      r.Span = row.Span;
      r.VSpan = row.VSpan;
      r.Column = row.Column;
      if (!row.VuVar.empty()) {
        const vars::Object_Var* v = nullptr;
        const std::string path = MustFind(row.VuVar, "", o, list, idx, "row vuvar", &v);
        setup_control_var(r.Control_Var, *v, path, row.VuVar + " in " + o->Id);
      }
      r.Control_Var.Id = vars::BuildId({w.Id, name + std::to_string(i), row.XMLName});
      r.Validate = row.Validate;
      if (!row.Title.empty()) r.Control_Var.Title = row.Title;
      if (!row.TitleVar.empty()) r.TitleVar = p_.BuildVarPath(row.TitleVar, *o, list, idx, -1);
      for (const auto& g : row.Group) {
        WorkGroup wg = setup_group(g, o, list, idx);
        for (const auto& c : g.Control) wg.Control.push_back(setup_control(c, o, w.Id, list, idx));
        r.Group.push_back(std::move(wg));
      }
      for (const auto& c : row.Control) r.Control.push_back(setup_control(c, o, w.Id, list, idx));
      w.Row.push_back(std::move(r));
    }
  }
  return w;
}

WorkGroup Builder::setup_group(const vars::WsGroup& g, const Object* o, const ObjectList& list, int32_t idx) const {
  WorkGroup w;
  w.Column = g.Column;
  w.ShowVar = Condition(g.ShowVar, o, list, idx, "group", "showvar");
  w.HideVar = Condition(g.HideVar, o, list, idx, "group", "hidevar");
  return w;
}

// ---------------------------------------------------------------- diagrams

std::vector<WorkDiagramBloc> Builder::create_diagram(const ObjectList& list, const std::string& tabId) {
  std::vector<WorkDiagramBloc> out;
  for (const auto& ref : Refs(list)) {
    const Object* o = FindObjectOf(ref);
    if (!o) continue;
    int k = 0;
    for (const auto& ws : o->Workspace) {
      if (ws.Id != tabId || !ws.Diagram) continue;
      const vars::WsDiagram& g = *ws.Diagram;
      WorkDiagramBloc b;
      b.Row = g.Row;
      b.WorkId = vars::BuildId({BaseIdOf(list, ref), ws.Id, ref.ModuleName, ref.Id});
      if (ws.BlocInfo) b.WorkId += "_bloc" + std::to_string(k++);
      b.Id = vars::BuildId({b.WorkId, ws.Id, "diagram"});
      b.Title = ws.BlocInfo && !ws.BlocInfo->Title.empty() ? ws.BlocInfo->Title : ref.Title;
      auto path = [&](const std::string& text) {
        return text.empty() ? std::string() : p_.BuildVarPath(text, *o, list, -1, -1);
      };
      b.TitleVar = path(ref.TitleVar);
      b.BypassVar = path(!g.Bypassvar.empty() ? g.Bypassvar : ws.BypassVar);
      b.ShowVar = path(ws.ShowVar);
      b.HideVar = path(ws.HideVar);
      if (!g.Title.empty()) b.Title = g.Title;
      for (const auto& c : g.Control) b.Control.push_back(diagram_control(c, o, b.Id, list, -1));
      out.push_back(std::move(b));
    }
  }
  return out;
}

Control Builder::diagram_control(const WsControl& c, const Object* o, const std::string& parentId,
                                 const ObjectList& list, int32_t idx) {
  const std::string& k = c.XMLName;
  if (k == "col") return setup_col(c, o, parentId, list, idx);
  if (k == "row") return setup_row(c, o, parentId, list, idx);
  if (k == "led") return setup_led(c, o, list, idx);
  if (k == "lumeral") return setup_lumeral(c, o, parentId, list, idx);
  if (k == "parameq") return setup_parameq(c, o, parentId, list, idx);
  if (k == "vumeter") return setup_vumeter(c, o, list, idx);
  if (k == "vumeterdbl") return setup_vumeterdbl(c, o, list, idx);
  if (k == "metertext") return setup_metertext(c, o, list, idx);
  throw VarsError("Control kind '" + k + "' is not supported");
}

WorkCol Builder::setup_col(const WsControl& c, const Object* o, const std::string& parentId,
                           const ObjectList& list, int32_t idx) {
  WorkCol w;
  w.XMLName.Local = c.XMLName;
  if (!c.Group.empty()) {
    w.Group = c.Group;
    w.Id = vars::BuildId({parentId, c.XMLName, c.Group});
    if (!c.Channel.empty()) w.Channel = c.Channel;
    w.WorkAllControl.Bypassvar = Condition(c.Bypassvar, o, list, idx, c.XMLName, "bypassvar");
  }
  for (const auto& child : c.Control) w.Control.push_back(setup_control(child, o, parentId, list, idx));
  return w;
}

WorkRow Builder::setup_row(const WsControl& c, const Object* o, const std::string& parentId,
                           const ObjectList& list, int32_t idx) {
  WorkRow w;
  w.XMLName.Local = c.XMLName;
  for (const auto& child : c.Control) w.Control.push_back(setup_control(child, o, parentId, list, idx));
  return w;
}

// ---------------------------------------------------------------- order, items and bars

std::string Builder::create_orderblocs(Descr& d) const {
  const ObjectList& preset = p_.Preset;
  const ObjectList& settings = p_.Settings;
  std::set<std::string> used, presetPoints, settingsPoints;
  for (const ObjectList* l : {&preset, &settings})
    for (const auto& r : Refs(*l))
      if (!r.Pos.empty() && r.Pos != "first" && r.Pos != "last") used.insert(r.Pos);
  for (const auto& [l, points] : {std::pair{&preset, &presetPoints}, std::pair{&settings, &settingsPoints}})
    for (const auto& e : l->ObjectOrInsert) {
      std::string id;
      if (e.GetInsertPoint(id)) points->insert(id);
    }
  if (!presetPoints.empty() && !settingsPoints.empty() && presetPoints != settingsPoints)
    return "Insertion points in preset and settings do not match";

  std::vector<vars::ObjectOrInsert>& out = d.OrderBlocs.ObjectOrInsert;
  auto append = [&](const vars::ObjectOrInsert& e) { out.push_back(e); };
  auto isObject = [](const vars::ObjectOrInsert& e) {
    Object_Ref r;
    return e.GetObject(r);
  };
  if (presetPoints.empty() || used.empty()) {
    for (const ObjectList* l : {&preset, &settings})
      for (const auto& e : l->ObjectOrInsert)
        if (isObject(e)) append(e);
    return {};
  }
  auto normal = [&](const vars::ObjectOrInsert& e) {
    return e.Pos.empty() || e.Pos == "first" || e.Pos == "last" || !presetPoints.count(e.Pos);
  };
  size_t cursor = 0;
  std::set<std::string> met;
  for (const auto& e : preset.ObjectOrInsert) {
    if (isObject(e)) {
      if (normal(e)) append(e);
      continue;
    }
    std::string point;
    if (!e.GetInsertPoint(point) || met.count(point)) continue;
    if (settingsPoints.count(point)) {
      for (; cursor < settings.ObjectOrInsert.size(); ++cursor) {
        const auto& s = settings.ObjectOrInsert[cursor];
        std::string here;
        if (s.GetInsertPoint(here) && here == point) break;
        if (isObject(s) && normal(s)) append(s);
      }
    }
    met.insert(point);
    for (const ObjectList* l : {&preset, &settings})
      for (const auto& x : l->ObjectOrInsert)
        if (isObject(x) && x.Pos == point) {
          vars::ObjectOrInsert copy = x;
          copy.Pos.clear();
          append(copy);
        }
  }
  for (; cursor < settings.ObjectOrInsert.size(); ++cursor) {
    const auto& s = settings.ObjectOrInsert[cursor];
    if (isObject(s) && normal(s)) append(s);
  }
  return {};
}

WorkPresetBar Builder::create_presetbar(const std::string& tabId) {
  WorkPresetBar bar;
  const std::string id = vars::BuildId({tabId, vars::BuildId({p_.ModulePath, "presetbar"})});
  for (const auto& pb : p_.PresetBar) {
    if (pb.Id != tabId) continue;
    bar.Id = id;
    for (const auto& c : pb.Control) bar.Control.push_back(setup_control(c, nullptr, id, p_.Settings, -1));
  }
  return bar;
}

void Builder::create_setup(Descr& d) {
  d.Setup.Name = "Setup";
  for (const char* pos : {"first", "", "last"})
    for (auto& item : create_items(d.OrderBlocs, "settings", pos)) d.Setup.Item.push_back(std::move(item));
}

std::vector<WorkItem> Builder::create_items(const ObjectList& list, const std::string& wsId,
                                            const std::string& pos) {
  std::vector<WorkItem> out;
  for (const auto& ref : Refs(list)) {
    if (ref.Pos != pos) continue;
    const Object* o = FindObjectOf(ref);
    if (!o) continue;
    for (const int32_t j : ChannelIndexes(ref)) {
      for (const auto& ws : o->Workspace) {
        if (ws.Id != wsId || ws.Item.empty()) continue;
        std::string id = vars::BuildId({BaseIdOf(list, ref), ref.ModuleName, ref.Id, ws.Id});
        if (!ref.Channel.empty()) id += "_" + std::to_string(j);
        for (const auto& item : ws.Item) out.push_back(setup_item(item, o, id, list, j));
      }
    }
  }
  return out;
}

WorkItem Builder::setup_item(const vars::WsItem& item, const Object* o, const std::string& id,
                             const ObjectList& list, int32_t idx) {
  WorkItem w;
  w.XMLName.Local = item.XMLName;
  w.Validate = item.Validate;
  w.Id = id;
  if (!item.Title.empty()) w.Title = ReplaceNumIdx(item.Title, idx);
  w.TitleVar = Condition(item.TitleVar, o, list, idx, "item", "titlevar");
  w.ShowVar = Condition(item.ShowVar, o, list, idx, "item", "showvar");
  w.HideVar = Condition(item.HideVar, o, list, idx, "item", "hidevar");
  for (size_t i = 0; i < item.Item.size(); ++i)
    w.Item.push_back(setup_item(item.Item[i], o, id + "_item" + std::to_string(i), list, idx));
  for (const auto& c : item.Control) w.Control.push_back(setup_control(c, o, id, list, idx));
  return w;
}

void Builder::create_statusbar(Descr& d) {
  const std::string bar = vars::BuildId({p_.ModulePath, "statusbar"});
  const auto& controls = p_.StatusBar.Control;
  for (size_t i = 0; i < controls.size(); ++i)
    d.StatusBar.Control.push_back(
        setup_control(controls[i], nullptr, vars::BuildId({bar, std::to_string(i)}), p_.Settings, -1));
}

void Builder::create_channelbar(Descr& d) {
  const std::string bar = vars::BuildId({p_.ModulePath, "channelbar"});
  for (const auto& c : p_.ChannelBar.Control)
    d.ChannelBar.Control.push_back(setup_control(c, nullptr, bar, p_.Settings, -1));
}

// ---------------------------------------------------------------- VU meters

Control Builder::build_vu(const WsControl& c, const Object* o, const std::string& parentId, const ObjectList& list,
                          int32_t idx) const {
  std::string ref = c.VarId;
  for (char& ch : ref)
    if (ch == '.') ch = '_';
  const std::string id = parentId + ref;
  const std::string& k = c.XMLName;
  if (k == "led") return setup_led(c, o, list, idx);
  if (k == "var" || k == "vumeter") return setup_vumeter(c, o, list, idx);
  if (k == "freq") return setup_freq(c, o, id, list, idx);
  if (k == "history") return setup_history(c, o, id, list, idx);
  if (k == "mpxpower") return setup_mpxpower(c, o, id, list, idx);
  if (k == "spectrum") return setup_spectrum(c, o, id, list, idx);
  if (k == "debugconsole") return setup_debugconsole(c, o, list, idx);
  throw VarsError("Unknown vu kind " + k);
}

std::string Builder::find_vumeter(const std::string& prefix) const {
  for (const ObjectList* l : {&p_.Preset, &p_.Settings})
    for (const auto& ref : Refs(*l)) {
      const Object* o = FindObjectOf(ref);
      if (!o) continue;
      ChannelIndexes(ref);
      for (const auto& ws : o->Workspace)
        if (ws.Id.starts_with(prefix) && !ws.Vu.Vu.empty()) return ws.Id;
    }
  return {};
}

void Builder::create_vu(Descr& d) const {
  create_vu(d, "settings");
  std::string id = find_vumeter("vu");
  if (id.empty()) id = find_vumeter("process");
  if (!id.empty()) create_vu(d, id);
}

GroupSelect Builder::setup_groupselect(const WsControl& c, const Object* o, const ObjectList& list,
                                       int32_t idx) const {
  GroupSelect g;
  g.Variable = Condition(c.SelectVar, o, list, idx, c.XMLName, "selectvar");
  const vars::Object_Var* v = nullptr;
  MustFind(c.SelectVar, "", o, list, -1, c.XMLName, &v);
  const std::string objectId = o ? o->Id : "";
  const vars::Scale* scale = FindScaleById(p_, v->ScaleName);
  if (!scale)
    throw VarsError("setup_itemlist : var " + c.SelectVar + " in " + objectId + " can not find scale " +
                    v->ScaleName);
  if (scale->Mode != "bool" && scale->Mode != "enum")
    throw VarsError("setup_itemlist : var " + c.SelectVar + " in " + objectId + " scale " + v->ScaleName +
                    " is neither bool or enum");
  std::tie(g.Items, g.VarMode) = setup_itemlist_scale(*scale);
  return g;
}

void Builder::create_vu(Descr& d, const std::string& wsId) const {
  for (const auto& ref : Refs(d.OrderBlocs)) {
    const Object* o = FindObjectOf(ref);
    if (!o) throw VarsError("create_vu: object not found : Object '" + ref.Object + "' not found ");
    for (const int32_t i : ChannelIndexes(ref)) {
      std::string inner = vars::BuildId({ref.ModuleName, ref.Id});
      if (!ref.Channel.empty()) inner += "_" + std::to_string(i);
      const std::string prefix = vars::BuildId({"vumeters", inner});
      for (const auto& ws : o->Workspace) {
        if (ws.Id != wsId || ws.Vu.Vu.empty()) continue;
        Vugroup g;
        auto cond = [&](const std::string& text, const char* attribute) {
          return Condition(text, o, d.OrderBlocs, i, "vugroup", attribute);
        };
        if (wsId == "vu") {
          g.Title = ws.Title;
        } else {
          g.Title = ref.Title;
          g.TitleVar = cond(ref.TitleVar, "titlevar");
        }
        g.BypassVar = cond(ws.BypassVar, "bypassvar");
        g.ShowVar = cond(ws.ShowVar, "showvar");
        g.HideVar = cond(ws.HideVar, "hidevar");
        for (const auto& c : ws.Vu.Vu) {
          if (c.XMLName != "vugroup") {
            g.VU.push_back(build_vu(c, o, prefix, d.OrderBlocs, i));
            continue;
          }
          Vusubgroup s;
          s.Title = c.Title;
          s.TitleVar = cond(c.TitleVar, "titlevar");
          s.ShowVar = cond(c.ShowVar, "showvar");
          s.HideVar = cond(c.HideVar, "hidevar");
          if (!c.SelectVar.empty()) s.Select = setup_groupselect(c, o, d.OrderBlocs, i);
          for (const auto& sub : c.Control) s.VU.push_back(build_vu(sub, o, prefix, d.OrderBlocs, i));
          g.Vusubgroup.push_back(std::move(s));
        }
        d.Vumeters.Vugroup.push_back(std::move(g));
      }
    }
  }
}

void Builder::create_vupanel(Descr& d) const {
  create_vupanel_list(d, p_.Preset);
  create_vupanel_list(d, p_.Settings);
}

void Builder::create_vupanel_list(Descr& d, const ObjectList& list) const {
  for (const auto& ref : Refs(list)) {
    const Object* o = FindObjectOf(ref);
    if (!o) continue;
    for (const int32_t c : ChannelIndexes(ref)) {
      if (o->VuPanel.Row.empty()) continue;
      VuPanelBloc b;
      b.Title = ref.Title;
      b.Id = vars::BuildId({"vupanel", o->Id});
      for (size_t j = 0; j < o->VuPanel.Row.size(); ++j) {
        VuPanelRow row;
        for (const auto& ctl : o->VuPanel.Row[j].Control) {
          Vugroup g;
          g.Title = ctl.Title.empty() ? ctl.VarId : ctl.Title;
          g.ShowVar = Condition(ctl.ShowVar, o, list, c, "vugroup", "showvar");
          g.HideVar = Condition(ctl.HideVar, o, list, c, "vugroup", "hidevar");
          g.VU.push_back(build_vu(ctl, o, "vumeters_" + std::to_string(j), list, c));
          row.Group.push_back(std::move(g));
        }
        b.Row.push_back(std::move(row));
      }
      d.VuPanel.Bloc.push_back(std::move(b));
    }
  }
}

void Builder::create_vutable(Descr& d) {
  const std::string table = vars::BuildId({p_.ModulePath, "vutable"});
  const auto& items = p_.VuTable.VuTableItem;
  for (size_t i = 0; i < items.size(); ++i) {
    const vars::VuTableItem& item = items[i];
    VuTableItem w;
    w.Control_Var.Id = vars::BuildId({table, std::to_string(i)});
    w.Title = item.Title;
    auto path = [&](const std::string& text) {
      return text.empty() ? std::string() : p_.GetVarPath_Str(text, "", nullptr, p_.Settings, -1);
    };
    w.ShowVar = path(item.ShowVar);
    w.HideVar = path(item.HideVar);
    w.VarError = path(item.VarError);
    for (size_t j = 0; j < item.Control.size(); ++j) {
      const WsControl& c = item.Control[j];
      if (c.XMLName != "metertext") throw VarsError("Unknown vu kind " + c.XMLName);
      w.Control.push_back(setup_control(c, nullptr, w.Control_Var.Id + "_meter_" + std::to_string(j), p_.Settings, -1));
    }
    d.VuTable.VuTableItem.push_back(std::move(w));
  }
}

// ---------------------------------------------------------------- work area

void Builder::create_work(Descr& d) {
  d.Work.Name = "Process";
  d.Work.Tab.clear();
  for (const auto& ref : Refs(d.OrderBlocs)) {
    const Object* o = FindObjectOf(ref);
    if (!o) continue;
    for (const auto& ws : o->Workspace) {
      if (!ws.Id.starts_with("process")) continue;
      const std::string show = Condition(ws.ShowTabVar, o, d.OrderBlocs, -1, "workspace", "showtabvar");
      const std::string hide = Condition(ws.HideTabVar, o, d.OrderBlocs, -1, "workspace", "hidetabvar");
      WorkTab* tab = nullptr;
      for (auto& t : d.Work.Tab)
        if (t.Id == ws.Id) tab = &t;
      if (tab) {
        if (tab->Title.empty()) tab->Title = ws.Title;
        continue;
      }
      WorkTab t;
      t.Id = ws.Id;
      t.Title = ws.Title;
      t.ShowVar = show;
      t.HideVar = hide;
      d.Work.Tab.push_back(std::move(t));
    }
  }
  for (auto& t : d.Work.Tab) {
    if (t.Title.empty() && t.Id == "process") t.Title = "Process";
    t.Diagram.DiagramBloc = create_diagram(d.OrderBlocs, t.Id);
    t.PresetBar = create_presetbar(t.Id);
    t.FullTab = create_fulltab(d.OrderBlocs, t.Id);
    for (const char* pos : {"first", "", "last"})
      for (auto& b : create_blocs(d.OrderBlocs, t.Id, pos)) t.Bloc.push_back(std::move(b));
  }
}

std::optional<WorkFullTab> Builder::create_fulltab(const ObjectList& list, const std::string& tabId) const {
  std::optional<WorkFullTab> out;
  for (const auto& ref : Refs(list)) {
    const Object* o = FindObjectOf(ref);
    if (!o) continue;
    for (const auto& ws : o->Workspace)
      if (ws.Id == tabId && ws.Fulltab) out = WorkFullTab{{build_vu(ws.Fulltab->Control, o, tabId, list, -1)}};
  }
  return out;
}

Descr CreateWebXML(const vars::Process& p, std::string& error) {
  Descr d;
  Builder b(p);
  error = b.create_orderblocs(d);
  if (!error.empty()) return d;
  b.create_vu(d);
  b.create_vupanel(d);
  b.create_work(d);
  b.create_setup(d);
  b.create_statusbar(d);
  b.create_vutable(d);
  b.create_channelbar(d);
  return d;
}

}  // namespace brelvox::webxml
