// One preset: the parameter tree and the plugins' own settings for it.
#pragma once

#include "core/json.h"
#include "params/param_tree.h"

namespace brelvox {

// The preset owns its plugins value: copies are deep.
struct PresetData {
  PresetData() = default;
  PresetData(const PresetData& other) : tree(other.tree), plugins(other.plugins, JsonAlloc()) {}
  PresetData& operator=(const PresetData& other) {
    if (this != &other) {
      tree = other.tree;
      plugins.CopyFrom(other.plugins, JsonAlloc());
    }
    return *this;
  }
  PresetData(PresetData&&) noexcept = default;
  PresetData& operator=(PresetData&&) noexcept = default;

  ParamTree tree;
  JsonValue plugins;  // null when the preset carries no plugin settings
};

// The one equality of preset content: every field of the two trees equal in
// declaration order (doubles by IEEE equality: a NaN equals nothing, +0
// equals -0), then the two plugins values by JSON value equality.
bool ParamBlockEquals(const PresetData& a, const PresetData& b);

}  // namespace brelvox
