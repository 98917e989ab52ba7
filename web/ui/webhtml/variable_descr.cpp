#include "web/ui/webhtml/variable_descr.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "core/json.h"
#include "web/server/json/json_writer.h"
#include "web/ui/vars/vars_error.h"

namespace brelvox::web::webhtml {

namespace {

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

// A value written without quotes (a number, a flag, an object of the
// description): as it is when it reads as one JSON value, else as a string.
std::string Bare(const std::string& text) {
  JsonValue value;
  return ParseJson(text, value) ? text : Quoted(text);
}

void Indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 4, ' '); }

// `"key": {` and a line end, or `"key":{` when tight.
void Open(std::string& out, int level, std::string_view key, bool tight = false) {
  Indent(out, level);
  out += Quoted(key);
  out += tight ? ":{\n" : ": {\n";
}

void Close(std::string& out, int level) {
  Indent(out, level);
  out += '}';
}

class Writer {
 public:
  explicit Writer(const vars::Process& process) : p_(process) {}

  std::string Body() {
    std::vector<std::string> modules;
    for (const vars::ObjectList* list : {&p_.Preset, &p_.Settings})
      for (const vars::ObjectOrInsert& entry : list->ObjectOrInsert) {
        vars::Object_Ref ref;
        if (!entry.GetObject(ref)) continue;
        if (std::find(modules.begin(), modules.end(), ref.ModuleName) == modules.end())
          modules.push_back(ref.ModuleName);
      }
    modules_ = modules;
    std::string out;
    for (size_t m = 0; m < modules.size(); ++m) {
      if (m > 0) out += ",\n";
      if (modules[m].empty()) {
        OneModule(out, 1, modules[m]);
        continue;
      }
      Open(out, 1, modules[m]);
      OneModule(out, 2, modules[m]);
      out += '\n';
      Close(out, 1);
    }
    return out;
  }

  const std::vector<std::string>& Modules() const { return modules_; }

 private:
  void OneModule(std::string& out, int level, const std::string& module) {
    const auto preset = [](const vars::Object& o) -> const std::vector<vars::Object_Var>& { return o.Preset.Var; };
    const auto vu = [](const vars::Object& o) -> const std::vector<vars::Object_Var>& { return o.Vu.Var; };
    Open(out, level, "preset");
    ObjectList(out, level + 1, module, p_.Preset, preset);
    out += '\n';
    Close(out, level);
    out += ",\n";
    Open(out, level, "settings");
    ObjectList(out, level + 1, module, p_.Settings, preset);
    out += '\n';
    Close(out, level);
    out += ",\n";
    Open(out, level, "vu");
    if (ObjectList(out, level + 1, module, p_.Preset, vu)) out += ",\n";
    Open(out, level + 1, "settings");
    ObjectList(out, level + 2, module, p_.Settings, vu);
    out += '\n';
    Close(out, level + 1);
    out += '\n';
    Close(out, level);
  }

  template <typename Select>
  bool ObjectList(std::string& out, int level, const std::string& module, const vars::ObjectList& list,
                  const Select& select) {
    bool wrote = false;
    for (const vars::ObjectOrInsert& entry : list.ObjectOrInsert) {
      vars::Object_Ref ref;
      if (!entry.GetObject(ref) || ref.ModuleName != module) continue;
      if (wrote) out += ",\n";
      wrote = true;
      Open(out, level, ref.Id, true);
      Indent(out, level + 1);
      out += Quoted("vargoup") + ":" + Quoted(ref.Title);
      const vars::Object* object = nullptr;
      for (const vars::Object& o : p_.Object)
        if (o.Id == ref.Object) object = &o;
      if (!object) throw ScriptError("Object '" + ref.Object + "' not found ");
      const std::vector<vars::Object_Var>& variables = select(*object);
      if (ref.Channel.empty() || ref.Channel == "dynamic") {
        for (const vars::Object_Var& var : variables) {
          out += ",\n";
          Variable(out, var);
        }
        out += '\n';
      } else {
        std::string error;
        const int32_t count = ref.GetArraySize(p_, error);
        if (!error.empty()) throw ScriptError(error);
        if (count < 0) throw ScriptError("dynamic object not supported");
        for (int32_t i = 0; i < count; ++i) {
          out += ",\n";
          Open(out, level + 1, std::to_string(i), true);
          for (size_t v = 0; v < variables.size(); ++v) {
            if (v > 0) out += ",\n";
            Variable(out, variables[v]);
          }
          out += '\n';
          Close(out, level + 1);
        }
        out += '\n';
      }
      Close(out, level);
    }
    return wrote;
  }

  // One variable at the fixed indentation of 24 and 28 blanks.
  void Variable(std::string& out, const vars::Object_Var& var) {
    std::vector<std::pair<std::string, std::string>> members;
    members.emplace_back("title", Quoted(var.Title.empty() ? var.Id : var.Title));
    if (!var.Dims.empty()) members.emplace_back("dims", Quoted(var.Dims));
    if (!var.Channel.empty()) members.emplace_back("usechannel", "true");
    if (!var.ChannelObj.empty()) members.emplace_back("usechannelobj", Bare(var.ChannelObj));
    if (!var.Map.empty()) members.emplace_back("usemap", Bare(var.Map));
    if (std::string precision = var.GetPrecision(p_); !precision.empty())
      members.emplace_back("precision", Bare(precision));
    if (const vars::Scale* scale = var.GetScale(p_)) {
      if (!scale->Unit.empty()) members.emplace_back("unit", Quoted(scale->Unit));
      if (!scale->Unchecked.empty()) members.emplace_back("unchecked", Quoted(scale->Unchecked));
      if (!scale->Checked.empty()) members.emplace_back("checked", Quoted(scale->Checked));
      if (scale->IsEnum()) members.emplace_back("enum", Quoted(scale->Id));
      if (!scale->RegExp.empty()) members.emplace_back("regexp", Quoted(scale->RegExp));
    }
    out.append(24, ' ');
    out += Quoted(var.Id) + ":{\n";
    for (size_t m = 0; m < members.size(); ++m) {
      if (m > 0) out += ",\n";
      out.append(28, ' ');
      out += Quoted(members[m].first) + ": " + members[m].second;
    }
    out += '\n';
    out.append(24, ' ');
    out += '}';
  }

  const vars::Process& p_;
  std::vector<std::string> modules_;
};

// The linked variables of the scales' items, by path without the leading "/".
std::map<std::string, const vars::Object_Var*> LinkedVariables(const vars::Process& p) {
  std::map<std::string, const vars::Object_Var*> linked;
  const vars::Object root;
  for (const vars::Scale& scale : p.Scale)
    for (const vars::Scale_Item& item : scale.Item)
      for (const auto& [kind, text] : {std::pair{"LinkVar", &item.LinkVar}, std::pair{"ShowVar", &item.ShowVar}}) {
        if (text->empty()) continue;
        const std::string path = (*text)[0] == '/' ? *text : "/" + *text;
        if (linked.count(path.substr(1))) continue;
        const vars::Object_Var* found = nullptr;
        try {
          found = p.FindVarFromPath(path, root).first;
        } catch (const vars::VarsError&) {
        }
        if (!found)
          throw ScriptError("Linked var scales: from scale " + scale.Id + " item " + item.GetName() + ", " + kind +
                            " " + path + " not found");
        linked.emplace(path.substr(1), found);
      }
  return linked;
}

constexpr std::string_view kClass = R"(class VariableDescr {
    constructor() {
        this.data = VARIABLE_DESCR_JSON;
        this.enums = TEVORA_ENUM_ITEMS;
        this.linkedvarscales = TEVORA_LINKED_VAR_SCALES;
        this.modules = TEVORA_MODULES;
    }
    getObjJSON(variable) {
        let node = this.data;
        for (const step of String(variable).split(".")) {
            if (node === undefined || node === null || typeof node !== "object" || !(step in node)) return undefined;
            node = node[step];
        }
        return node;
    }
    getVariableItems(variable) {
        const descr = this.getObjJSON(variable);
        if (!descr || descr.enum === undefined) return undefined;
        return this.enums[descr.enum];
    }
    replaceValueText(variable, value) {
        const descr = this.getObjJSON(variable);
        if (typeof value === "boolean") {
            const text = descr ? (value ? descr.checked : descr.unchecked) : undefined;
            return text !== undefined ? text : String(value);
        }
        if (typeof value === "string") {
            const items = this.getVariableItems(variable);
            if (items && items[value] && items[value].Title !== undefined) return items[value].Title;
            return value;
        }
        return value;
    }
    getEnumLinkVarScale(scale, value) {
        const items = this.enums[scale];
        if (!items || !items[value] || items[value].LinkVar === undefined) return "";
        return this.linkedvarscales[items[value].LinkVar.replace(/^\//, "")];
    }
}
document.variabledescr = new VariableDescr();
)";

}  // namespace

Piece CreateVariableDescrJSON(const vars::Process& p) {
  Piece piece;
  try {
    Writer writer(p);
    const std::string body = writer.Body();
    const auto linked = LinkedVariables(p);
    std::string out = "// Auto-generated file, do not edit\n";
    out += "var WEB_PROCESS_TITLE = " + Quoted(p.Title.empty() ? "TEVORA Process" : p.Title) + ";\n";
    out += "var WEB_PROCESS_DEFAULT_NAME = " + Quoted(p.DefaultName.empty() ? "Processor Name" : p.DefaultName) + ";\n";
    out += "var PROCESS_FILE_EXTENSION = " + Quoted(p.PresetExtension) + ";\n";
    out += "var VARIABLE_DESCR_JSON = {\n" + body + "\n};\n";
    out += "var TEVORA_ENUM_ITEMS = {";
    bool first_scale = true;
    for (const vars::Scale& scale : p.Scale) {
      if (!scale.IsEnum()) continue;
      out += first_scale ? "\n" : ",\n";
      first_scale = false;
      out += "    " + Quoted(scale.Id) + ": {";
      for (size_t i = 0; i < scale.Item.size(); ++i) {
        const vars::Scale_Item& item = scale.Item[i];
        out += i ? ",\n" : "\n";
        out += "        " + Quoted(item.GetName()) + ": {" + Quoted("Title") + ": " + Quoted(item.GetTitle());
        if (std::string s = item.GetTitleShort(); !s.empty()) out += ", " + Quoted("TitleShort") + ": " + Quoted(s);
        if (!item.LinkVar.empty()) out += ", " + Quoted("LinkVar") + ": " + Quoted(item.LinkVar);
        if (!item.ShowVar.empty()) out += ", " + Quoted("ShowVar") + ": " + Quoted(item.ShowVar);
        out += "}";
      }
      out += "\n    }";
    }
    out += "\n};\n";
    out += "var TEVORA_LINKED_VAR_SCALES = {";
    bool first_link = true;
    for (const auto& [path, var] : linked) {
      if (!var->IsNumeric(p)) continue;
      out += first_link ? "\n" : ",\n";
      first_link = false;
      out += "    " + Quoted(path) + ": {" + Quoted("Min") + ": " + Bare(var->GetMin(p)) + ", " + Quoted("Max") + ": " +
             Bare(var->GetMax(p)) + ", " + Quoted("Step") + ": " + Bare(var->GetStep(p)) + ", " + Quoted("StepVMinor") +
             ": " + Bare(var->GetStepVMinor(p)) + ", " + Quoted("StepVMajor") + ": " + Bare(var->GetStepVMajor(p));
      if (std::string log = var->GetLog(p); !log.empty()) out += ", " + Quoted("Log") + ": " + Bare(log);
      out += ", " + Quoted("Precision") + ": " + Bare(var->GetPrecision(p)) + "}";
    }
    out += "\n};\n";
    out += "var TEVORA_MODULES = [";
    bool first_module = true;
    for (const std::string& module : writer.Modules()) {
      if (module.empty()) continue;
      if (!first_module) out += ", ";
      first_module = false;
      out += Quoted(module);
    }
    out += "];\n";
    out += kClass;
    piece.text = std::move(out);
  } catch (const ScriptError& error) {
    piece.error = error.what();
  } catch (const vars::VarsError& error) {
    piece.error = error.what();
  }
  return piece;
}

}  // namespace brelvox::web::webhtml
