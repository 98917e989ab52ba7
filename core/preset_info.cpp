#include "core/preset_info.h"

#include "core/date.h"

namespace brelvox {

PresetInfo DefaultPresetInfo() {
  PresetInfo info;
  info.factory_name = "invalid";
  return info;
}

bool PresetInfo::operator==(const PresetInfo& other) const {
  return name == other.name && factory_name == other.factory_name && DatesEqual(create, other.create) &&
         DatesEqual(modify, other.modify) && library == other.library && tags == other.tags;
}

void FindCurrentPresetEntry(const PresetInfo& current, const std::vector<PresetInfo>& list, int32_t& index) {
  if (index >= 0 && static_cast<size_t>(index) < list.size() && list[index].name == current.name) return;
  index = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == current.name) {
      index = static_cast<int32_t>(i);
      return;
    }
  }
}

const PresetInfo* SelectedPresetEntry(const std::vector<PresetInfo>& list, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? &list[index] : nullptr;
}

}  // namespace brelvox
