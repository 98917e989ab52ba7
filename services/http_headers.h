// Header maps of the HTTP client: names compare byte by byte after
// lower-casing each byte; entries of one name keep their insertion order.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brelvox::services {

struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

using HttpHeaders = std::multimap<std::string, std::string, HeaderNameLess>;

// The texts name, value, name, value, ... in map order, and their character
// pointers ended by a null pointer; both live as long as the result.
struct FlatHttpHeaders {
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
};
FlatHttpHeaders FlattenHttpHeaders(const HttpHeaders& headers);

}  // namespace brelvox::services
