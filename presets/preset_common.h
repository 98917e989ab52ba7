// Small helpers shared by the preset operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_result.h"
#include "params/param_json.h"
#include "params/preset_data.h"
#include "presets/factory_presets.h"
#include "presets/preset_host.h"

namespace brelvox {

// A failed result with that message.
inline CJsonResult FailedWith(std::string_view message) {
  CJsonResult result = CJsonResult::Failed();
  result.message << message;
  return result;
}

// False for the sentinel that look-ups answer when they find nothing.
inline bool IsKnownFactory(const FactoryPreset& factory) { return &factory != &kInvalidFactoryPreset; }

// The reference of a stored difference: the factory preset's values with the
// plugins' factory data.
inline PresetData FactoryReference(IPresetHost& host, const FactoryPreset& factory) {
  PresetData reference;
  reference.tree = factory.params;
  host.CollectPluginsJson(reference.plugins, "factory");
  return reference;
}

// The stored form of values against reference (options 22): the parameters
// that differ, then "plugins" with the plugin sections that differ; null when
// nothing differs.
inline CJsonResult StoredDifference(JsonValue& out, const PresetData& values, PresetData reference) {
  constexpr BindFlags kStoredForm = BindPresetTagsOnly | BindStorageMembers | BindFileForm;
  CJsonResult result = DiffJsonParamTree(out, values.tree, reference.tree, kStoredForm);
  if (!result.ok) return result;
  if (out.IsNull()) out.SetObject();
  result.Merge(DiffJsonPlugins(out, kStoredForm, "plugins", values.plugins, reference.plugins));
  if (result.ok && out.ObjectEmpty()) out.SetNull();
  return result;
}

// The first member of that name, or null when value is no object or has none.
inline const JsonValue* FindJsonMember(const JsonValue& value, const char* name) {
  if (!value.IsObject()) return nullptr;
  const auto member = value.FindMember(name);
  return member == value.MemberEnd() ? nullptr : &member->value;
}

// Names joined by ":": each runs to the next ":" or the end; two ":" in a row
// give an empty name between them, a ":" at the very end adds none, and the
// empty text gives none.
inline std::vector<std::string> SplitPresetNames(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    const size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
      names.emplace_back(text.substr(start));
      break;
    }
    names.emplace_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return names;
}

}  // namespace brelvox
