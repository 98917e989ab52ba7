// The variable binding, the control dispatch and the control kinds.
#include <string_view>

#include "web/server/json/json_writer.h"
#include "web/server/web_log.h"
#include "web/ui/webxml/builders.h"

namespace brelvox::webxml {

using vars::Object_Var;
using vars::VarsError;

namespace {

// A text shorter than the prefix simply compares unequal, because substr clamps its length, so
// callers need no length check.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A JSON number literal, as the JSON grammar writes it.
bool IsJsonNumber(std::string_view s) {
  // The index i moves forward only, and each part of the grammar consumes its characters or
  // rejects the text. "-99.9" and "1e-3" pass. An empty text, "+3", ".5" and "1." fail because a
  // required digit is missing.
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero must stand alone. In "007" only the first 0 is consumed here, and the rest then
  // fails the final length test.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Trailing characters reject the text, so "3 dB" is no number although it starts with one.
  return i == s.size();
}

}  // namespace

// Returns the first scale with this id, or null. The pointer goes into p.Scale, so it holds only
// while that list is unchanged. Some callers turn null into an error, others just go without the
// scale.
const vars::Scale* FindScaleById(const vars::Process& p, const std::string& id) {
  for (const auto& s : p.Scale)
    if (s.Id == id) return &s;
  return nullptr;
}

const vars::Struct* FindStructById(const vars::Process& p, const std::string& id) {
  for (const auto& s : p.Struct)
    if (s.Id == id) return &s;
  return nullptr;
}

// ---------------------------------------------------------------- binding

void Builder::setup_control_var(Control_Var& cv, const Object_Var& v, const std::string& path,
                                const std::string& name) const {
  // For a struct the scale comes from its members, and the last member that names one wins. For a
  // plain variable it is the variable's own scale.
  std::string scaleName;
  if (!v.StructName.empty()) {
    const vars::Struct* st = FindStructById(p_, v.StructName);
    if (!st) throw VarsError("Vumeter " + name + " struct " + v.StructName + " not found");
    if (!st->Labels.empty()) cv.VuLabels = st->Labels;
    // The first member with channels supplies them, and the dimensions already in cv then stay.
    // Only when no member has channels are the dimensions reset and taken from the first member
    // that has some.
    const Object_Var* withChannels = nullptr;
    for (const auto& m : st->Var)
      if (!m.Channels.empty()) {
        withChannels = &m;
        break;
      }
    if (withChannels) {
      cv.Channels = withChannels->Channels;
    } else {
      cv.Dims.clear();
      for (const auto& m : st->Var)
        if (!m.Dims.empty()) {
          cv.Dims = m.Dims;
          break;
        }
    }
    // The member ids are a fixed vocabulary that decides which field gets the path. For path
    // "vu.in", member "pk" gives Variable "vu.in.pk" and "hold" gives VariablePeak "vu.in.hold".
    // Another id fails the whole binding, so a new struct member needs a branch here first.
    for (const auto& m : st->Var) {
      const std::string member = path + "." + m.Id;
      if (m.Id == "pk") {
        cv.Variable = member;
      } else if (m.Id == "hold") {
        cv.VariablePeak = member;
      } else if (m.Id == "vu") {
        cv.VariableVu = member;
      } else if (m.Id == "meters") {
        cv.VarMeters = member;
      } else {
        throw VarsError("Vumeter " + name + " unexpect var id " + m.Id + " in struct " + st->Id);
      }
      if (!m.ScaleName.empty()) scaleName = m.ScaleName;
    }
  } else {
    scaleName = v.ScaleName;
    if (scaleName.empty()) throw VarsError("Vumeter " + name + " neither struct or scale");
    cv.Variable = path;
  }
  // Every binding must end with a scale that exists. A struct whose members name none arrives here
  // with an empty name and is looked up like the rest.
  const vars::Scale* scale = FindScaleById(p_, scaleName);
  if (!scale) throw VarsError("Vumeter " + name + " scale '" + scaleName + "' not found");
  // The scale's values are written first, even when empty, and replace whatever cv held. The
  // variable's own values follow and count only when given. With a scale Min of "-60" and a
  // ScaleMin of "-40" the result is "-40"; swapping the two blocks would lose such overrides.
  cv.Min = scale->Min;
  cv.Max = scale->Max;
  cv.Precision = scale->Precision;
  cv.Unit = scale->Unit;
  cv.LogScale = scale->Log;
  cv.Step = scale->Step;
  cv.StepVMinor = scale->StepVMinor;
  cv.StepVMajor = scale->StepVMajor;
  // An empty value means "not given", so a variable cannot use it to blank a field that the scale
  // or struct has filled.
  auto over = [](std::string& field, const std::string& value) {
    if (!value.empty()) field = value;
  };
  over(cv.Dims, v.Dims);
  over(cv.Channels, v.Channels);
  over(cv.Title, v.Title);
  over(cv.Min, v.ScaleMin);
  over(cv.Max, v.ScaleMax);
  over(cv.Step, v.ScaleStep);
  over(cv.StepVMinor, v.ScaleStepVMinor);
  over(cv.StepVMajor, v.ScaleStepVMajor);
  over(cv.LogScale, v.ScaleLog);
  over(cv.Precision, v.ScalePrecision);
  over(cv.VuLabels, v.Labels);
  over(cv.Default, v.Default);
  over(cv.WarnTh, v.WarnTh);
  over(cv.Description, v.Description);
  // Setting flags: a module's own settings need a scale of that module.
  const std::string head = path.substr(0, path.find('.'));
  // Path "proc.settings.general.name" with scale "proc_text" gives the prefix "proc.", and both
  // flags are set. The same path with scale "text" gives an empty prefix, and neither flag is set,
  // since the path does not begin with "settings.". A path without a dot is its own head.
  const std::string prefix = StartsWith(scaleName, head + "_") ? head + "." : "";
  if (StartsWith(path, prefix + "settings.")) {
    cv.IsSettingVar = true;
    if (StartsWith(path, prefix + "settings.general")) cv.IsSettingGeneralVar = true;
  }
}

// Finds the variable and binds it in one step. MustFindRef throws when nothing is found, so v is
// never null at the binding. The object's id goes into the name only for error texts, and a null
// object is allowed.
void Builder::setup_control_varref(Control_Var& cv, const vars::Var_Ref& ref, const Object* o,
                                   const ObjectList& list, int32_t idx, const std::string& kind) const {
  const Object_Var* v = nullptr;
  const std::string path = MustFindRef(ref, o, list, idx, kind, &v);
  setup_control_var(cv, *v, path, o ? ref.VarId + " in " + o->Id : ref.VarId);
}

std::string Builder::setup_ctrl_default_value(const std::vector<WsControl>& controls, const Object* o,
                                              const ObjectList& list) const {
  // Only controls of these kinds contribute a default; others are skipped before their variable is
  // even looked up. The result is the inside of a JSON object without its braces, such as
  // "Level":0,"Name":"", and it is empty when nothing contributes.
  static constexpr std::string_view kKinds[] = {"slider", "onoff",     "onoffalert", "combo",   "parameq",
                                                "edit",   "ipaddress", "hostname",   "password"};
  std::string out;
  for (const auto& c : controls) {
    bool contributes = false;
    for (auto k : kKinds) contributes = contributes || c.XMLName == k;
    if (!contributes) continue;
    const Object_Var* v = nullptr;
    // Only the variable is wanted here, so the returned path is dropped and index 0 serves for
    // each control.
    p_.GetVarPath_Str(c.VarId, c.Object_path, o, list, 0, &v);
    if (!v) throw VarsError(c.XMLName + " " + c.VarId + " in " + (o ? o->Id : "") + ": variable not found");
    const vars::Scale* scale = FindScaleById(p_, v->ScaleName);
    // A variable without a known scale has no value type to write, so it is left out instead of
    // failing.
    if (!scale) continue;
    const std::string& mode = scale->Mode;
    // The scale's mode decides how the value is written: numbers and flags bare, the rest as JSON
    // strings. A mode in none of the groups throws, so a new mode must be added to one of them.
    const bool numeric = mode == "int" || mode == "float" || mode == "int64";
    const bool quoted = mode == "enum" || mode == "string" || mode == "password";
    if (!numeric && !quoted && mode != "bool") throw VarsError("No type for this scale " + v->ScaleName);
    std::string value = v->Default;
    if (value.empty()) {
      if (numeric) {
        value = "0";
      } else if (mode == "bool") {
        value = "false";
      } else if (mode == "enum") {
        // An enumeration without a default takes its first item, so it must have at least one. A
        // default that is given is written as it stands, without a comparison with the items.
        if (scale->Item.empty()) throw VarsError("No value in enum scale " + v->ScaleName);
        value = scale->Item.front().Name;
      }
    } else if (numeric && !IsJsonNumber(value)) {
      web::WebLog(kWarn, "Default '%s' of %s is not a %s value", value, c.VarId, mode);
      value = "0";
    } else if (mode == "bool" && value != "true" && value != "false") {
      web::WebLog(kWarn, "Default '%s' of %s is not a %s value", value, c.VarId, mode);
      value = "false";
    }
    // The comma depends on text already written and not on the loop position, so skipped controls
    // leave no stray separators.
    if (!out.empty()) out += ',';
    web::AppendJsonString(out, c.VarId);
    out += ':';
    if (quoted) {
      web::AppendJsonString(out, value);
    } else {
      out += value;
    }
  }
  return out;
}

// ---------------------------------------------------------------- shared steps

std::string Builder::Condition(const std::string& text, const Object* o, const ObjectList& list, int32_t idx,
                               const std::string& kind, const char* attribute) const {
  // No condition is the normal case and works without an object. A given one needs the object,
  // because the path is built relative to it and the pointer is dereferenced below.
  if (text.empty()) return {};
  if (!o) throw VarsError(kind + " " + attribute + " needs an object (bar control)");
  return p_.BuildVarPath(text, *o, list, idx, -1);
}

// The lookup reports a miss only by leaving v null, and this turns it into an error that names the
// control kind, the variable and the object. The caller may pass null for found when it needs the
// path alone.
std::string Builder::MustFind(const std::string& var, const std::string& objectPath, const Object* o,
                              const ObjectList& list, int32_t idx, const std::string& kind,
                              const Object_Var** found) const {
  const Object_Var* v = nullptr;
  std::string path = p_.GetVarPath_Str(var, objectPath, o, list, idx, &v);
  if (!v) throw VarsError(kind + " " + var + " in " + (o ? o->Id : "") + ": variable not found");
  if (found) *found = v;
  return path;
}

// Does the same as MustFind for a whole reference, so the lookup also receives the reference's
// gate and selection and not just a name and an object path.
std::string Builder::MustFindRef(const vars::Var_Ref& ref, const Object* o, const ObjectList& list, int32_t idx,
                                 const std::string& kind, const Object_Var** found) const {
  const Object_Var* v = nullptr;
  std::string path = p_.GetVarPath(ref, o, list, idx, &v);
  if (!v) throw VarsError(kind + " " + ref.VarId + " in " + (o ? o->Id : "") + ": variable not found");
  if (found) *found = v;
  return path;
}

// Writes the five condition paths and nothing else, so a flag such as ismeter set before the call
// survives. With a null object one non-empty condition is enough to throw, so kinds that allow bar
// controls branch around this call.
void Builder::setup_allcontrol(WorkAllControl& a, const WsControl& c, const Object* o, const ObjectList& list,
                               int32_t idx) const {
  a.Bypassvar = Condition(c.Bypassvar, o, list, idx, c.XMLName, "bypassvar");
  a.ShowVar = Condition(c.ShowVar, o, list, idx, c.XMLName, "showvar");
  a.HideVar = Condition(c.HideVar, o, list, idx, c.XMLName, "hidevar");
  a.EnableVar = Condition(c.EnableVar, o, list, idx, c.XMLName, "enablevar");
  a.DisableVar = Condition(c.DisableVar, o, list, idx, c.XMLName, "disablevar");
}

namespace {

void Step1(XmlName& n, const vars::WsControl& c) { n.Local = c.XMLName; }
// The channel is appended to whatever Id holds. The binding does not write Id, so an Id that is
// still empty becomes "_L" for channel "L".
void Step4(Control_Var& cv, std::string& channel, const vars::WsControl& c) {
  if (c.Channel.empty()) return;
  cv.Id += "_" + c.Channel;
  channel = c.Channel;
}
// NoTitle wins over a given title, and only the exact text "true" counts. With neither, the title
// from the variable stays. It has to run after the binding, which would otherwise write the
// variable's title over the control's.
void Step5(Control_Var& cv, const vars::WsControl& c) {
  if (c.NoTitle == "true") {
    cv.Title.clear();
  } else if (!c.Title.empty()) {
    cv.Title = c.Title;
  }
}
// Follows the same precedence as the title: suppression first, then the control's own text, then
// what the binding found.
void Step6(Control_Var& cv, const vars::WsControl& c) {
  if (c.NoDims == "true") {
    cv.Dims.clear();
  } else if (!c.Dims.empty()) {
    cv.Dims = c.Dims;
  }
}
// Drops the scale divisions and labels that the binding copied from the scale or variable. It must
// come after the binding, or they would be filled in again.
void Step7(Control_Var& cv) {
  cv.StepVMinor.clear();
  cv.StepVMajor.clear();
  cv.VuLabels.clear();
}
// Standard steps 1 to 5: element name, binding, conditions, channel, title.
template <typename W>
void Steps1To5(const Builder& b, W& w, const vars::WsControl& c, const vars::Object* o, const vars::ObjectList& list,
               int32_t idx) {
  // The binding comes before the channel and title steps because those adjust fields it fills.
  // Dimensions and scale divisions are not handled here; each kind adds Step6 or Step7 itself if
  // it wants them.
  Step1(w.XMLName, c);
  b.setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  b.setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  Step4(w.Control_Var, w.Channel, c);
  Step5(w.Control_Var, c);
}

// An empty value keeps what the field already has, be it a default or a bound value. A control
// therefore cannot blank a field through this helper.
void IfGiven(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

// Conditions of the kinds that resolve them without an object.
void ConditionsWithoutObject(WorkAllControl& a, const vars::Process& p, const vars::WsControl& c,
                             const vars::ObjectList& list, int32_t idx, bool enableToo) {
  // Condition refuses a null object, so these paths go through the general lookup with the
  // control's object path instead. Without enableToo the enable and disable conditions stay
  // untouched, even when the control gives them.
  auto r = [&](const std::string& text) {
    return text.empty() ? std::string() : p.GetVarPath_Str(text, c.Object_path, nullptr, list, idx);
  };
  a.Bypassvar = r(c.Bypassvar);
  a.ShowVar = r(c.ShowVar);
  a.HideVar = r(c.HideVar);
  if (enableToo) {
    a.EnableVar = r(c.EnableVar);
    a.DisableVar = r(c.DisableVar);
  }
}

}  // namespace

// ---------------------------------------------------------------- dispatch

Control Builder::setup_control(const WsControl& c, const Object* o, const std::string& parentId,
                               const ObjectList& list, int32_t idx) {
  // Matching is by the exact element name, and the builder it picks returns its own type, which
  // becomes a Control. Each kind needs a line here, since a name that matches none ends in the
  // error at the bottom.
  const std::string& k = c.XMLName;
  if (k == "col") return setup_col(c, o, parentId, list, idx);
  if (k == "load" || k == "save") return setup_loadsave(c, parentId, k == "load");
  if (k == "setup") return setup_setupctrl(c, o, parentId, list, idx);
  if (k == "htmlctrl") return setup_htmlctrl(c, o, list, idx);
  if (k == "iconstate") return setup_iconstate(c, o, list, idx);
  if (k == "lumeral") return setup_lumeral(c, o, parentId, list, idx);
  if (k == "radiobutton") return setup_radiobutton(c, o, list, idx);
  if (k == "dynamictable") return setup_dynamictable(c, o, parentId, list, idx);
  // A spacer has no variable, so it carries its name only and skips binding and conditions.
  if (k == "spacer") {
    WorkSpacer s;
    s.XMLName.Local = k;
    return s;
  }
  if (k == "slider") return setup_slider(c, o, list, idx);
  // Both switch kinds share one builder and differ only in the mode text passed last.
  if (k == "onoff") return setup_onoff(c, o, list, idx, "");
  if (k == "onoffalert") return setup_onoff(c, o, list, idx, "alert");
  if (k == "combo") return setup_combo(c, o, list, idx);
  if (k == "edit" || k == "codeedit" || k == "editarea" || k == "hostname" || k == "ipaddress")
    return setup_anyedit(c, o, list, idx);
  if (k == "password") return setup_password(c, o, list, idx);
  if (k == "editadvertise") return setup_editadvertise(c, o, list, idx);
  if (k == "uploadtext" || k == "uploadbinary" || k == "downloadtext" || k == "downloadbinary")
    return setup_file(c, o, list, idx);
  if (k == "metertext" || k == "metertextmultiline") return setup_metertext(c, o, list, idx);
  if (k == "vumeter") return setup_vumeter(c, o, list, idx);
  if (k == "vumeterdbl") return setup_vumeterdbl(c, o, list, idx);
  if (k == "debugconsole") return setup_debugconsole(c, o, list, idx);
  if (k == "parameq") return setup_parameq(c, o, parentId, list, idx);
  if (k == "freq") return setup_freq(c, o, parentId, list, idx);
  // The built-in description shows a history graph in a bloc row.
  if (k == "history") return setup_history(c, o, parentId, list, idx);
  throw VarsError("Control kind '" + k + "' is not supported");
}

// ---------------------------------------------------------------- value controls

WorkSlider Builder::setup_slider(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const {
  WorkSlider w;
  Steps1To5(*this, w, c, o, list, idx);
  Step6(w.Control_Var, c);
  // VarMin and VarMax are paths of variables that supply the limits, separate from the fixed Min
  // and Max which the binding took from the scale. An absent variable is not reported here, unlike
  // one looked up through MustFind.
  if (!c.VarMin.empty()) w.Control_Var.VarMin = p_.GetVarPath_Str(c.VarMin, c.Object_path, o, list, idx);
  if (!c.VarMax.empty()) w.Control_Var.VarMax = p_.GetVarPath_Str(c.VarMax, c.Object_path, o, list, idx);
  w.Control_Var.NoAll = c.NoAll == "true";
  Step7(w.Control_Var);
  return w;
}

WorkOnOff Builder::setup_onoff(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx,
                               const std::string& mode) const {
  WorkOnOff w;
  // The steps are spelled out because the element must be called "onoff" for "onoffalert" too,
  // where Steps1To5 would copy the control's own name. The error texts still use the original
  // kind.
  w.XMLName.Local = "onoff";
  setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  Step4(w.Control_Var, w.Channel, c);
  Step5(w.Control_Var, c);
  w.Mode = mode;
  // The texts come from the variable's scale. A bool scale gives two items, the unchecked text
  // first and the checked text second.
  w.Items = setup_itemlist(c, o, list).first;
  Step7(w.Control_Var);
  return w;
}

WorkCombo Builder::setup_combo(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const {
  WorkCombo w;
  Steps1To5(*this, w, c, o, list, idx);
  // The choices come from one of two sources. With ListItemVar they are read through a variable,
  // and the control states the mode itself. Otherwise they come from the bound variable's scale,
  // which also decides the mode, and only then does an alternate scale count.
  if (!c.ListItemVar.empty()) {
    w.ListItemVar = p_.GetVarPath_Str(c.ListItemVar, c.Object_path, o, list, idx);
    w.VarMode = c.VarMode;
    if (!c.ListItemVarId.empty()) w.ListItemVarId = p_.GetVarPath_Str(c.ListItemVarId, c.Object_path, o, list, idx);
  } else {
    auto [items, mode] = setup_itemlist(c, o, list);
    w.Items = std::move(items);
    w.VarMode = mode;
    if (!c.AlternateScale.empty()) {
      const vars::Scale* alt = FindScaleById(p_, c.AlternateScale);
      if (!alt) throw VarsError("setup_combo can not find alternate scale" + c.AlternateScale);
      auto [altItems, altMode] = setup_itemlist_scale(*alt);
      if (altMode != mode)
        throw VarsError("setup_combo the alternate scale " + c.AlternateScale +
                        " doesn't have the same mode as the reference");
      // The alternate items replace the originals entirely, so they must carry the same values in
      // the same order. Values "a", "b" against "b", "a" are refused, as is a list of another
      // length. For an enumeration only titles and show conditions can differ, so the stored value
      // keeps its meaning.
      bool same = altItems.size() == w.Items.size();
      for (size_t i = 0; same && i < altItems.size(); ++i) same = altItems[i].Value == w.Items[i].Value;
      if (!same)
        throw VarsError("the alternate scale " + c.AlternateScale + " doesn't have the same IDs as the reference scale");
      w.Items = std::move(altItems);
    }
  }
  Step6(w.Control_Var, c);
  IfGiven(w.Mode, c.Mode);
  Step7(w.Control_Var);
  return w;
}

std::pair<std::vector<WorkItemList>, std::string> Builder::setup_itemlist(const vars::Var_Ref& ref, const Object* o,
                                                                          const ObjectList& list) const {
  const Object_Var* v = nullptr;
  // The lookup serves only to get the variable, whose scale holds the items; the path is dropped.
  // A variable bound through a struct has to name a scale itself to get through here.
  MustFindRef(ref, o, list, -1, "setup_itemlist", &v);
  if (const vars::Scale* s = FindScaleById(p_, v->ScaleName)) return setup_itemlist_scale(*s);
  throw VarsError("setup_itemlist : var " + ref.VarId + " in " + (o ? o->Id : "") + " can not find scale " +
                  v->ScaleName);
}

namespace {

// Serves both item list builders. An unsuitable mode is reported through the flag and not thrown,
// so that each caller can word its own error. The flag is written on each call, and an empty list
// alone does not mean failure.
std::pair<std::vector<WorkItemList>, std::string> ScaleItems(const vars::Scale& s, bool withShowVar,
                                                             bool* unknown) {
  std::vector<WorkItemList> items;
  *unknown = false;
  // The order is fixed: item 0 is the off text and item 1 the on text. The text sits in the first
  // field, the value, and the title stays empty.
  if (s.Mode == "bool") {
    items.push_back({s.Unchecked.empty() ? "Off" : s.Unchecked, "", ""});
    items.push_back({s.Checked.empty() ? "On" : s.Checked, "", ""});
    return {items, "bool"};
  }
  if (s.Mode == "enum") {
    for (const auto& i : s.Item) {
      // The value falls back from Name to Id, the title from Title to Name to Id. An item with Id
      // "2", Name "fm" and no title gives value "fm" and title "fm".
      const std::string value = i.Name.empty() ? i.Id : i.Name;
      const std::string title = !i.Title.empty() ? i.Title : !i.Name.empty() ? i.Name : i.Id;
      items.push_back({value, title, withShowVar ? i.ShowVar : ""});
    }
    return {items, "enum"};
  }
  *unknown = true;
  return {};
}

}  // namespace

std::pair<std::vector<WorkItemList>, std::string> Builder::setup_itemlist_scale(const vars::Scale& s) const {
  bool unknown = false;
  auto out = ScaleItems(s, true, &unknown);
  if (unknown) throw VarsError("setup_itemlist_scale scale " + s.Id + " is neither bool or enum");
  return out;
}

// Differs from setup_itemlist_scale only in leaving the items' ShowVar empty and in its error
// text.
std::pair<std::vector<WorkItemList>, std::string> Builder::setup_dynamic_itemlist(const vars::Scale& s) const {
  bool unknown = false;
  auto out = ScaleItems(s, false, &unknown);
  if (unknown) throw VarsError("setup_dynamic_itemlist : scale " + s.Id + "  is neither bool or enum");
  return out;
}

// ---------------------------------------------------------------- edit and file controls

WorkAnyEdit Builder::setup_anyedit(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const {
  WorkAnyEdit w;
  Steps1To5(*this, w, c, o, list, idx);
  IfGiven(w.InputName, c.InputName);
  IfGiven(w.MaxVal, c.MaxVal);
  // An option that is not given must stay empty and not go into the lookup, which would try to
  // resolve an empty name.
  auto path = [&](const std::string& text) {
    return text.empty() ? std::string() : p_.GetVarPath_Str(text, c.Object_path, o, list, idx);
  };
  w.Control_Var.VarMin = path(c.VarMin);
  w.Control_Var.VarMax = path(c.VarMax);
  // The code options are read for "codeedit" alone; the other edit kinds ignore them even when
  // they are given.
  if (c.XMLName == "codeedit") {
    IfGiven(w.Language, c.Language);
    IfGiven(w.Mode, c.Mode);
    w.CodeList = path(c.CodeList);
    w.ShowCodeList = path(c.ShowCodeList);
    w.SetCodeVar = path(c.SetCodeVar);
    w.CodeError = path(c.CodeError);
  }
  Step7(w.Control_Var);
  return w;
}

WorkPasswordEdit Builder::setup_password(const WsControl& c, const Object* o, const ObjectList& list,
                                         int32_t idx) const {
  WorkPasswordEdit pw;
  // The reference points into pw, so filling w fills the value that is returned. A copy here would
  // return an empty control.
  WorkAnyEdit& w = pw.WorkAnyEdit;
  Steps1To5(*this, w, c, o, list, idx);
  IfGiven(w.InputName, c.InputName);
  Step7(w.Control_Var);
  return pw;
}

WorkEditAdvertise Builder::setup_editadvertise(const WsControl& c, const Object* o, const ObjectList& list,
                                               int32_t idx) const {
  WorkEditAdvertise w;
  Step1(w.XMLName, c);
  setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  // The advertised variable is looked up with the control's own object path, gate and selection;
  // only the variable name differs. It is required, so a name that resolves to nothing throws.
  vars::Var_Ref adv{c.Advertise, c.Object_path, c.Gate, c.SelectVar};
  w.Advertise = MustFindRef(adv, o, list, idx, "editadvertise");
  Step4(w.Control_Var, w.Channel, c);
  IfGiven(w.Field, c.Field);
  IfGiven(w.Select, c.Select);
  IfGiven(w.InputName, c.InputName);
  return w;
}

WorkFile Builder::setup_file(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const {
  WorkFile w;
  w.XMLName.Local = "file";
  setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  // The title shown is the control's own. The variable's title stays in Control_Var and is not
  // used as a fallback.
  w.Title = c.NoTitle == "true" ? "" : c.Title;
  const std::string& k = c.XMLName;
  const bool upload = k == "uploadtext" || k == "uploadbinary";
  // Each direction has one required property: an upload its accepted extension, a download its
  // file name. The kind is then split into two fields, so "uploadtext" gives Type "upload" and
  // Mode "text".
  if (upload && c.FileExt.empty()) throw VarsError(k + " ctrl must have a FileExt property");
  if (!upload && c.FileName.empty()) throw VarsError(k + " ctrl must have a FileName property");
  w.Type = upload ? "upload" : "download";
  w.Mode = (k == "uploadtext" || k == "downloadtext") ? "text" : "binary";
  w.FileName = c.FileName;
  w.FileExt = c.FileExt;
  return w;
}

// ---------------------------------------------------------------- meter controls

WorkMeter Builder::setup_metertext(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const {
  WorkMeter w;
  Step1(w.XMLName, c);
  w.WorkAllControl.ismeter = true;
  setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  // A bar control has no object, and setup_allcontrol would throw on its first condition. The
  // other branch resolves the conditions from the control's object path, leaving out enable and
  // disable.
  if (o) {
    setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  } else {
    ConditionsWithoutObject(w.WorkAllControl, p_, c, list, idx, false);
  }
  Step5(w.Control_Var, c);
  IfGiven(w.Control_Var.Dims, c.Dims);
  if (!c.VarError.empty()) w.VarError = p_.GetVarPath_Str(c.VarError, c.Object_path, o, list, idx);
  w.Type = c.Type;
  IfGiven(w.MaxVal, c.MaxVal);
  w.TextMin = "-99.9";
  return w;
}

WorkVumeter Builder::setup_vumeter(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const {
  WorkVumeter w;
  Step1(w.XMLName, c);
  setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  const Object_Var* v = nullptr;
  // The binding does not hand back the variable, so it is looked up again for the properties that
  // belong to the variable and not to its scale, such as orientation and inversion.
  MustFindRef(c, o, list, idx, c.XMLName, &v);
  w.VariableGate = Condition(c.Gate, o, list, idx, c.XMLName, "gate");
  w.Orientation = v->Orientation;
  w.TextMin = v->TextMin;
  w.Type = v->Type;
  w.Invert = v->Invert;
  IfGiven(w.Control_Var.VuLabels, v->Labels);
  // A meter without a minimum text gets a default, except for type "att", where the empty text is
  // kept.
  if (w.TextMin.empty() && w.Type != "att") w.TextMin = "-99.9";
  // These run after the binding so that the control's own divisions, title and dimensions win over
  // those of the scale and variable.
  IfGiven(w.Control_Var.StepVMinor, c.ScaleStepVMinor);
  IfGiven(w.Control_Var.StepVMajor, c.ScaleStepVMajor);
  IfGiven(w.Control_Var.Title, c.Title);
  w.VariableSelect = Condition(c.SelectVar, o, list, idx, c.XMLName, "selectvar");
  IfGiven(w.Control_Var.Dims, c.Dims);
  return w;
}

WorkVumeterDbl Builder::setup_vumeterdbl(const WsControl& c, const Object* o, const ObjectList& list,
                                         int32_t idx) const {
  WorkVumeterDbl w;
  Step1(w.XMLName, c);
  setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  IfGiven(w.Control_Var.Title, c.Title);
  IfGiven(w.Control_Var.VuLabels, c.Labels);
  IfGiven(w.Type, c.Type);
  // The pair has no variable of its own. The first nested control becomes the left meter and also
  // supplies the dimensions, the second becomes the right meter, and further ones are ignored.
  if (!c.Control.empty()) {
    const WsControl& first = c.Control[0];
    w.VULeft = setup_vumeter(first, o, list, idx);
    const Object_Var* v = nullptr;
    MustFindRef(first, o, list, idx, first.XMLName, &v);
    w.Control_Var.Dims = v->Dims;
    if (const vars::Struct* st = v->StructName.empty() ? nullptr : FindStructById(p_, v->StructName)) {
      // For a struct the members decide: the first with dimensions wins, and if none has any the
      // result is empty, even when the variable itself had some. The control's own Dims, applied
      // last, override both.
      w.Control_Var.Dims.clear();
      for (const auto& m : st->Var)
        if (!m.Dims.empty()) {
          w.Control_Var.Dims = m.Dims;
          break;
        }
    }
  }
  if (c.Control.size() >= 2) w.VURight = setup_vumeter(c.Control[1], o, list, idx);
  IfGiven(w.Control_Var.Dims, c.Dims);
  return w;
}

WorkMeter Builder::setup_debugconsole(const WsControl& c, const Object* o, const ObjectList& list,
                                      int32_t idx) const {
  // The object's id is part of the control's id, so a null object has to be refused before it is
  // dereferenced below.
  if (!o) throw VarsError("debugconsole needs an object (bar control)");
  WorkMeter w;
  w.XMLName.Local = "debugconsole";
  w.Control_Var.Id = vars::BuildId({"debugconsole_vumeter", o->Id, c.VarId});
  // Only the path is needed, so there is no full binding and the variable may lack a scale.
  w.Control_Var.Variable = p_.GetVarPath(c, o, list, idx);
  return w;
}

// ---------------------------------------------------------------- graph controls

std::string Builder::BindScratch(Control_Var& scratch, const std::string& text, const WsControl& c,
                                 const Object* o, const ObjectList& list, int32_t idx) const {
  // Runs a complete binding on a helper record and returns only its path. For a struct variable
  // that is the "pk" member, so "vu.in" yields "vu.in.pk". The variable must have a scale. Callers
  // that want its range or precision must read scratch before the next call overwrites it.
  const Object_Var* v = nullptr;
  const std::string path = MustFind(text, c.Object_path, o, list, idx, c.XMLName, &v);
  setup_control_var(scratch, *v, path, text);
  return scratch.Variable;
}

WorkParamEQ Builder::setup_parameq(const WsControl& c, const Object* o, const std::string& parentId,
                                   const ObjectList& list, int32_t idx) const {
  WorkParamEQ w;
  Step1(w.XMLName, c);
  w.Id = vars::BuildId({parentId, c.VarId, c.XMLName});
  setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  // The four variables of a band share the control's object path, gate and selection, so one
  // helper builds each reference. All four are required.
  auto ref = [&](const std::string& var) { return vars::Var_Ref{var, c.Object_path, c.Gate, c.SelectVar}; };
  const Object_Var* gain = nullptr;
  w.VarGain = MustFindRef(ref(c.Gain), o, list, idx, "parameq gain", &gain);
  w.MinGain = gain->GetMin(p_);
  w.MaxGain = gain->GetMax(p_);
  // A gain path under "vu." is a measured value and not a preset or setting, so the control is
  // marked as a meter.
  if (StartsWith(w.VarGain, "vu.")) w.WorkAllControl.ismeter = true;
  w.VarFreq = MustFindRef(ref(c.Freq), o, list, idx, "parameq freq");
  w.VarQ = MustFindRef(ref(c.Q), o, list, idx, "parameq Q");
  w.VarOn = MustFindRef(ref(c.On), o, list, idx, "parameq on");
  IfGiven(w.Dims, c.Dims);
  return w;
}

WorkFreq Builder::setup_freq(const WsControl& c, const Object* o, const std::string& parentId,
                             const ObjectList& list, int32_t idx) const {
  WorkFreq w;
  Step1(w.XMLName, c);
  // The id is set first and survives, since the binding leaves Id alone. A graph without a
  // variable skips the binding and still has its id.
  w.Control_Var.Id = vars::BuildId({parentId, c.Object_path, c.VarId, c.XMLName});
  if (!c.VarId.empty()) setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  w.Title = c.Title;
  w.Type = c.Type;
  IfGiven(w.MinGain, c.MinGain);
  IfGiven(w.MaxGain, c.MaxGain);
  IfGiven(w.BandOrder, c.BandOrder);
  IfGiven(w.Width, c.Width);
  // Clipping is on unless it is switched off with the exact text "false"; an absent attribute
  // leaves it on.
  w.ClipVuValues = c.ClipVuValues != "false";
  // Exactly one nested control is read; with none or several, the input and output stay unset. Its
  // variables resolve against the outer control's object path, because c and not child is passed
  // on.
  if (c.Control.size() == 1) {
    Control_Var scratch;
    const WsControl& child = c.Control[0];
    if (!child.VarIn.empty()) w.VarIn = BindScratch(scratch, child.VarIn, c, o, list, idx);
    if (!child.VarId.empty()) {
      w.VarOut = BindScratch(scratch, child.VarId, c, o, list, idx);
      // The precision is that of the output variable, so it is read directly after that binding,
      // when scratch no longer describes the input.
      w.Control_Var.Precision = scratch.Precision;
    }
    w.TextMin = "-99.9";
  }
  IfGiven(w.Control_Var.StepVMinor, c.ScaleStepVMinor);
  IfGiven(w.Control_Var.StepVMajor, c.ScaleStepVMajor);
  IfGiven(w.Control_Var.Dims, c.Dims);
  return w;
}

WorkSpectrum Builder::setup_spectrum(const WsControl& c, const Object* o, const std::string& parentId,
                                     const ObjectList& list, int32_t idx) const {
  WorkSpectrum w;
  Control_Var scratch;
  Step1(w.XMLName, c);
  w.Control_Var.Id = vars::BuildId({parentId, c.Object_path, c.VarId, c.XMLName});
  setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  w.Mode = c.Mode;
  if (!c.VarIn.empty()) {
    // The input's peak and level paths are by-products of binding a struct: its "hold" and "vu"
    // members land in scratch and are copied from there. A variable with a plain scale fills
    // neither.
    w.VarIn = BindScratch(scratch, c.VarIn, c, o, list, idx);
    w.Control_Var.VarInPeak = scratch.VariablePeak;
    w.Control_Var.VarInVu = scratch.VariableVu;
  }
  if (!c.VarId.empty()) setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  IfGiven(w.Control_Var.Title, c.Title);
  IfGiven(w.Width, c.Width);
  w.FreqLog = c.FreqLog == "true";
  // The frequency limits may contain defines, which are replaced here; the gain limits and scale
  // divisions are copied as written.
  if (!c.FreqMin.empty()) w.FreqMin = p_.ReplaceDefines(c.FreqMin);
  if (!c.FreqMax.empty()) w.FreqMax = p_.ReplaceDefines(c.FreqMax);
  IfGiven(w.MinGain, c.MinGain);
  IfGiven(w.MaxGain, c.MaxGain);
  IfGiven(w.ScaleStepVMajor, c.ScaleStepVMajor);
  IfGiven(w.ScaleStepVMinor, c.ScaleStepVMinor);
  IfGiven(w.ScaleStepHMajor, c.ScaleStepHMajor);
  IfGiven(w.ScaleStepHMinor, c.ScaleStepHMinor);
  return w;
}

namespace {

const vars::Scale* ScaleOf(const vars::Process& p, const Object_Var* v) {
  return v ? FindScaleById(p, v->ScaleName) : nullptr;
}

std::string Label(const vars::Scale_Item& i) {
  return !i.Title.empty() ? i.Title : !i.Name.empty() ? i.Name : i.Id;
}

}  // namespace

WorkMpxPower Builder::setup_mpxpower(const WsControl& c, const Object* o, const std::string& parentId,
                                     const ObjectList& list, int32_t idx) const {
  WorkMpxPower w;
  Control_Var scratch;
  Step1(w.XMLName, c);
  w.Control_Var.Id = vars::BuildId({parentId, c.Object_path, c.VarId, c.XMLName});
  if (!c.VarId.empty()) setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  IfGiven(w.Control_Var.Title, c.Title);
  IfGiven(w.Width, c.Width);
  if (!c.FreqMin.empty()) w.FreqMin = p_.ReplaceDefines(c.FreqMin);
  if (!c.FreqMax.empty()) w.FreqMax = p_.ReplaceDefines(c.FreqMax);
  if (!c.FreqAbsLimit.empty()) w.FreqAbsLimit = p_.ReplaceDefines(c.FreqAbsLimit);
  IfGiven(w.MinGain, c.MinGain);
  IfGiven(w.MaxGain, c.MaxGain);
  IfGiven(w.ScaleStepVMajor, c.ScaleStepVMajor);
  IfGiven(w.ScaleStepVMinor, c.ScaleStepVMinor);
  IfGiven(w.ScaleStepHMajor, c.ScaleStepHMajor);
  IfGiven(w.ScaleStepHMinor, c.ScaleStepHMinor);
  for (const auto& child : c.Control) {
    // Nested controls other than meters are skipped. Several meters may each supply some of the
    // three variables, and where two give the same one the later wins.
    if (child.XMLName != "vumeter") continue;
    if (!child.VarId.empty()) w.VarPwr = BindScratch(scratch, child.VarId, c, o, list, idx);
    if (!child.VarTime.empty()) w.VarTime = BindScratch(scratch, child.VarTime, c, o, list, idx);
    if (!child.VarOver.empty()) w.VarOver = BindScratch(scratch, child.VarOver, c, o, list, idx);
  }
  if (!c.VarRef.empty()) {
    const Object_Var* v = nullptr;
    // VarRef is looked up twice: here to get the variable and thus its scale's items, then by
    // BindScratch for the path.
    MustFind(c.VarRef, c.Object_path, o, list, idx, c.XMLName, &v);
    w.VarRef = BindScratch(scratch, c.VarRef, c, o, list, idx);
    if (const vars::Scale* s = ScaleOf(p_, v)) {
      for (const auto& i : s->Item) {
        if (!w.VarRefItem.empty()) w.VarRefItem += "|";
        // Items are joined as id, "@", label, with "|" between them. Ids "a" and "b" labelled
        // "Low" and "High" give "a@Low|b@High". Neither separator is escaped.
        w.VarRefItem += i.Id + "@" + Label(i);
      }
    }
  }
  if (!c.VarReset.empty()) w.VarReset = BindScratch(scratch, c.VarReset, c, o, list, idx);
  return w;
}

WorkHistory Builder::setup_history(const WsControl& c, const Object* o, const std::string& parentId,
                                   const ObjectList& list, int32_t idx) const {
  WorkHistory w;
  Control_Var scratch;
  Step1(w.XMLName, c);
  w.Control_Var.Id = vars::BuildId({parentId, c.Object_path, c.VarId, c.XMLName});
  w.WorkAllControl.ismeter = true;
  IfGiven(w.Control_Var.Title, c.Title);
  // The two variables swap roles here. With VarCompare the control's VarId becomes the history
  // input and the compared variable the main one; without it VarId is the main one and VarIn is
  // optional. Object path "vu.h", VarId "out" and VarCompare "ref" give VarHistIn "vu.h.out" and
  // Variable "vu.h.ref". The paths are joined as text, with no check that they exist.
  if (!c.VarCompare.empty()) {
    w.VarHistIn = c.Object_path + "." + c.VarId;
    w.Control_Var.Variable = c.Object_path + "." + c.VarCompare;
  } else {
    w.Control_Var.Variable = c.Object_path + "." + c.VarId;
    if (!c.VarIn.empty()) w.VarHistIn = c.Object_path + "." + c.VarIn;
  }
  w.LinkEnumScale = c.LinkEnumScale;
  // Without an object the conditions are left unset, so a history graph used that way is
  // unconditional.
  if (o) setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  if (!c.VarUnit.empty()) {
    const Object_Var* v = nullptr;
    MustFind(c.VarUnit, c.Object_path, o, list, idx, c.XMLName, &v);
    w.VarUnit = BindScratch(scratch, c.VarUnit, c, o, list, idx);
    if (const vars::Scale* s = ScaleOf(p_, v)) {
      for (const auto& i : s->Item) {
        if (!w.VarUnitItem.empty()) w.VarUnitItem += "|";
        // The order differs from the reference items of setup_mpxpower: the label comes first and
        // the short title second, as in "Hour@h|Minute@min".
        w.VarUnitItem += Label(i) + "@" + i.TitleShort;
      }
    }
    // The horizontal divisions take effect only together with a unit variable; without one they
    // are ignored.
    IfGiven(w.Control_Var.StepHMinor, c.ScaleStepHMinor);
    IfGiven(w.Control_Var.StepHMajor, c.ScaleStepHMajor);
  }
  if (c.Control.size() == 1 && c.Control[0].XMLName == "vumeter") {
    const WsControl& child = c.Control[0];
    if (!child.VarIn.empty()) w.VarIn = BindScratch(scratch, child.VarIn, c, o, list, idx);
    if (!child.VarId.empty()) {
      w.VarOut = BindScratch(scratch, child.VarId, c, o, list, idx);
      w.Control_Var.Precision = scratch.Precision;
    }
    w.TitleOut = child.Title.empty() ? "Out" : child.Title;
    w.TitleIn = child.TitleIn.empty() ? "In" : child.TitleIn;
    w.TextMin = "-99.9";
  }
  if (!c.VarRef.empty()) {
    w.VarRef = BindScratch(scratch, c.VarRef, c, o, list, idx);
    // The range must be copied before VarRefOn is bound, since that binding overwrites scratch
    // with another variable's limits.
    w.VarRefMin = scratch.Min;
    w.VarRefMax = scratch.Max;
  }
  if (!c.VarRefOn.empty()) w.VarRefOn = BindScratch(scratch, c.VarRefOn, c, o, list, idx);
  IfGiven(w.Width, c.Width);
  if (c.Scales) {
    for (const auto& s : c.Scales->Scale)
      w.Scale.push_back({s.Id, s.Min, s.Max, "", s.StepVMinor, s.StepVMajor, s.Precision, s.Unit});
  }
  return w;
}

// ---------------------------------------------------------------- other kinds

WorkLed Builder::setup_led(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const {
  WorkLed w;
  Steps1To5(*this, w, c, o, list, idx);
  if (!c.VarError.empty()) w.VarError = p_.GetVarPath_Str(c.VarError, c.Object_path, o, list, idx);
  return w;
}

WorkRadioButton Builder::setup_radiobutton(const WsControl& c, const Object* o, const ObjectList& list,
                                           int32_t idx) const {
  WorkRadioButton w;
  // The standard steps are enough here, so dimensions, divisions and labels stay as the binding
  // left them.
  Steps1To5(*this, w, c, o, list, idx);
  return w;
}

WorkIconState Builder::setup_iconstate(const WsControl& c, const Object* o, const ObjectList& list,
                                       int32_t idx) const {
  WorkIconState w;
  Step1(w.XMLName, c);
  setup_control_varref(w.Control_Var, c, o, list, idx, c.XMLName);
  // As in setup_metertext the conditions need another route without an object, but here the enable
  // and disable conditions are resolved as well.
  if (o) {
    setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  } else {
    ConditionsWithoutObject(w.WorkAllControl, p_, c, list, idx, true);
  }
  IfGiven(w.Template, c.Template);
  return w;
}

WorkLumeral Builder::setup_lumeral(const WsControl& c, const Object* o, const std::string& parentId,
                                   const ObjectList& list, int32_t idx) const {
  WorkLumeral w;
  Step1(w.XMLName, c);
  w.Control_Var.Id = vars::BuildId({parentId, c.Object_path, c.VarId, c.XMLName});
  // Only the path is resolved, without a binding, so the variable needs no scale and no range or
  // unit is filled in. The title can therefore come only from the control.
  if (!c.VarId.empty()) w.Control_Var.VarMeters = p_.GetVarPath_Str(c.VarId, c.Object_path, o, list, idx);
  Step5(w.Control_Var, c);
  return w;
}

WorkMeter Builder::setup_htmlctrl(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const {
  WorkMeter w;
  Step1(w.XMLName, c);
  w.WorkAllControl.ismeter = true;
  // The element's content is handed on unchanged, and no variable is bound, so an html control
  // depends on variables only through its conditions.
  w.CData = c.CData;
  if (o) {
    setup_allcontrol(w.WorkAllControl, c, o, list, idx);
  } else {
    ConditionsWithoutObject(w.WorkAllControl, p_, c, list, idx, false);
  }
  Step5(w.Control_Var, c);
  w.Type = c.Type;
  return w;
}

WorkLoadSave Builder::setup_loadsave(const WsControl& c, const std::string& parentId, bool load) const {
  WorkLoadSave w;
  Step1(w.XMLName, c);
  w.Id = vars::BuildId({parentId, c.Object_path, c.VarId, c.XMLName});
  w.Load = load;
  // One leading slash is dropped, so "/main/a" and "main/a" name the same preset path.
  w.Preset = StartsWith(c.Preset, "/") ? c.Preset.substr(1) : c.Preset;
  w.PresetExtension = c.Extension;
  IfGiven(w.PresetName, c.PresetName);
  w.Title = c.Title.empty() ? "Load" : c.Title;
  return w;
}

// Not const, because each call takes a number from the counter. That number is taken before the
// items are built, so a setup control nested inside gets a later one.
WorkSetup Builder::setup_setupctrl(const WsControl& c, const Object* o, const std::string& parentId,
                                   const ObjectList& list, int32_t idx) {
  WorkSetup w;
  Step1(w.XMLName, c);
  // Each setup control gets an id of its own: the page opens its dialog by it.
  w.Id = vars::BuildId({parentId, "setup", std::to_string(setupCount_++)});
  // Without items the control keeps just its name and id, and a title it gives is not carried
  // over. With items, each is built with this control's id as its parent id.
  if (!c.Item.empty()) {
    w.Title = c.Title;
    for (const auto& item : c.Item) w.Item.push_back(setup_item(item, o, w.Id, list, idx));
  }
  return w;
}

}  // namespace brelvox::webxml
