/*
 * Answers questions about the parsed description records: display names, lookups by id, and
 * whether a control below a record carries an advertise text. Lookups scan linearly in document
 * order, so with duplicate ids the first record wins, and a missing id raises VarsError. The
 * advertise question travels from process through objects and workspaces down to controls, and
 * stops at the first hit.
 */
#include "web/ui/vars/model.h"

namespace brelvox::vars {

std::string Scale_Item::GetName() const { return Name.empty() ? Id : Name; }
// Falls back from Title to Name to Id: with only Id "eq" set the title is "eq". TitleShort has no
// such fallback and can come back empty.
std::string Scale_Item::GetTitle() const { return Title.empty() ? GetName() : Title; }
std::string Scale_Item::GetTitleShort() const { return TitleShort; }

std::vector<std::string> Scale_Item::GetCompatibilityNames() const {
  std::vector<std::string> names;
  // An empty attribute gives no names at all, whereas empty parts between bars are kept: "a||b"
  // gives "a", "" and "b".
  if (Compatibility.empty()) return names;
  size_t begin = 0;
  for (;;) {
    size_t bar = Compatibility.find('|', begin);
    names.push_back(Compatibility.substr(begin, bar == std::string::npos ? std::string::npos : bar - begin));
    if (bar == std::string::npos) return names;
    begin = bar + 1;
  }
}

bool Scale::IsEnum() const { return Mode == "enum"; }
bool Scale::IsNumeric() const { return Mode == "int" || Mode == "float" || Mode == "int64"; }

namespace {
// The pointer to member lets one scan serve several attributes. Variables with an empty attribute
// are passed over, and an empty result means that none had it set.
std::string FirstOf(const std::vector<Object_Var>& vars, std::string Object_Var::*field) {
  for (const Object_Var& var : vars)
    if (!(var.*field).empty()) return var.*field;
  return {};
}
}  // namespace

std::string Struct::FindFirstDims() const { return FirstOf(Var, &Object_Var::Dims); }
std::string Struct::FindFirstChannels() const { return FirstOf(Var, &Object_Var::Channels); }
std::string Struct::FindFirstLabels() const { return FirstOf(Var, &Object_Var::Labels); }

Object_Var Struct::FindObjectVar(const std::string& id) const {
  for (const Object_Var& var : Var)
    if (var.Id == id) return var;
  throw VarsError(id + " not found");
}

bool WsItem::HasAdvertise() const {
  // Items nest, so this recurses into sub-items before it looks at the item's own controls.
  for (const WsItem& item : Item)
    if (item.HasAdvertise()) return true;
  for (const WsControl& control : Control)
    if (control.HasAdvertise()) return true;
  return false;
}

bool Workspace::HasAdvertise() const {
  for (const WsConfig& config : Config)
    for (const WsRow& row : config.Row)
      for (const WsControl& control : row.Control)
        if (control.HasAdvertise()) return true;
  for (const WsItem& item : Item)
    if (item.HasAdvertise()) return true;
  return false;
}

bool Object::HasAdvertise() const {
  for (const vars::Workspace& ws : Workspace)
    if (ws.HasAdvertise()) return true;
  return false;
}

bool Process::HasAdvertise() const {
  for (const vars::Object& o : Object)
    if (o.HasAdvertise()) return true;
  return false;
}

bool ObjectOrInsert::GetObject(Object_Ref& ref) const {
  if (XMLName != "object") {
    // The output is reset on failure so that a caller reusing one variable across entries never
    // reads the previous entry.
    ref = Object_Ref{};
    return false;
  }
  // Copies just the Object_Ref base; XMLName stays behind.
  ref = *this;
  return true;
}

bool ObjectOrInsert::GetInsertPoint(std::string& id) const {
  if (XMLName != "insertpoint") {
    id.clear();
    return false;
  }
  id = Id;
  return true;
}

bool ObjectList::HasObjects() const {
  for (const vars::ObjectOrInsert& entry : ObjectOrInsert)
    if (entry.XMLName == "object") return true;
  return false;
}

const vars::Object& Process::FindObject(const std::string& id) const {
  for (const vars::Object& o : Object)
    if (o.Id == id) return o;
  throw VarsError("Object '" + id + "' not found ");
}

vars::Object& Process::FindObject(const std::string& id) {
  // The cast to const selects the const overload; without it this method would call itself
  // forever. Casting const away again is valid because this process is itself non-const here.
  return const_cast<vars::Object&>(static_cast<const Process&>(*this).FindObject(id));
}

const vars::Scale& Process::FindScale(const std::string& id) const {
  for (const vars::Scale& s : Scale)
    if (s.Id == id) return s;
  throw VarsError("Scale not found");
}

const vars::Struct& Process::FindStruct(const std::string& id) const {
  for (const vars::Struct& s : Struct)
    if (s.Id == id) return s;
  throw VarsError("Struct not found");
}

std::string InsertPosString(int32_t pos) {
  // Matches single positions only. The values are distinct bits, so a combination such as 3 falls
  // to the default and gives an empty text.
  switch (pos) {
    case kInsertPosNone: return "PLUGIN_INSERTPOS_NONE";
    case kInsertPosBeforeInput: return "PLUGIN_INSERTPOS_BEFOREINPUT";
    case kInsertPosInput: return "PLUGIN_INSERTPOS_INPUT";
    case kInsertPosBeforeClip: return "PLUGIN_INSERTPOS_BEFORECLIP";
    case kInsertPosBeforeOutput: return "PLUGIN_INSERTPOS_BEFOREOUTPUT";
    case kInsertPosOutput: return "PLUGIN_INSERTPOS_OUTPUT";
    case kInsertPosMpx: return "PLUGIN_INSERTPOS_MPX";
    default: return {};
  }
}

}  // namespace brelvox::vars
