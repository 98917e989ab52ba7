// Initialize, the defines, instance array sizes, the precision check and
// element identifiers.
#include <cmath>
#include <cstdlib>

#include "core/c_numbers.h"
#include "core/text.h"
#include "web/server/web_log.h"
#include "web/ui/vars/expression.h"
#include "web/ui/vars/model.h"
#include "web/ui/vars/path_text.h"

namespace brelvox::vars {
namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Fails when define replacement has made the text longer than most: a chain
// of defines that each repeat the next one doubles the text at every link.
void CheckGrowth(const std::string& text, size_t most, std::string_view id) {
  if (text.size() > most)
    throw VarsError("Define replacement grows beyond " + std::to_string(most) + " bytes (through '" +
                    std::string(id) + "')");
}

// The value with "$$", "$0", "${0}" and other "$name" references expanded
// for a match of id.
std::string ExpandValue(std::string_view value, std::string_view id, size_t most) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '$') {
      out += value[i];
      continue;
    }
    if (i + 1 < value.size() && value[i + 1] == '$') {
      out += '$';
      ++i;
      continue;
    }
    size_t begin = i + 1, end = begin;
    bool braces = begin < value.size() && value[begin] == '{';
    if (braces) ++begin, end = begin;
    while (end < value.size() && IsWordByte(value[end])) ++end;
    if (end == begin || (braces && (end >= value.size() || value[end] != '}'))) {
      out += '$';  // not a reference: the "$" stays
      continue;
    }
    if (value.substr(begin, end - begin) == "0") {
      out += id;
      CheckGrowth(out, most, id);
    }
    i = braces ? end : end - 1;
  }
  return out;
}

// One pass of one define over the text; true when it matched. The text may
// grow to most bytes.
bool ReplaceWord(std::string& text, std::string_view id, std::string_view value, bool expand, size_t most) {
  bool matched = false;
  std::string out;
  size_t begin = 0;
  for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1)) {
    if (at < begin) continue;
    bool before = at > 0 && IsWordByte(text[at - 1]);
    bool after = at + id.size() < text.size() && IsWordByte(text[at + id.size()]);
    if (before || after) continue;
    out.append(text, begin, at - begin);
    out += expand ? ExpandValue(value, id, most) : std::string(value);
    CheckGrowth(out, most, id);
    begin = at + id.size();
    matched = true;
  }
  if (matched) {
    out.append(text, begin, std::string::npos);
    CheckGrowth(out, most, id);
    text = std::move(out);
  }
  return matched;
}

class Initializer {
 public:
  Initializer(Process& p, const std::string& m) : p_(p), m_(m) {}

  void Run() {
    p_.ModulePath = m_;
    for (const Define& d : p_.Define)
      if (d.Id.empty()) web::WebLog(kWarn, "Define with an empty id (value '%s') is skipped", d.Value);
    p_.Preset.BasePath = "preset";
    p_.Preset.BasePathVU = "vu";
    p_.Preset.BaseId = "process";
    p_.Settings.BasePath = "settings";
    p_.Settings.BasePathVU = "vu.settings";
    p_.Settings.BaseId = "setup";
    List(p_.Preset);
    List(p_.Settings);
    for (PresetBar& bar : p_.PresetBar) {
      if (bar.Id.empty()) bar.Id = "process";
      Controls(bar.Control);
    }
    Controls(p_.StatusBar.Control);
    for (VuTableItem& item : p_.VuTable.VuTableItem) {
      Rewrite(item.VarError);
      Rewrite(item.ShowVar);
      Rewrite(item.HideVar);
      Controls(item.Control);
    }
    Controls(p_.ChannelBar.Control);
    for (Scale& scale : p_.Scale) {
      scale.Min = p_.ReplaceDefines(scale.Min);
      scale.Max = p_.ReplaceDefines(scale.Max);
      ScaleValues(scale);
    }
    for (Struct& st : p_.Struct) {
      for (Object_Var& var : st.Var) {
        for (std::string* field : {&var.Channel, &var.ChannelObj, &var.ScaleMin, &var.ScaleMax, &var.Labels, &var.Dims})
          *field = p_.ReplaceDefines(*field);
      }
    }
    if (!m_.empty()) {
      for (Scale& scale : p_.Scale) scale.Id = m_ + "_" + scale.Id;
      for (Struct& st : p_.Struct) {
        st.Id = m_ + "_" + st.Id;
        for (Object_Var& var : st.Var) PrefixType(var);
      }
    }
    for (Object& o : p_.Object) ObjectDefinition(o);
  }

 private:
  void PrefixType(Object_Var& var) {
    if (!var.ScaleName.empty())
      var.ScaleName = m_ + "_" + var.ScaleName;
    else if (!var.StructName.empty())
      var.StructName = m_ + "_" + var.StructName;
  }

  void List(ObjectList& list) {
    const std::string base = list.BasePath, base_vu = list.BasePathVU, base_id = list.BaseId;
    if (!m_.empty()) {
      list.BasePath = m_ + "." + list.BasePath;
      list.BasePathVU = m_ + "." + list.BasePathVU;
      list.BaseId = m_ + "_" + list.BaseId;
      p_.MergedModules.insert(m_);
    }
    for (ObjectOrInsert& e : list.ObjectOrInsert) {
      if (e.XMLName != "object") continue;
      if (!e.ModuleName.empty() && !m_.empty()) {
        const std::string name = m_ + "." + e.ModuleName;
        web::WebVerbose5("ObjectList.initialize(%s) Merge (%s) over merge -> %s", m_, e.ModuleName, name);
        e.ModuleName = name;
        e.Object = m_ + "_" + e.Object;
        p_.MergedModules.insert(name);
        e.BasePath = name + "." + base;
        e.BasePathVU = name + "." + base_vu;
        e.BaseId = ReplaceAll(name, ".", "_") + "_" + base_id;
      } else if (!e.ModuleName.empty()) {
        web::WebVerbose5("ObjectList initialize %s has module %s", e.Id, e.ModuleName);
        p_.MergedModules.insert(e.ModuleName);
        e.BasePath = e.ModuleName + "." + base;
        e.BasePathVU = e.ModuleName + "." + base_vu;
        e.BaseId = base_id;
      } else if (!m_.empty()) {
        p_.MergedModules.insert(m_);
        e.ModuleName = m_;
        e.Object = m_ + "_" + e.Object;
        e.BasePath = list.BasePath;
        e.BasePathVU = list.BasePathVU;
        e.BaseId = list.BaseId;
      } else {
        e.BasePath = base;
        e.BasePathVU = base_vu;
        e.BaseId = base_id;
      }
      e.Channel = p_.ReplaceDefines(e.Channel);
      e.Pos = p_.ReplaceDefines(e.Pos);
    }
  }

  void ObjectDefinition(Object& o) {
    if (!m_.empty()) o.Id = m_ + "_" + o.Id;
    for (Var_List* list : {&o.Preset, &o.Vu}) {
      for (Object_Var& var : list->Var) {
        if (!m_.empty()) PrefixType(var);
        for (std::string* field : {&var.Channel, &var.ChannelObj, &var.ScaleMin, &var.ScaleMax, &var.ScaleLog})
          *field = p_.ReplaceDefines(*field);
        var.Description = TrimText(var.Description);
      }
    }
    for (Workspace& ws : o.Workspace) WorkspaceOf(ws);
    for (VuPanel_Row& row : o.VuPanel.Row) Controls(row.Control);
    for (const Object_Var& meter : o.Vu.Var) {
      for (const Object_Var& preset : o.Preset.Var) {
        if (meter.Id == preset.Id)
          throw VarsError("Can not use same name for variable in preset and vu (L&S compat): Id='" + meter.Id +
                          "' in object '" + o.Id + "'");
      }
    }
  }

  void Controls(std::vector<WsControl>& controls) {
    for (WsControl& c : controls) Control(c);
  }

  void Control(WsControl& c) {
    if (!m_.empty() && !c.Object_path.empty())
      c.Object_path = m_ + "." + (c.Object_path[0] == '/' ? c.Object_path.substr(1) : c.Object_path);
    for (std::string* field :
         {&c.VarId, &c.Object_path, &c.Gate, &c.Bypassvar, &c.ShowVar, &c.HideVar, &c.TitleVar, &c.EnableVar,
          &c.DisableVar, &c.ListItemVar, &c.ListItemVarId, &c.Gain, &c.Freq, &c.Q, &c.On, &c.Advertise, &c.VarIn,
          &c.VarError, &c.VarCompare, &c.VarUnit, &c.Preset, &c.ShowCol, &c.CodeList, &c.ShowCodeList,
          &c.SetCodeVar, &c.CodeError, &c.VarTime, &c.VarOver})
      Rewrite(*field);
    c.CData = TrimText(c.CData);
    Controls(c.Control);
    if (c.Scales)
      for (Scale& scale : c.Scales->Scale) ScaleValues(scale);
  }

  void ScaleValues(Scale& scale) {
    for (Scale_Item& value : scale.Item) {
      Rewrite(value.LinkVar);
      Rewrite(value.ShowVar);
    }
  }

  void Item(WsItem& item) {
    Rewrite(item.ShowVar);
    Rewrite(item.HideVar);
    Rewrite(item.TitleVar);
    Controls(item.Control);
    for (WsItem& sub : item.Item) Item(sub);
  }

  void WorkspaceOf(Workspace& ws) {
    for (std::string* field : {&ws.BypassVar, &ws.ShowBypassVar, &ws.ShowVar, &ws.HideVar, &ws.ShowTabVar,
                               &ws.HideTabVar, &ws.StateVar, &ws.ValueVar, &ws.ErrorVarShow, &ws.ValueVarShow,
                               &ws.EnableVar})
      Rewrite(*field);
    Controls(ws.Vu.Vu);
    for (WsConfig& config : ws.Config) {
      Rewrite(config.BypassVar);
      Rewrite(config.ShowVar);
      Rewrite(config.HideVar);
      for (WsRow& row : config.Row) {
        for (WsGroup& group : row.Group) {
          Rewrite(group.ShowVar);
          Rewrite(group.HideVar);
          Controls(group.Control);
        }
        Controls(row.Control);
        for (WsTable& table : row.Table) {
          Rewrite(table.Preset);
          Controls(table.Control);
          if (table.Setup)
            for (WsItem& item : table.Setup->Item) Item(item);
        }
      }
    }
    for (WsItem& item : ws.Item) Item(item);
    if (ws.Diagram) {
      Rewrite(ws.Diagram->Bypassvar);
      Controls(ws.Diagram->Control);
    }
    if (ws.Fulltab) Control(ws.Fulltab->Control);
  }

  // Under a module path, absolute terms of a var path get the module.
  void Rewrite(std::string& attr) {
    if (m_.empty() || attr.empty()) return;
    std::vector<std::string> alternatives = SplitText(attr, '|');
    for (std::string& alternative : alternatives) {
      std::vector<std::string> terms = SplitText(alternative, ':');
      for (std::string& term : terms) term = RewriteTerm(term);
      alternative = JoinText(terms, ":");
    }
    attr = JoinText(alternatives, "|");
  }

  std::string RewriteTerm(const std::string& term) const {
    const bool absolute = StartsWith(term, "/");
    SplitPath split = p_.splitVar(term, m_);
    if (!split.Module.empty()) {
      std::vector<std::string> pieces;
      for (const std::string* piece : {&split.Module, &split.ListWord, &split.InstanceId})
        if (!piece->empty()) pieces.push_back(*piece);
      for (const std::string& piece : split.Rest)
        if (!piece.empty()) pieces.push_back(piece);
      return (absolute ? "/" : "") + JoinText(pieces, ".");
    }
    if (absolute) return "/" + m_ + "." + term.substr(1);
    return term;
  }

  Process& p_;
  const std::string& m_;
};

}  // namespace

void Process::Initialize(const std::string& modulePath) { Initializer(*this, modulePath).Run(); }

std::string Process::ReplaceDefines(std::string_view text) const {
  std::string out(text);
  if (out.empty() || Define.empty()) return out;
  // Each pass that matched is followed by another; a cycle among the defines
  // would never end, so the passes are bounded, and so is the text's growth.
  const size_t limit = Define.size() + 1;
  const size_t most = out.size() + kMaxDefinedGrowth;
  for (size_t pass = 0;; ++pass) {
    const vars::Define* matched = nullptr;
    for (const vars::Define& d : Define) {
      if (d.Id.empty()) continue;
      if (ReplaceWord(out, d.Id, d.Value, true, most) && !matched) matched = &d;
    }
    if (!matched) return out;
    if (pass + 1 >= limit)
      throw VarsError("Define replacement does not end (cycle through '" + matched->Id + "')");
  }
}

std::string Process::ReplaceDefinesInC_ForArray(std::string_view text) const {
  std::string out(text);
  for (const vars::Define& d : DefineInCode)
    if (!d.Id.empty()) ReplaceWord(out, d.Id, "-2", false, std::string::npos);
  return out;
}

int32_t Object_Ref::GetArraySize(const Process& p, std::string& error) const {
  error.clear();
  if (Channel.empty()) return 0;
  if (Channel == "dynamic") return -1;
  std::string text;
  try {
    text = p.ReplaceDefinesInC_ForArray(p.ReplaceDefines(Channel));
  } catch (const VarsError& e) {
    error = e.what();
    return 0;
  }
  if (std::optional<int32_t> n = ParseIntegerLiteral(text, false)) {
    if (*n == -2) {
      error = "define is in code";
      return 0;
    }
    return *n;
  }
  web::WebLog(kWarn, "GetArraySize: expr:%s", text);
  std::string fault;
  if (std::optional<int32_t> size = EvaluateSize(text, error, fault)) return *size;
  error = "can not evaluate " + Channel;
  return 0;
}

void Process::CheckProcessIntegrity() const {
  for (const ObjectList* list : {&Preset, &Settings}) {
    for (const ObjectOrInsert& entry : list->ObjectOrInsert) {
      if (entry.XMLName != "object") continue;
      const vars::Object* o = nullptr;
      for (const vars::Object& candidate : Object)
        if (candidate.Id == entry.Object && !o) o = &candidate;
      if (!o) throw VarsError("object " + entry.Id + " not found");
      for (const Var_List* vars : {&o->Preset, &o->Vu}) {
        for (const Object_Var& v : vars->Var) {
          const std::string step = v.GetStep(*this), precision = v.GetPrecision(*this);
          if (step.empty() || precision.empty()) continue;
          const std::string name = o->Id + "." + v.Id;
          char* end = nullptr;
          double step_value = StrtodC(step.c_str(), &end);
          if (end != step.c_str() + step.size() || !std::isfinite(step_value))
            throw VarsError("Var " + name + ": can not parse step(" + step + ") as float");
          std::optional<int32_t> given = DecimalInteger(precision);
          if (!given) throw VarsError("Var " + name + ": can not parse precision(" + precision + ") as float");
          double expected_value = -std::floor(std::log10(step_value));
          int32_t expected = expected_value > 0 && expected_value < 1e9 ? static_cast<int32_t>(expected_value) : 0;
          if (*given != expected)
            web::WebLog(kError, "Var %s.%s: precision(%s) not matching step(%s -> %d)", o->Id, v.Id, precision,
                        step, expected);
        }
      }
    }
  }
}

std::string BuildId(const std::vector<std::string>& parts) {
  std::string id;
  bool first = true;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!first) id += '_';
    first = false;
    for (size_t i = 0; i < part.size();) {
      char c = part[i];
      if (c == '&') {
        size_t end = i + 1;
        while (end < part.size() && IsWordByte(part[end]) && part[end] != '_') ++end;
        if (end > i + 1 && end < part.size() && part[end] == ';') {
          id += '_';
          i = end + 1;
          continue;
        }
      }
      if (IsWordByte(c) && c != '_') {
        id += c;
        ++i;
        continue;
      }
      id += '_';
      size_t length = WellFormedUtf8Prefix(std::string_view(part).substr(i));
      i += length ? length : 1;
    }
  }
  return id;
}

}  // namespace brelvox::vars
