// The parameter tree and the preset as JSON members.
#include "params/json_member.h"
#include "params/param_fields.h"
#include "params/param_json.h"

namespace brelvox {

CJsonResult WriteJsonParamTree(JsonValue& target, const ParamTree& tree, BindFlags flags) {
  return WriteJsonRecord(target, tree, flags);
}

CJsonResult ReadJsonParamTree(const JsonValue& value, PresetData& preset, BindFlags flags) {
  CJsonResult result = ReadJsonRecord(value, preset.tree, flags);
  if (result.ok && Has(flags, BindFileForm) && value.IsObject()) {
    result.Merge(RawKind{}.Read(value, flags, "plugins", preset.plugins));
  }
  return result;
}

CJsonResult ReadJsonParamTree(const JsonValue& object, BindFlags flags, const char* key, PresetData& preset) {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact,
                        [&](const JsonValue& value, ptrdiff_t) { return ReadJsonParamTree(value, preset, flags); });
}

CJsonResult DiffJsonParamTree(JsonValue& target, const ParamTree& current, ParamTree& previous, BindFlags flags) {
  return DiffJsonRecord(target, current, previous, flags);
}

void MakeAllDifferentParamTree(const ParamTree& source, ParamTree& destination) {
  MakeAllDifferentRecord(source, destination);
}

namespace {

// The value step of the preset member: the tree, then, in the file form
// when withPlugins, the plugins member; the plugins step runs only after the
// tree succeeded. An object left without members becomes null.
template <class Tree, class Plugins>
CJsonResult PresetStep(JsonValue& prepared, BindFlags flags, bool withPlugins, Tree&& tree, Plugins&& plugins) {
  if (!OpenContainer(prepared, flags)) return NotAnObjectContainer(prepared);
  CJsonResult result = tree(prepared, flags);
  if (!result.ok || !withPlugins || !Has(flags, BindFileForm)) return result;
  if (prepared.IsNull()) prepared.SetObject();
  result.Merge(plugins(prepared, flags));
  if (result.ok && prepared.ObjectEmpty()) prepared.SetNull();
  return result;
}

CJsonResult WritePreset(JsonValue& object, BindFlags flags, const char* key, const PresetData& preset,
                        bool withPlugins) {
  return WriteJsonMember(object, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags f, ptrdiff_t) {
    return PresetStep(
        prepared, f, withPlugins, [&](JsonValue& v, BindFlags g) { return WriteJsonParamTree(v, preset.tree, g); },
        [&](JsonValue& v, BindFlags g) { return WriteJsonPlugins(v, g, "plugins", preset.plugins); });
  });
}

}  // namespace

CJsonResult WriteJsonPreset(JsonValue& object, BindFlags flags, const char* key, const PresetData& preset) {
  return WritePreset(object, flags, key, preset, true);
}

CJsonResult WriteJsonPresetStored(JsonValue& object, BindFlags flags, const char* key, const PresetData& preset) {
  return WritePreset(object, flags, key, preset, false);
}

CJsonResult DiffJsonPreset(JsonValue& object, BindFlags flags, const char* key, const PresetData& current,
                           PresetData& previous) {
  return DiffJsonMember(object, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags f) {
    return PresetStep(
        prepared, f, true,
        [&](JsonValue& v, BindFlags g) { return DiffJsonParamTree(v, current.tree, previous.tree, g); },
        [&](JsonValue& v, BindFlags g) { return DiffJsonPlugins(v, g, "plugins", current.plugins, previous.plugins); });
  });
}

CJsonResult WriteJsonPlugins(JsonValue& object, BindFlags flags, const char* key, const JsonValue& value) {
  return RawKind{}.Write(object, flags, key, value);
}

CJsonResult DiffJsonPlugins(JsonValue& object, BindFlags flags, const char* key, const JsonValue& current,
                            JsonValue& previous) {
  return RawKind{}.Diff(object, flags, key, current, previous);
}

bool ParamBlockEquals(const PresetData& a, const PresetData& b) {
  return a.tree == b.tree && JsonValuesEqual(a.plugins, b.plugins);
}

}  // namespace brelvox
