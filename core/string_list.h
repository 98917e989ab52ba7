// A name/value map as owned strings and a null-terminated array of C string
// pointers into them, for calls through a C interface.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace brelvox {

class CStringList {
 public:
  // For every entry in the map's order, first the name, then the value.
  explicit CStringList(const std::map<std::string, std::string>& map);
  CStringList(const CStringList&) = delete;
  CStringList& operator=(const CStringList&) = delete;

  // name, value, name, value, ..., null; valid while the list lives.
  const char* const* data() const { return pointers.data(); }

  std::vector<std::string> strings;
  std::vector<const char*> pointers;
};

}  // namespace brelvox
