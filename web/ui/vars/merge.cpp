// Merging a plugin's description into the processing's.
#include <optional>

#include "web/ui/vars/model.h"

namespace brelvox::vars {
namespace {

const char* const kPasses[] = {"first", "", "last"};

bool IsPlacement(const std::string& pos) { return pos.empty() || pos == "first" || pos == "last"; }

std::string Decorated(const std::string& title, const MergeConfig& c) {
  std::string out = title;
  if (!c.TitlePrefix.empty()) out = c.TitlePrefix + out;
  if (!c.TitleSuffix.empty()) out += c.TitleSuffix;
  return out;
}

void DecorateIfSet(std::string& title, const MergeConfig& c) {
  if (!title.empty()) title = Decorated(title, c);
}

// Prepares an entry inserted at the named position, and its definition.
ObjectOrInsert Prepared(Process& target, ObjectOrInsert e, const std::string& name, const MergeConfig& c) {
  if (e.Pos.empty()) e.Pos = name;
  if (!c.TitlePrefix.empty() || !c.TitleSuffix.empty()) e.Title = Decorated(e.Title, c);
  Object* definition = nullptr;
  for (Object& o : target.Object)
    if (o.Id == e.Object && !definition) definition = &o;
  if (!definition) return e;
  bool flavoured = false;
  for (Workspace& ws : definition->Workspace) {
    DecorateIfSet(ws.Title, c);
    if (ws.Diagram) DecorateIfSet(ws.Diagram->Title, c);
    for (WsItem& item : ws.Item) DecorateIfSet(item.Title, c);
    flavoured = flavoured || !ws.Flavor.empty();
  }
  if (flavoured) {
    const std::string flavor = c.Flavor.empty() ? "default" : c.Flavor;
    std::vector<Workspace> kept;
    for (Workspace& ws : definition->Workspace) {
      if (!ws.Flavor.empty() && ws.Flavor != flavor) continue;
      ws.Flavor.clear();
      if (!c.WorkspaceID.empty()) ws.Id = c.WorkspaceID;
      kept.push_back(std::move(ws));
    }
    definition->Workspace = std::move(kept);
  }
  return e;
}

// Merges the object lists into out; gives the error, if any.
std::optional<std::string> MergeObjectList(Process& target, const ObjectList& t, const ObjectList& s,
                                           const MergeConfig& c, ObjectList& out) {
  out = ObjectList{{}, t.BasePath, t.BasePathVU, t.BaseId};
  if (t.BasePath == s.BasePath) return "Both objects have same path ?";
  const std::string name = InsertPosString(c.Pos);
  if (!name.empty()) {
    bool inserted = false;
    for (const ObjectOrInsert& e : t.ObjectOrInsert) {
      if (e.XMLName == "object") {
        out.ObjectOrInsert.push_back(e);
      } else if (e.XMLName == "insertpoint") {
        if (e.Id == name && !inserted) {
          for (const ObjectOrInsert& se : s.ObjectOrInsert)
            if (se.XMLName == "object") out.ObjectOrInsert.push_back(Prepared(target, se, name, c));
          inserted = true;
        }
        out.ObjectOrInsert.push_back(e);
      }
    }
    if (!inserted) out.ObjectOrInsert.insert(out.ObjectOrInsert.end(), s.ObjectOrInsert.begin(), s.ObjectOrInsert.end());
    return std::nullopt;
  }
  for (const char* pass : kPasses) {
    for (const ObjectList* list : {&t, &s}) {
      for (const ObjectOrInsert& e : list->ObjectOrInsert) {
        if (e.XMLName == "object" ? e.Pos == pass : *pass == '\0') out.ObjectOrInsert.push_back(e);
      }
    }
  }
  for (const ObjectList* list : {&t, &s})
    for (const ObjectOrInsert& e : list->ObjectOrInsert)
      if (e.XMLName == "object" && !IsPlacement(e.Pos)) return "Object " + e.Id + " has bad position " + e.Pos;
  return std::nullopt;
}

// Gathers the controls by placement; gives the error, if any.
std::optional<std::string> GatherControls(const std::vector<const std::vector<WsControl>*>& lists,
                                          const char* what, std::vector<WsControl>& out) {
  for (const char* pass : kPasses)
    for (const std::vector<WsControl>* list : lists)
      for (const WsControl& control : *list)
        if (control.Pos == pass) out.push_back(control);
  for (const std::vector<WsControl>* list : lists)
    for (const WsControl& control : *list)
      if (!IsPlacement(control.Pos))
        return std::string(what) + " Control " + control.VarId + " has bad position " + control.Pos;
  return std::nullopt;
}

std::optional<std::string> MergePresetBars(std::vector<PresetBar>& target, const std::vector<PresetBar>& source) {
  std::vector<const PresetBar*> all;
  for (const PresetBar& bar : target) all.push_back(&bar);
  for (const PresetBar& bar : source) all.push_back(&bar);
  std::vector<std::string> ids;
  for (const PresetBar* bar : all) {
    bool seen = false;
    for (const std::string& id : ids) seen = seen || id == bar->Id;
    if (!seen) ids.push_back(bar->Id);
  }
  std::vector<PresetBar> result;
  for (const std::string& id : ids) {
    std::vector<const std::vector<WsControl>*> lists;
    for (const PresetBar* bar : all)
      if (bar->Id == id) lists.push_back(&bar->Control);
    PresetBar merged{id, {}};
    if (std::optional<std::string> error = GatherControls(lists, "PresetBar", merged.Control)) {
      target = std::move(result);
      return error;
    }
    result.push_back(std::move(merged));
  }
  target = std::move(result);
  return std::nullopt;
}

std::optional<std::string> MergeBar(std::vector<WsControl>& target, const std::vector<WsControl>& source,
                                    const char* what) {
  std::vector<WsControl> result;
  std::optional<std::string> error = GatherControls({&target, &source}, what, result);
  target = std::move(result);
  return error;
}

void Fail(const std::optional<std::string>& error) {
  if (error) throw VarsError(*error);
}

}  // namespace

void Process::MergePosition(const Process& source, const MergeConfig& c) {
  MergedModules.insert(source.MergedModules.begin(), source.MergedModules.end());
  ObjectList preset = source.Preset, settings = source.Settings;
  for (ObjectList* list : {&preset, &settings}) {
    std::vector<vars::ObjectOrInsert> kept;
    for (vars::ObjectOrInsert& e : list->ObjectOrInsert) {
      if (e.Object.empty()) continue;
      e.Pos.clear();
      kept.push_back(std::move(e));
    }
    list->ObjectOrInsert = std::move(kept);
  }
  for (const vars::Define& d : source.Define) {
    bool known = false;
    for (const vars::Define& mine : Define) {
      if (mine.Id != d.Id) continue;
      if (mine.Value != d.Value) throw VarsError("Duplicate define '" + d.Id + "' with different value");
      known = true;
      break;
    }
    if (!known) Define.push_back(d);
  }
  Scale.insert(Scale.end(), source.Scale.begin(), source.Scale.end());
  Struct.insert(Struct.end(), source.Struct.begin(), source.Struct.end());
  Object.insert(Object.end(), source.Object.begin(), source.Object.end());
  ObjectList merged;
  std::optional<std::string> error = MergeObjectList(*this, Preset, preset, c, merged);
  Preset = std::move(merged);
  Fail(error);
  error = MergeObjectList(*this, Settings, settings, c, merged);
  Settings = std::move(merged);
  Fail(error);
  if (!c.NoPresetBar) Fail(MergePresetBars(PresetBar, source.PresetBar));
  if (!c.NoStatusBar) Fail(MergeBar(StatusBar.Control, source.StatusBar.Control, "StatusBar"));
  if (!c.NoVuTable)
    VuTable.VuTableItem.insert(VuTable.VuTableItem.end(), source.VuTable.VuTableItem.begin(),
                               source.VuTable.VuTableItem.end());
  if (!c.NoChannelBar) Fail(MergeBar(ChannelBar.Control, source.ChannelBar.Control, "ChannelBar"));
  if (!c.NoOptions) Options.InnerXML += source.Options.InnerXML;
}

void Process::Merge(const Process& source) {
  MergeConfig c;
  c.Pos = -1;
  MergePosition(source, c);
}

}  // namespace brelvox::vars
