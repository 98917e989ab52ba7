// The factory presets: 58 constant presets that user presets derive from.
// The table is built once when the library loads and never changes; every
// instance and thread reads it without locks.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/preset_info.h"
#include "params/param_tree.h"

namespace brelvox {

struct FactoryPreset {
  FactoryPresetInfo info;
  ParamTree params;
};

inline constexpr size_t kFactoryPresetCount = 58;

// The table in order; a preset's index is its position.
extern const std::array<FactoryPreset, kFactoryPresetCount>& kFactoryPresets;
// Named "(invalid)", empty description lists, default parameters: the answer
// of every look-up that finds nothing.
extern const FactoryPreset& kInvalidFactoryPreset;
// The initial state file path of a storage.
extern const std::filesystem::path kDefaultStateFileName;
// Index of the default factory preset; set by ResolveDefaultFactoryPreset.
extern std::atomic<int32_t> DefaultFactoryPresetIndex;

// The first record whose name has the same bytes as name, else the sentinel.
const FactoryPreset& FindFactoryPreset(std::string_view name);
// The record at index, or the sentinel beyond the table.
const FactoryPreset& FactoryPresetAt(size_t index);
// Sets DefaultFactoryPresetIndex to the first record named
// "Kalmeric - Natural" (kept when none is) and returns the default record.
const FactoryPreset& ResolveDefaultFactoryPreset();
// The record at DefaultFactoryPresetIndex, or the sentinel beyond the table.
const FactoryPreset& DefaultFactoryPreset();

// The descriptions of all records, in table order.
std::vector<FactoryPresetInfo> CopyGlobalRecordTable();
// The descriptions with a display name, in table order: the state document's
// factory list.
std::vector<FactoryPresetInfo> StateFactoryList();

}  // namespace brelvox
