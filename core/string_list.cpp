#include "core/string_list.h"

namespace brelvox {

CStringList::CStringList(const std::map<std::string, std::string>& map) {
  strings.reserve(2 * map.size());
  for (const auto& [name, value] : map) {
    strings.push_back(name);
    strings.push_back(value);
  }
  // Taken only now: growing strings can no longer move the texts.
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) pointers.push_back(text.c_str());
  pointers.push_back(nullptr);
}

}  // namespace brelvox
