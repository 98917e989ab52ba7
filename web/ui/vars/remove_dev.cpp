// Removal of development items and of what refers to them.
#include <algorithm>

#include "web/ui/vars/model.h"

namespace brelvox::vars {
namespace {

template <typename T, typename Pred>
void KeepIf(std::vector<T>& list, Pred keep) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const T& x) { return !keep(x); }), list.end());
}

// Whether a control of a row (mode 0) or of an item (mode 1) stays.
bool KeepControl(const Process& p, const Object& o, const WsControl& c, int parameqMode) {
  if (c.XMLName == "parameq") return o.checkVar(c.Gain, parameqMode) != nullptr;
  if (c.VarId.empty()) return true;
  if (!c.Object_path.empty()) return p.checkVarExists(c.VarId, c.Object_path);
  return o.checkVar(c.VarId, 0) != nullptr;
}

// Keeps the meter controls that name existing variables; `levels` more
// levels of sub-controls are filtered the same way, and a control whose
// sub-controls all go goes with them.
void KeepMeters(const Process& p, const Object& o, std::vector<WsControl>& controls,
                const std::vector<std::string>& stack, int levels) {
  std::vector<WsControl> kept;
  for (WsControl& c : controls) {
    std::vector<std::string> own = stack;
    if (!p.checkVarExistsForControl(c, o, own)) continue;
    if (levels > 0 && !c.Control.empty()) {
      KeepMeters(p, o, c.Control, own, levels - 1);
      if (c.Control.empty()) continue;
    }
    kept.push_back(std::move(c));
  }
  controls = std::move(kept);
}

}  // namespace

bool Process::checkVarExistsForControl(const WsControl& control, const vars::Object& o,
                                       std::vector<std::string>& objectPaths) const {
  objectPaths.push_back(control.Object_path);
  std::string in_force;
  for (auto it = objectPaths.rbegin(); it != objectPaths.rend() && in_force.empty(); ++it) in_force = *it;
  if (control.VarId.empty() || control.XMLName == "history") return true;
  if (!in_force.empty()) return checkVarExists(control.VarId, in_force);
  if (!control.VarId.empty() && control.VarId[0] == '/') return checkVarExists(control.VarId, "");
  return o.checkVar(control.VarId, 0) != nullptr;
}

std::optional<WsItem> RemoveDev(const WsItem& item, const Process& p, const Object& o) {
  if (item.Dev != 0) return std::nullopt;
  WsItem copy = item;
  copy.Item.clear();
  for (const WsItem& sub : item.Item)
    if (std::optional<WsItem> kept = RemoveDev(sub, p, o)) copy.Item.push_back(std::move(*kept));
  KeepIf(copy.Control, [&](const WsControl& c) { return KeepControl(p, o, c, 1); });
  return copy;
}

void Process::RemoveDev() {
  for (vars::Object& o : Object) {
    KeepIf(o.Preset.Var, [](const Object_Var& v) { return v.Dev != 1; });
    KeepIf(o.Vu.Var, [](const Object_Var& v) { return v.Dev != 1; });
  }
  for (vars::Object& o : Object) {
    std::vector<vars::Workspace> workspaces;
    for (const vars::Workspace& source : o.Workspace) {
      if (source.Dev == 1) continue;
      vars::Workspace ws = source;
      for (std::string* field : {&ws.BypassVar, &ws.ShowBypassVar, &ws.ShowVar, &ws.HideVar, &ws.ShowTabVar,
                                 &ws.HideTabVar, &ws.StateVar, &ws.ValueVar, &ws.ErrorVarShow, &ws.ValueVarShow,
                                 &ws.EnableVar})
        *field = pruneVarPath(*field, o);
      KeepIf(ws.Config, [](const WsConfig& c) { return c.Dev != 1; });
      for (WsConfig& config : ws.Config) {
        for (std::string* field : {&config.BypassVar, &config.ShowVar, &config.HideVar})
          *field = pruneVarPath(*field, o);
        for (WsRow& row : config.Row) {
          row.VuVar = pruneVarPath(row.VuVar, o);
          row.TitleVar = pruneVarPath(row.TitleVar, o);
          KeepIf(row.Control, [&](const WsControl& c) { return KeepControl(*this, o, c, 0); });
        }
      }
      KeepMeters(*this, o, ws.Vu.Vu, {}, 2);
      std::vector<WsItem> items;
      for (const WsItem& item : ws.Item)
        if (std::optional<WsItem> kept = vars::RemoveDev(item, *this, o)) items.push_back(std::move(*kept));
      ws.Item = std::move(items);
      workspaces.push_back(std::move(ws));
    }
    o.Workspace = std::move(workspaces);
    o.VuPanel.Row.clear();
  }
  for (vars::Scale& scale : Scale) KeepIf(scale.Item, [](const Scale_Item& v) { return v.Dev != 1; });
}

}  // namespace brelvox::vars
