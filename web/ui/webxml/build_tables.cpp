// Tables of channels and dynamic tables.
#include <tuple>

#include "web/ui/webxml/builders.h"

namespace brelvox::webxml {

using vars::Object_Var;
using vars::VarsError;

namespace {

// Cuts the listed whitespace from both ends and keeps it inside the text: " a b " becomes "a b".
// The early return covers empty and all-blank text, where the first search gives npos and substr
// would throw.
std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t from = s.find_first_not_of(ws);
  if (from == std::string::npos) return {};
  return s.substr(from, s.find_last_not_of(ws) + 1 - from);
}

// The kinds whose column width in setup_table depends on text length; a column of any other kind
// is fixed outright.
bool IsEditKind(const std::string& k) {
  return k == "edit" || k == "editarea" || k == "hostname" || k == "password" || k == "ipaddress" ||
         k == "metertext";
}

// Joins two comma-separated lists. An empty `more` adds nothing and an empty `out` gets no leading
// comma, so controls without a default value leave no stray separators: "a" and "b" give "a,b",
// "a" and "" give "a".
void AppendMembers(std::string& out, const std::string& more) {
  if (more.empty()) return;
  if (!out.empty()) out += ',';
  out += more;
}

}  // namespace

// Walks the item tree depth first: an item's own controls come before those of its nested items.
// All levels resolve against the same object r.
std::string Builder::setup_table_item_value(const vars::WsItem& item, const Object* r, const ObjectList& list) const {
  std::string out = setup_ctrl_default_value(item.Control, r, list);
  for (const auto& sub : item.Item) AppendMembers(out, setup_table_item_value(sub, r, list));
  return out;
}

// The column controls' defaults come first, then those of the setup items in document order. The
// result becomes PresetDefValue of the table.
std::string Builder::setup_table_default_value(const vars::WsTable& t, const Object* r, const ObjectList& list) const {
  std::string out = setup_ctrl_default_value(t.Control, r, list);
  if (t.Setup)
    for (const auto& item : t.Setup->Item) AppendMembers(out, setup_table_item_value(item, r, list));
  return out;
}

// Builds one header per column and one row per channel. Variables are looked up in the object that
// the preset refers to, while the headers' ShowCol conditions resolve against the enclosing object
// o. A missing object, an unresolved column or a bad channel count raises VarsError and yields no
// table.
WorkTable Builder::setup_table(const vars::WsTable& t, const Object* o, const std::string& parentId,
                               const ObjectList& list, int32_t idx) {
  WorkTable w;
  w.XMLName.Local = t.XMLName;
  w.Id = vars::BuildId({parentId, t.Object_path, t.VarId, t.XMLName});
  w.AllowCopy = t.AllowCopy;
  w.AllowMenu = t.AllowMenu;
  w.ViewOnly = t.ViewOnly;
  const bool titled = !t.Title.empty();
  const bool withSetup = t.Setup && !t.Setup->Item.empty();
  // The title column, if present, sits in front and the setup column at the end. With three
  // controls, a title and setup items there are five headers: 0 for the title, 1 to 3 for the
  // controls, 4 for setup.
  w.Header.resize(t.Control.size() + (titled ? 1 : 0) + (withSetup ? 1 : 0));
  if (titled) w.Header.front().Fixed = true;
  // Drops one leading slash from the stored name only, so "/a/b" is kept as "a/b"; the lookup
  // below still uses the text as written.
  w.Preset = t.Preset.starts_with("/") ? t.Preset.substr(1) : t.Preset;
  w.PresetExtension = t.Extension;

  const vars::varref_info row = p_.FindVarRef_Str("", t.Preset, o, list, idx);
  const Object* r = row.Obj;
  if (!r) throw VarsError("table preset " + t.Preset + ": object not found");

  // The edit columns' longest texts set their fixed widths and the rows'
  // maxval; the rows are built from this copy of the controls.
  std::vector<vars::WsControl> columns = t.Control;
  w.PresetDefValue = setup_table_default_value(t, r, list);
  for (size_t i = 0; i < columns.size(); ++i) {
    vars::WsControl& c = columns[i];
    WorkTableHeader& h = w.Header[i + (titled ? 1 : 0)];
    const Object_Var* v = nullptr;
    // Headers are worked out once, from index 0, and serve all the rows. MustFind has to succeed
    // before v is used, since v starts as null.
    MustFind(c.VarId, t.Object_path, r, list, 0, c.XMLName, &v);
    if (IsEditKind(c.XMLName)) {
      // A MaxVal given on the control wins. Otherwise a longest text of 5 characters gives
      // "88888", a sample as long as that text. With no known length the column stays unfixed and
      // MaxVal empty.
      if (!c.MaxVal.empty()) {
        h.Fixed = true;
      } else if (const int32_t m = v->GetMaxString(p_); m > 0) {
        h.Fixed = true;
        c.MaxVal = std::string(size_t(m), '8');
      }
    } else {
      h.Fixed = true;
    }
    h.Title = Trim(v->Title);
    if (!c.ShowCol.empty()) h.ShowCol = p_.GetVarPath_Str(c.ShowCol, t.Object_path, o, list, idx);
  }
  if (withSetup) w.Header.back().Fixed = true;

  // The channel count may be written through a define, so it is expanded before parsing. Text that
  // is no number and numbers below 1 raise separate errors, so a finished table has at least one
  // row.
  int64_t n = 0;
  if (!ParseDecimal(p_.ReplaceDefines(t.Channel), n))
    throw VarsError("Need a number for object_ref channel instead of " + t.Channel);
  if (n < 1) throw VarsError("Need a channel for object_ref > 0 instead of " + t.Channel);
  for (int32_t j = 0; j < n; ++j) {
    WorkTableRow rw;
    rw.Id = vars::BuildId({w.Id, "row_" + std::to_string(j)});
    if (titled) {
      // Placeholders are filled from the row index: "Ch %NUM%" in row 0 becomes "Ch 1", and
      // "%IDX%" there becomes 0.
      rw.Title = ReplaceNumIdx(t.Title, j);
      rw.PresetName = rw.Title;
    }
    // Comes after the short title on purpose: when both exist, the long one replaces it as
    // PresetName.
    if (!t.TitleLong.empty()) {
      rw.TitleLong = ReplaceNumIdx(t.TitleLong, j);
      rw.PresetName = rw.TitleLong;
    }
    if (!t.Error.empty()) rw.Error = p_.GetVarPath_Str(t.Error, t.Object_path, r, list, j);
    // Child ids start from parentId, not from the table's own id: for parent "p", row 2 passes
    // "p_2" to its controls and "p_setup_2" to its setup items. The builder numbers setup controls
    // as it meets them, so changing the build order can change their ids.
    for (const auto& c : columns)
      rw.Control.push_back(setup_control(c, r, parentId + "_" + std::to_string(j), list, j));
    if (withSetup)
      for (const auto& item : t.Setup->Item)
        rw.Item.push_back(setup_item(item, r, parentId + "_setup_" + std::to_string(j), list, j));
    w.Row.push_back(std::move(rw));
  }
  return w;
}

// ---------------------------------------------------------------- dynamic tables

namespace {

// Builds the control of one dynamic table column, through Struct or Channel. It holds references
// only, so it must not outlive the column, the path string or the object list it was made from.
struct DynColumn {
  const vars::Process& p;
  const Builder& b;
  const vars::WsControl& c;
  const std::string& path;
  const vars::Object* o;
  const vars::ObjectList& list;

  const vars::Scale* ScaleOf(const Object_Var& v) const { return FindScaleById(p, v.ScaleName); }

  void ListItems(WorkCombo& w) const {
    // The list variables are resolved with index -1, that is without a particular channel, because
    // one control description serves the whole column.
    w.ListItemVar = p.GetVarPath_Str(c.ListItemVar, c.Object_path, o, list, -1);
    w.VarMode = c.VarMode;
    if (!c.ListItemVarId.empty()) w.ListItemVarId = p.GetVarPath_Str(c.ListItemVarId, c.Object_path, o, list, -1);
  }

  // Struct mode: the column edits member m of the row's element.
  void Member(Control_Var& cv, std::string& channel, const Object_Var& m) const {
    // Binds to the member first, then puts the table's path into the binding. Title and Default
    // are assigned after that call, so the member's own values are the ones that stand.
    b.setup_control_var(cv, m, m.Id, "");
    cv.update_dynamic_variablepath(path);
    cv.Title = m.Title;
    cv.Default = m.Default;
    // With an explicit channel, the id gets it as a suffix, so columns on the same member but
    // different channels differ: channel "2" adds "_2".
    if (!c.Channel.empty()) {
      cv.Id += "_" + c.Channel;
      channel = c.Channel;
    }
  }

  Control Struct(const vars::Struct& st) const {
    // The first member with the column's id is taken. If none matches, m stays null and a
    // supported kind returns a control with just its tag name, while an unsupported kind still
    // raises.
    const Object_Var* m = nullptr;
    for (const auto& v : st.Var)
      if (v.Id == c.VarId) {
        m = &v;
        break;
      }
    const std::string& k = c.XMLName;
    if (k == "edit" || k == "hostname" || k == "ipaddress") {
      WorkAnyEdit w;
      w.XMLName.Local = k;
      if (!m) return w;
      Member(w.Control_Var, w.Channel, *m);
      if (const int32_t n = m->GetMaxString(p); n > 0) w.MaxVal = std::string(size_t(n), '8');
      return w;
    }
    if (k == "combo") {
      WorkCombo w;
      w.XMLName.Local = k;
      if (!m) return w;
      Member(w.Control_Var, w.Channel, *m);
      // A list variable takes precedence over the scale. Without one the member must have a scale
      // that exists, and both the items and VarMode come from it.
      if (!c.ListItemVar.empty()) {
        ListItems(w);
      } else {
        const vars::Scale* s = ScaleOf(*m);
        if (!s)
          throw VarsError("setup_itemlist : var " + c.VarId + " in " + (o ? o->Id : "") + " can not find scale " +
                          m->ScaleName);
        std::tie(w.Items, w.VarMode) = b.setup_itemlist_scale(*s);
      }
      if (!c.Mode.empty()) w.Mode = c.Mode;
      return w;
    }
    if (k == "onoff") {
      WorkOnOff w;
      w.XMLName.Local = "onoff";
      if (!m) return w;
      Member(w.Control_Var, w.Channel, *m);
      // Stricter than channel mode: a missing scale raises here, where Channel falls back to plain
      // Off and On texts.
      const vars::Scale* s = ScaleOf(*m);
      if (!s) throw VarsError("setup_dynamic_itemlist : var " + c.VarId + " can not find scale " + m->ScaleName);
      w.Items = b.setup_dynamic_itemlist(*s).first;
      return w;
    }
    if (k == "metertext") {
      WorkMeter w;
      w.XMLName.Local = "metertext";
      if (!m) return w;
      Member(w.Control_Var, w.Channel, *m);
      w.TextMin = "-99.9";
      return w;
    }
    throw VarsError("Control kind '" + k + "' is not supported");
  }

  // Channel mode: column j edits channel j of the table variable v.
  Control Channel(const Object_Var& v, size_t j) const {
    const std::string& k = c.XMLName;
    // The column's position is its channel, so the third column edits channel "2" and reordering
    // the columns changes what they edit. All columns share the table's path and default.
    auto common = [&](Control_Var& cv, std::string& channel) {
      cv.Variable = path;
      channel = std::to_string(j);
      cv.Default = v.Default;
    };
    if (k == "edit" || k == "hostname" || k == "ipaddress") {
      WorkAnyEdit w;
      w.XMLName.Local = k;
      common(w.Control_Var, w.Channel);
      w.Control_Var.Min = v.GetMin(p);
      w.Control_Var.Max = v.GetMax(p);
      w.Control_Var.Precision = v.GetPrecision(p);
      w.MaxVal = v.GetMax(p);
      return w;
    }
    if (k == "combo") {
      WorkCombo w;
      w.XMLName.Local = k;
      common(w.Control_Var, w.Channel);
      if (!c.ListItemVar.empty()) {
        ListItems(w);
      } else {
        // The items come from the column's own reference, resolved in o, and not from the table
        // variable v.
        std::tie(w.Items, w.VarMode) = b.setup_itemlist(c, o, list);
      }
      if (!c.Mode.empty()) w.Mode = c.Mode;
      return w;
    }
    if (k == "onoff") {
      WorkOnOff w;
      w.XMLName.Local = "onoff";
      common(w.Control_Var, w.Channel);
      // The page reads an off and an on text from every on/off column.
      const vars::Scale* s = ScaleOf(v);
      if (s && (s->Mode == "bool" || s->Mode == "enum")) {
        w.Items = b.setup_dynamic_itemlist(*s).first;
      } else {
        w.Items = {{"Off", "", ""}, {"On", "", ""}};
      }
      return w;
    }
    if (k == "metertext") {
      WorkMeter w;
      w.XMLName.Local = "metertext";
      common(w.Control_Var, w.Channel);
      w.TextMin = "-99.9";
      return w;
    }
    throw VarsError("Control kind '" + k + "' is not supported");
  }
};

}  // namespace

// Describes one row of controls instead of building rows. The table variable's struct, if it is
// found, selects struct mode, where columns name members; otherwise columns stand for channels by
// position.
WorkDynTable Builder::setup_dynamictable(const WsControl& c, const Object* o, const std::string& parentId,
                                         const ObjectList& list, int32_t idx) const {
  WorkDynTable w;
  w.XMLName.Local = c.XMLName;
  w.Id = vars::BuildId({parentId, c.Object_path, c.VarId});
  const Object_Var* v = nullptr;
  const std::string path = MustFindRef(c, o, list, idx, c.XMLName, &v);
  w.Variable = path;
  // Titles are copied only when given, so the record's initial values survive an empty attribute.
  if (!c.Title.empty()) w.Control_Var.Title = c.Title;
  if (!c.EntryTitle.empty()) w.EntryTitle = c.EntryTitle;
  if (!c.EntryTitleLong.empty()) w.EntryTitleLong = c.EntryTitleLong;
  w.AllowCopy = c.AllowCopy;
  w.Sortable = c.Sortable;
  w.AllowMenu = c.AllowMenu;
  w.ViewOnly = c.ViewOnly;
  w.Headers.Header.resize(c.Control.size());
  auto showcol = [&](const WsControl& col, WorkTableHeader& h) {
    if (!col.ShowCol.empty()) h.ShowCol = p_.GetVarPath_Str(col.ShowCol, c.Object_path, o, list, idx);
  };
  const vars::Struct* st = v->StructName.empty() ? nullptr : FindStructById(p_, v->StructName);
  if (st) {
    w.Mode = "struct";
    for (size_t j = 0; j < c.Control.size(); ++j) {
      const WsControl& col = c.Control[j];
      const Object_Var* m = nullptr;
      for (const auto& mv : st->Var)
        if (mv.Id == col.VarId) {
          m = &mv;
          break;
        }
      // Raised before the column is built, so Struct and the header code below can rely on the
      // member existing.
      if (!m) throw VarsError("Variable '" + col.VarId + "' is not found in struct " + v->StructName);
      DynColumn b{p_, *this, col, path, o, list};
      w.RowCtrls.Controls.push_back(b.Struct(*st));
      WorkTableHeader& h = w.Headers.Header[j];
      // Only an "edit" column can stay unfixed, and only if its member has no known text length.
      h.Fixed = col.XMLName != "edit" || m->GetMaxString(p_) > 0;
      h.Title = Trim(m->Title);
      showcol(col, h);
    }
  } else {
    w.Mode = "channel";
    const Object_Var* v2 = nullptr;
    const std::string p2 = MustFind(c.VarId, c.Object_path, o, list, -1, c.XMLName, &v2);
    // A struct that does not exist leaves the table in channel mode; the
    // variable is then checked by its scale alone.
    Object_Var checked = *v2;
    // Done on a copy because the found variable belongs to the shared description, which is const.
    checked.StructName.clear();
    Control_Var scratch;
    // The scratch control is not read afterwards; the call is made for its checks, and it runs
    // even if the table has no columns.
    setup_control_var(scratch, checked, p2, c.VarId);
    for (size_t j = 0; j < c.Control.size(); ++j) {
      const WsControl& col = c.Control[j];
      DynColumn b{p_, *this, col, path, o, list};
      w.RowCtrls.Controls.push_back(b.Channel(*v2, j));
      WorkTableHeader& h = w.Headers.Header[j];
      // All columns show the same variable, so they carry the same title; a column is fixed just
      // when that title is blank.
      h.Title = Trim(v2->Title);
      h.Fixed = h.Title.empty();
      showcol(col, h);
    }
  }
  return w;
}

}  // namespace brelvox::webxml
