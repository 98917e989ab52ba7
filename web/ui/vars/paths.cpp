// The var path language: building state paths, finding variables, splitting
// absolute paths and pruning paths of variables that do not exist.
#include "web/server/web_log.h"
#include "web/ui/vars/model.h"
#include "web/ui/vars/path_text.h"
#include "web/ui/vars/xml.h"

namespace brelvox::vars {
namespace {

// The member name: the term up to the first ".", "[" or "@"; the whole term
// when there is none or the term starts with one.
std::string MemberName(const std::string& term) {
  // For example "gain[2].x" gives "gain".
  size_t at = term.find_first_of(".[@");
  return at == std::string::npos || at == 0 ? term : term.substr(0, at);
}

// The pointer refers into the list itself, so it holds only as long as the list's vector is not
// changed.
const Object_Var* FindIn(const Var_List& list, const std::string& id) {
  for (const Object_Var& v : list.Var)
    if (v.Id == id) return &v;
  return nullptr;
}

// Drops a last piece that is an integer (of two or more); gives it, or -1.
int32_t DropIndex(std::vector<std::string>& pieces) {
  // "band.3" gives 3 and leaves "band". A lone "3" stays, since dropping it would leave no name.
  if (pieces.size() < 2) return -1;
  std::optional<int32_t> index = DecimalInteger(pieces.back());
  if (!index) return -1;
  pieces.pop_back();
  return *index;
}

// Strips a "preset." or "vu." prefix; gives the search mode it selects.
int32_t ListPrefix(std::string& text) {
  if (StartsWith(text, "preset.")) {
    text.erase(0, 7);
    return 1;
  }
  if (StartsWith(text, "vu.")) {
    text.erase(0, 3);
    return 2;
  }
  return 0;
}

const ObjectOrInsert* FirstEntry(const ObjectList& list, const std::string& id, const std::string& module) {
  // The id alone is not enough: the module name must match too, so equal ids from different
  // modules stay apart. Insert points are skipped.
  for (const ObjectOrInsert& e : list.ObjectOrInsert)
    if (e.XMLName == "object" && e.Id == id && e.ModuleName == module) return &e;
  return nullptr;
}

const Object* DefinitionOf(const Process& p, const std::string& id) {
  for (const Object& o : p.Object)
    if (o.Id == id) return &o;
  return nullptr;
}

// Pieces "[a b]", as a list prints.
std::string Bracketed(const std::vector<std::string>& pieces) { return "[" + JoinText(pieces, " ") + "]"; }

}  // namespace

const Object_Var* Object::findVar(const std::string& text, int searchMode) const {
  if (text.empty()) return nullptr;
  // Only the first "|" alternative is looked up; without a bar the whole text is taken.
  const std::string first = text.substr(0, text.find('|'));
  if (StartsWith(first, "/"))
    throw VarsError("findVar with relative path is not possible (object " + Id + " var " + text + ")");
  std::vector<std::string> pieces = SplitText(first, '.');
  // The index is removed so that "gain.2" finds the variable "gain"; its value serves just the
  // error text below.
  const int32_t index = DropIndex(pieces);
  const std::string name = JoinText(pieces, ".");
  // With mode 0 the preset list comes first, so a name present in both lists gives the preset
  // variable.
  if (searchMode == 0 || searchMode == 1)
    if (const Object_Var* v = FindIn(Preset, name)) return v;
  if (searchMode == 0 || searchMode == 2)
    if (const Object_Var* v = FindIn(Vu, name)) return v;
  throw VarsError("findVar " + text + " not found in object " + Id + " (index " + std::to_string(index) + ") (id " +
                  name + ")");
}

const Object_Var* Object::checkVar(const std::string& text, int searchMode) const {
  // Turns each VarsError of findVar into null, which includes the one for a text with a leading
  // slash.
  try {
    return findVar(text, searchMode);
  } catch (const VarsError&) {
    return nullptr;
  }
}

std::string Process::BuildVarPath(const std::string& path, const vars::Object& o, const ObjectList& list,
                                  int32_t elIdx, int32_t idx) const {
  return buildVarPath(path, o, list, elIdx, idx, 0);
}

std::string Process::buildVarPath(const std::string& path, const vars::Object& o, const ObjectList& list,
                                  int32_t elIdx, int32_t idx, int32_t searchMode) const {
  // The separators are taken apart from the loosest to the tightest: "|", then the ".*" expansion,
  // then ":". Each part goes through this method again with mode 0, so the caller's searchMode
  // takes effect only for a path that is a single term.
  std::vector<std::string> alternatives = SplitText(path, '|');
  if (alternatives.size() >= 2) {
    for (std::string& a : alternatives) a = buildVarPath(a, o, list, elIdx, idx, 0);
    return JoinText(alternatives, "|");
  }
  std::vector<std::string> parts = SplitText(path, '@');
  const std::string& head = parts[0];
  // A wildcard stands for the elements of an object array and is expanded into one alternative per
  // element. With two elements, "/preset.eq.*.gain@B%NUM%" becomes "/preset.eq.0.gain@B1" and
  // "/preset.eq.1.gain@B2", each of which is then built and joined with "|". Only the part before
  // the first "@" is checked for it.
  if (head.find(".*") != std::string::npos) {
    std::vector<std::string> terms = SplitText(head, ':');
    std::string prefix;
    for (const std::string& t : terms) {
      size_t at = t.find(".*");
      if (at != std::string::npos) {
        prefix = t.substr(0, at);
        break;
      }
    }
    if (prefix.empty()) throw VarsError("buildVarPath for " + head + ": no prefix before .* ?");
    // The empty variable name asks for the object alone; only its array size is used here.
    const int32_t count = FindVarRef_Str("", prefix, &o, list, elIdx).Obj_count;
    // A count of 0 also arises when the array size could not be determined, because FindVarRef_Str
    // turns that error into 0.
    if (count <= 0) throw VarsError("buildVarPath for " + head + ": failed to find len for prefix=" + prefix);
    std::vector<std::string> expanded;
    for (int32_t i = 0; i < count; ++i) {
      std::vector<std::string> kept;
      // Terms without a wildcard are left out of the expansion.
      for (const std::string& t : terms)
        if (t.find(".*") != std::string::npos) kept.push_back(ReplaceAll(t, ".*", "." + std::to_string(i)));
      std::vector<std::string> pieces{JoinText(kept, ":")};
      // In the parts after "@", %NUM% counts from 1 and %IDX% from 0.
      for (size_t k = 1; k < parts.size(); ++k)
        pieces.push_back(
            ReplaceAll(ReplaceAll(parts[k], "%NUM%", std::to_string(i + 1)), "%IDX%", std::to_string(i)));
      // The head no longer holds ".*" at this point, so this call cannot expand again and the
      // recursion ends.
      expanded.push_back(buildVarPath(JoinText(pieces, "@"), o, list, elIdx, idx, 0));
    }
    return JoinText(expanded, "|");
  }
  std::vector<std::string> terms = SplitText(path, ':');
  if (terms.size() >= 2) {
    for (std::string& t : terms) t = buildVarPath(t, o, list, elIdx, idx, 0);
    return JoinText(terms, ":");
  }
  // An absolute path is not looked up; the slash just gives way to the module path. With
  // ModulePath "m", "/preset.eq.gain" becomes "m.preset.eq.gain".
  if (StartsWith(path, "/")) return (ModulePath.empty() ? "" : ModulePath + ".") + path.substr(1);

  const ObjectOrInsert* entry = nullptr;
  // Finds the instance by its definition: e.Object names the definition, while entry->Id below is
  // the name that goes into the path. With several instances of one definition the first is used.
  for (const ObjectOrInsert& e : list.ObjectOrInsert) {
    if (e.XMLName == "object" && e.Object == o.Id) {
      entry = &e;
      break;
    }
  }
  if (!entry) throw VarsError("Object " + path + " not found in " + o.Id);
  // The element number follows the instance and the variable index closes the path: base path
  // "preset", instance "eq", element 1, term "gain" and index 3 give "preset.eq.1.gain.3".
  // Negative numbers mean none.
  const std::string instance = entry->Id + (elIdx >= 0 ? "." + std::to_string(elIdx) : "");
  const std::string index = idx >= 0 ? "." + std::to_string(idx) : "";
  std::string term = path;
  int32_t mode = searchMode;
  // The prefix is read only when the caller has not fixed the list; with a fixed mode the term is
  // taken as it stands.
  if (mode == 0) mode = ListPrefix(term);
  // Only the member name is checked against the definition, but the full term, with its subfields
  // or "@" part, goes into the path.
  const std::string member = MemberName(term);
  if ((mode == 0 || mode == 1) && FindIn(o.Preset, member))
    return entry->BasePath + "." + instance + "." + term + index;
  if ((mode == 0 || mode == 2) && FindIn(o.Vu, member))
    return entry->BasePathVU + "." + instance + "." + term + index;
  throw VarsError("BuildVarPath did not find the path " + path + " from object " + o.Id);
}

varref_info Process::FindVarRef_Str(const std::string& var, const std::string& objectPath, const vars::Object* o,
                                    const ObjectList& list, int32_t elIdx) const {
  if (StartsWith(var, "/")) {
    std::vector<std::string> pieces = SplitText(var.substr(1), '.');
    // The last piece is the variable name, or the last two when the path ends in an index:
    // "/preset.eq.gain.3" splits into object path "preset.eq" and variable "gain.3". The call
    // below then takes the object path branch.
    size_t keep = pieces.size() >= 2 && DecimalInteger(pieces.back()) ? 2 : 1;
    if (keep > pieces.size()) keep = pieces.size();
    std::vector<std::string> path(pieces.begin(), pieces.end() - static_cast<ptrdiff_t>(keep));
    std::vector<std::string> name(pieces.end() - static_cast<ptrdiff_t>(keep), pieces.end());
    return FindVarRef_Str(JoinText(name, "."), JoinText(path, "."), o, list, elIdx);
  }
  if (!objectPath.empty()) {
    SplitPath split = splitVar(objectPath, "");
    int32_t element = -1;
    // After the instance id only one integer may follow, the array element: "preset.eq.2" gives
    // element 2. Other text or further pieces raise VarsError.
    if (!split.Rest.empty()) {
      std::optional<int32_t> n = DecimalInteger(split.Rest[0]);
      if (!n) {
        web::WebLog(kError, "module:%s object:%s subvar:%s", split.Module, split.InstanceId, Bracketed(split.Rest));
        throw VarsError("findVarRef_Str: Don't know how to handle path " + objectPath);
      }
      if (split.Rest.size() >= 2) {
        Dump("PROCESS:");
        std::vector<std::string> extra(split.Rest.begin() + 1, split.Rest.end());
        throw VarsError("findVarRef " + var + " with path " + objectPath +
                        ": Don't know how to handle extra path: " + JoinText(extra, "."));
      }
      element = *n;
    }
    // splitVar leaves List null for a path of fewer than two pieces, so it must be tested before
    // the list is used.
    const ObjectOrInsert* entry = split.List ? FirstEntry(*split.List, split.InstanceId, split.Module) : nullptr;
    if (!entry) throw VarsError("findVarRef " + var + " with path " + objectPath + " not found");
    const vars::Object* target = DefinitionOf(*this, entry->Object);
    if (!target)
      throw VarsError("findVarRef " + var + " with path " + objectPath + " did not find target object " +
                      entry->Object);
    std::string size_error;
    int32_t size = entry->GetArraySize(*this, size_error);
    // A size error does not stop the lookup; the variable is still found, and callers that need
    // the count see 0.
    if (!size_error.empty()) size = 0;
    varref_info info;
    // findVar raises when the name is unknown, so Var is null here only for an empty var.
    info.Var = var.empty() ? nullptr : target->findVar(var, split.Mode);
    info.Obj = target;
    info.ObjList = split.List;
    info.El_idx = element;
    info.Idx = -1;
    info.Search_in = split.Mode;
    info.Obj_count = size;
    return info;
  }
  // The object is needed only for a relative variable without an object path; the branches above
  // work without it.
  if (!o) throw VarsError("findVarRef " + var + ": o is nil");
  std::vector<std::string> pieces = SplitText(var, '.');
  // The index goes first, then the list prefix: "vu.level.2" gives index 2, mode 2 and the name
  // "level".
  const int32_t index = DropIndex(pieces);
  std::string text = JoinText(pieces, ".");
  const int32_t mode = ListPrefix(text);
  const std::string name = MemberName(text);
  varref_info info;
  info.Obj = o;
  info.ObjList = &list;
  info.El_idx = elIdx;
  info.Idx = index;
  // The assignment inside the condition is intended. Search_in records the list that matched, so
  // that buildVarPath later searches the same one.
  if (mode != 2 && (info.Var = FindIn(o->Preset, name))) {
    info.Search_in = 1;
    return info;
  }
  if (mode != 1 && (info.Var = FindIn(o->Vu, name))) {
    info.Search_in = 2;
    return info;
  }
  throw VarsError("findVarRef " + var + " in " + o->Id + " not found (index " + std::to_string(index) + ") (id " +
                  text + ")");
}

std::string Process::GetVarPath(const Var_Ref& ref, const vars::Object* o, const ObjectList& list, int32_t elIdx,
                                const Object_Var** found) const {
  return GetVarPath_Str(ref.VarId, ref.Object_path, o, list, elIdx, found);
}

std::string Process::GetVarPath_Str(const std::string& var, const std::string& objectPath, const vars::Object* o,
                                    const ObjectList& list, int32_t elIdx, const Object_Var** found) const {
  // Resolves first and builds second. The path is built from the id of the variable found, with
  // the list, element and index of the lookup; passing Search_in keeps a meter variable from being
  // taken for a preset variable of the same name.
  varref_info info = FindVarRef_Str(var, objectPath, o, list, elIdx);
  // Set before the empty return, so the caller gets null rather than an old pointer when var is
  // empty. The pointer refers into this process's definitions.
  if (found) *found = info.Var;
  if (!info.Var) return {};
  return buildVarPath(info.Var->Id, *info.Obj, *info.ObjList, info.El_idx, info.Idx, info.Search_in);
}

SplitPath Process::splitVar(const std::string& path, const std::string& modulePath) const {
  const bool absolute = StartsWith(path, "/");
  std::string text = absolute ? path.substr(1) : path;
  // The module path is put in front of absolute paths only; a relative one is split as given.
  if (!modulePath.empty() && absolute) text = modulePath + "." + text;
  SplitPath split;
  // The longest module name that the text starts with, as a whole name.
  for (const std::string& module : MergedModules) {
    // Skips names no longer than the best match so far, so the longest wins regardless of the
    // set's order.
    if (module.size() <= split.Module.size() || !StartsWith(text, module)) continue;
    // The name must end at a dot or at the end of the text: module "eq" does not match
    // "eq2.preset.x".
    if (text.size() != module.size() && text[module.size()] != '.') continue;
    split.Module = module;
  }
  // The extra character is the dot after the module name. A text that is just the module name
  // becomes empty.
  if (!split.Module.empty()) text.erase(0, std::min(text.size(), split.Module.size() + 1));
  std::vector<std::string> pieces = SplitText(text, '.');
  // Too short to name a list and an instance: List stays null, which callers must take as
  // unresolved, and the pieces are handed back in Rest.
  if (pieces.size() < 2) {
    split.Rest = std::move(pieces);
    return split;
  }
  size_t instance = 1;
  // Must be tested before the single words, or "settings" would be taken as the instance id of a
  // "vu" path. "vu.settings.eq.0" gives the Settings list, mode 2, instance "eq" and Rest "0".
  if (pieces[0] == "vu" && pieces.size() >= 3 && pieces[1] == "settings") {
    split.ListWord = "vu.settings";
    split.List = &Settings;
    split.Mode = 2;
    instance = 2;
  } else if (pieces[0] == "settings" || pieces[0] == "vu" || pieces[0] == "preset") {
    split.ListWord = pieces[0];
    // "vu" selects the Preset list as well: the same instances carry both kinds of variables, and
    // Mode tells which list of the definition is meant.
    split.List = pieces[0] == "settings" ? &Settings : &Preset;
    split.Mode = pieces[0] == "vu" ? 2 : 1;
  } else {
    // Without a list word the first piece is already the instance, and Mode stays 0, which lets
    // findVar search both lists.
    split.List = &Preset;
    instance = 0;
  }
  split.InstanceId = pieces[instance];
  split.Rest.assign(pieces.begin() + static_cast<ptrdiff_t>(instance) + 1, pieces.end());
  return split;
}

std::pair<const Object_Var*, const vars::Object*> Process::FindVarFromPath(const std::string& path,
                                                                           const vars::Object& o) const {
  if (!StartsWith(path, "/")) {
    // A relative path must equal a variable id exactly; neither an index nor a list prefix is
    // removed.
    if (const Object_Var* v = FindIn(o.Preset, path)) return {v, &o};
    if (const Object_Var* v = FindIn(o.Vu, path)) return {v, &o};
    return {nullptr, nullptr};
  }
  SplitPath split = splitVar(path, "");
  const ObjectOrInsert* entry = split.List ? FirstEntry(*split.List, split.InstanceId, split.Module) : nullptr;
  const vars::Object* target = entry ? DefinitionOf(*this, entry->Object) : nullptr;
  // An unknown object raises, while an unknown variable in a known object gives two nulls. The
  // message names the definition when the instance exists but its definition does not, otherwise
  // the instance id.
  if (!target)
    throw VarsError("FindVarFromPath did not find the path " + Bracketed(split.Rest) + " from object " + o.Id +
                    ": Object '" + (entry ? entry->Object : split.InstanceId) + "' not found ");
  if (split.Rest.empty()) return {nullptr, nullptr};
  // Mode 0 searches the preset variables here, not both lists.
  const Object_Var* v = FindIn(split.Mode == 2 ? target->Vu : target->Preset, split.Rest[0]);
  if (!v) return {nullptr, nullptr};
  return {v, target};
}

bool Process::checkVarExists(const std::string& var, const std::string& objectPath) const {
  for (const ObjectList* list : {&Preset, &Settings}) {
    try {
      // No object is passed, so a relative var without an object path raises inside the lookup and
      // counts as not existing. An empty var gives a null Var and so false as well.
      if (FindVarRef_Str(var, objectPath, nullptr, *list, -1).Var) return true;
    } catch (const VarsError&) {
    }
  }
  return false;
}

bool Process::resolveVarTerm(const std::string& term, const vars::Object& o) const {
  // Existence depends on the definition and not on the element, so element 0 stands in for the
  // wildcard: "/preset.eq.*.gain@x" is checked as "/preset.eq.0.gain".
  std::string text = ReplaceAll(term.substr(0, term.find('@')), ".*", ".0");
  if (text.empty()) return false;
  if (StartsWith(text, "/")) return checkVarExists(text, "");
  const int32_t mode = ListPrefix(text);
  size_t cut = text.find_first_of(".[");
  // Cuts "gain.3" or "gain[3]" to "gain". A separator at the very start is left, so the name does
  // not become empty.
  if (cut != std::string::npos && cut != 0) text.erase(cut);
  return o.checkVar(text, mode) != nullptr;
}

std::string Process::pruneVarPath(const std::string& path, const vars::Object& o) const {
  if (path.empty()) return path;
  std::vector<std::string> kept;
  // Keeps the terms that resolve, exactly as written, and drops alternatives left without one: if
  // only "a" exists, "a:b|c" gives "a". The result is empty when nothing resolves.
  for (const std::string& alternative : SplitText(path, '|')) {
    std::vector<std::string> terms;
    for (const std::string& term : SplitText(alternative, ':'))
      if (resolveVarTerm(term, o)) terms.push_back(term);
    if (!terms.empty()) kept.push_back(JoinText(terms, ":"));
  }
  return JoinText(kept, "|");
}

void Process::Dump(const std::string& title) const {
  // Tested first so that the whole document is not turned into text when the log would not show
  // it.
  if (web::WebLogLevel() < kVerb5) return;
  std::string document;
  try {
    document = MarshalXML(*this);
  } catch (const std::exception&) {
    // Callers of the path methods expect VarsError, so a failure while writing the document is
    // raised as that type.
    throw VarsError("Dump vars.xml");
  }
  web::WebVerbose5("Process Dump %s:\n%s\n", title, document);
}

}  // namespace brelvox::vars
