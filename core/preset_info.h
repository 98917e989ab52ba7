// Descriptions of presets: the description of a stored preset (extended by
// the state document) and of a built-in factory preset.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace brelvox {

struct PresetInfo {
  std::string name;
  std::string factory_name;
  std::tm create{};  // creation time
  std::tm modify{};  // time of the last change
  std::tm onair{};
  std::vector<std::string> library;
  std::vector<std::string> tags;

  // Same name, factory name, library and tags (in order), and creation and
  // change times equal by DatesEqual (core/date.h). onair is not compared.
  bool operator==(const PresetInfo& other) const;
};

// The default description: factory name "invalid", everything else empty
// or unset.
PresetInfo DefaultPresetInfo();

// The position in list of the entry named as current. A valid index that
// still names such an entry is kept; otherwise the first entry of that name,
// or -1 for none.
void FindCurrentPresetEntry(const PresetInfo& current, const std::vector<PresetInfo>& list, int32_t& index);
// The entry at index, or null when index is outside the list.
const PresetInfo* SelectedPresetEntry(const std::vector<PresetInfo>& list, int32_t index);

struct FactoryPresetInfo {
  std::string name;
  std::string displayname;
  std::vector<std::string> library;
  std::vector<std::string> tags;
};

}  // namespace brelvox
