/*
 * Prunes JSON commands and answers by removing members along paths of names, one path level after
 * another. Allowed_Send and Allowed_Rec run the same chain of filters, one filter per missing
 * preset right, through ApplyMissingRights. For a command a single removal means refusal, so the
 * chain stops early; for an answer the chain runs to its end and what remains is delivered.
 * Filterout hands each path to FilteroutFrom and FilterMember, which call each other with a rising
 * index until the path ends.
 */
#include "web/server/api/message_filters.h"

#include <re2/re2.h>

#include <optional>

#include "core/json_lookup.h"
#include "web/server/json/json_writer.h"
#include "web/server/web_log.h"

namespace brelvox::web::api {
namespace {

using Level = std::vector<std::string>;

bool FilteroutFrom(JsonValue& value, const FilterPath& path, size_t index);

// Applies the rest of the path (from `index`) to every member that names
// the field `name`; on the last level removes them.
bool FilterMember(JsonValue& object, const std::string& name, const FilterPath& path, size_t index) {
  bool removed = false;
  const bool last = index + 1 == path.size();
  for (auto member = object.MemberBegin(); member != object.MemberEnd();) {
    if (!NamesFieldOrElement(std::string_view(member->name.GetString(), member->name.GetStringLength()), name)) {
      ++member;
      continue;
    }
    if (last) {
      // EraseMember returns the position after the erased member, so the iterator is not advanced
      // here. The scan goes on to the end because one name can match several members.
      member = object.EraseMember(member);
      removed = true;
    } else {
      removed |= FilteroutFrom(member->value, path, index + 1);
      ++member;
    }
  }
  return removed;
}

// Compares whole decoded names with the "!" of an entry stripped: {"!general"} on
// {"general":1,"audio":2} erases "audio" and gives true, while an object holding nothing but
// "general" gives false.
bool KeepOnly(JsonValue& object, const Level& level) {
  auto kept = [&level](std::string_view name) {
    for (const std::string& entry : level) {
      std::string_view keep = entry;
      if (!keep.empty() && keep.front() == '!') keep.remove_prefix(1);
      if (keep == name) return true;
    }
    return false;
  };
  bool removed = false;
  for (auto member = object.MemberBegin(); member != object.MemberEnd();) {
    if (kept(std::string_view(member->name.GetString(), member->name.GetStringLength()))) {
      ++member;
    } else {
      member = object.EraseMember(member);
      removed = true;
    }
  }
  return removed;
}

// Returns false without a change when the path is used up or the value is not an object. For
// example {{"get"},{""},{"preset"}} on {"get":{"preset":1,"x":2}} descends into "get", stays there
// for the empty name, then erases "preset" and leaves {"get":{"x":2}}.
bool FilteroutFrom(JsonValue& value, const FilterPath& path, size_t index) {
  if (index >= path.size() || !value.IsObject()) return false;
  static const Level kSameObject{""};
  const Level& level = path[index].empty() ? kSameObject : path[index];
  // The first name alone decides whether the level is a keep list; a "!" entry further back in an
  // ordinary level is skipped below.
  if (!level.front().empty() && level.front().front() == '!') return KeepOnly(value, level);
  bool removed = false;
  for (const std::string& name : level) {
    if (name.empty()) {
      removed |= FilteroutFrom(value, path, index + 1);
    } else if (name.front() != '!') {
      removed |= FilterMember(value, name, path, index);
    }
  }
  return removed;
}

const Level kGetChange{"get", "change"};
const Level kSet{"set"};
const Level kSettings{"settings"};
const Level kGeneralOnly{"!general"};

bool Filterout_SavePreset(const ModuleList& modules, JsonValue& value) {
  return Filterout(value, {modules, {"new", "save", "delete", "rename", "import"}});
}

// The filters for each right the caller lacks, in their fixed order; true
// when any removed something.
bool ApplyMissingRights(const ModuleList& modules, const auth::Access& access, JsonValue& value,
                        bool stop_at_first) {
  // With stop_at_first the value can be left partly filtered, so the caller must discard it;
  // Allowed_Send does so by refusing.
  bool removed = false;
  if (!access.ViewPreset) removed |= Filterout_ViewPreset(modules, value, access.LoadPreset);
  if (removed && stop_at_first) return true;
  if (!access.WritePreset) removed |= Filterout_WritePreset(modules, value, access.LoadPreset);
  if (removed && stop_at_first) return true;
  if (!access.LoadPreset) removed |= Filterout_LoadPreset(modules, value);
  if (removed && stop_at_first) return true;
  if (!access.SavePreset) removed |= Filterout_SavePreset(modules, value);
  return removed;
}

// An administrator's text goes out as it is unless a line end inside it
// would split it into two requests on the link.
bool HasInnerLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

bool Filterout(JsonValue& value, const FilterPath& path) { return FilteroutFrom(value, path, 0); }

bool Filterout_ViewPreset(const ModuleList& modules, JsonValue& value, bool load_preset) {
  // The results are joined with |=, which does not short-circuit, so a filter runs even after an
  // earlier one removed something.
  bool removed = false;
  if (load_preset) {
    removed |= Filterout(value, {kGetChange, modules, {"preset", "saved", "factory", "undoredo"}});
    // With the load right, "settings" shrinks to its "general" part:
    // {"settings":{"general":{},"audio":{}}} loses "audio". Without it, the other branch removes
    // "settings" whole.
    removed |= Filterout(value, {kGetChange, modules, kSettings, kGeneralOnly});
  } else {
    removed |= Filterout(value, {kGetChange, modules,
                                 {"preset", "saved", "factory", "undoredo", "settings", "factorylist", "presetinfo",
                                  "presetlist"}});
  }
  removed |= Filterout(value, {modules, {"export", "exportfactory"}});
  return removed;
}

bool Filterout_WritePreset(const ModuleList& modules, JsonValue& value, bool load_preset) {
  bool removed = false;
  if (load_preset) {
    removed |= Filterout(value, {kSet, modules,
                                 {"processorname", "preset", "saved", "factory", "undoredo", "factorylist",
                                  "presetinfo", "presetlist", "presetfilters"}});
    removed |= Filterout(value, {kSet, modules, kSettings, kGeneralOnly});
    // Of "general" the page's display choices stay; "operate" is the full
    // bypass of the station's audio.
    removed |= Filterout(value, {kSet, modules, kSettings, {"general"}, {"operate"}});
  } else {
    removed |= Filterout(value, {kSet, modules,
                                 {"processorname", "preset", "saved", "factory", "undoredo", "settings",
                                  "factorylist", "presetinfo", "presetlist", "presetfilters"}});
  }
  removed |= Filterout(value, {modules, {"undo", "redo"}});
  return removed;
}

bool Filterout_LoadPreset(const ModuleList& modules, JsonValue& value) {
  bool removed = Filterout(value, {modules, {"load", "factoryload"}});
  removed |= Filterout(value, {{"set", "get"}, modules, {"presetinfo"}});
  return removed;
}

bool IsInternalCommand(std::string_view text) {
  // Matches the raw text from its start, before any decoding, so a name with an escaped underscore
  // passes here and is left to the checks made after parsing.
  static const RE2 kInternal(R"(^\s*\{\s*"_)");
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), kInternal);
}

namespace {

// The server's own commands by their decoded name: an escaped "\u005f" is
// an underscore to the dispatcher too.
bool NamesInternalCommand(const JsonValue& command) {
  if (!command.IsObject() || command.ObjectEmpty()) return false;
  const JsonValue& name = command.MemberBegin()->name;
  return name.GetStringLength() > 0 && name.GetString()[0] == '_';
}

}  // namespace

bool Allowed_Send(const ModuleList& modules, const auth::Access& access, std::string& text) {
  if (IsInternalCommand(text)) return false;
  if (access.Inactive) return false;
  if (access.Admin && !HasInnerLineEnd(text)) {
    // Sent as it is, but judged as the dispatcher will read it.
    JsonValue read;
    // For an administrator a text that does not parse goes through unchanged; refusal at this
    // point needs a decoded first name that begins with an underscore.
    return !ParseJson(JsonCommandText(text), read) || !NamesInternalCommand(read);
  }
  JsonValue command;
  std::string error;
  if (!ParseJson(text, command, &error)) {
    // The command may carry credentials: only its length goes to the log.
    WebLog(kError, "Allowed_Send failed filter decode (%d bytes): %v", text.size(), error);
    return false;
  }
  // An administrator gets here with a line end inside the text: no filter applies, but the text is
  // still decoded and rewritten.
  if (!access.Admin && ApplyMissingRights(modules, access, command, true)) return false;
  std::optional<std::string> encoded = WriteJson(command);
  if (!encoded) {
    WebLog(kError, "Allowed_Send failed filter and reencode (%d bytes): %v", text.size(),
           "a number that JSON cannot hold");
    return false;
  }
  // Tested again on the rewritten text, since a name that was escaped in the input can now show
  // its underscore.
  if (IsInternalCommand(*encoded)) return false;
  // The caller's string changes here and nowhere earlier, so a refused command leaves it as it
  // was.
  text = std::move(*encoded);
  return true;
}

bool Allowed_Rec(const ModuleList& modules, const auth::Access& access, JsonValue& answer) {
  if (access.Inactive) return false;
  if (access.Admin) return true;
  ApplyMissingRights(modules, access, answer, false);
  return true;
}

}  // namespace brelvox::web::api
