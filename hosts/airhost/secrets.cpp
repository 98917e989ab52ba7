#include "hosts/airhost/secrets.h"

#include <algorithm>
#include <cctype>

namespace airhost {

bool IsSecretKey(std::string_view key) {
  std::string upper(key);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find("SECRET") != std::string::npos || upper.find("PASSWORD") != std::string::npos;
}

std::string LoggedParameterValue(std::string_view key, std::string_view value) {
  return IsSecretKey(key) ? std::string("****") : std::string(value);
}

}  // namespace airhost
