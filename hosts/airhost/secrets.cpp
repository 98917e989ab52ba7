#include "hosts/airhost/secrets.h"

#include "core/credentials.h"

namespace airhost {

std::string LoggedParameterValue(std::string_view key, std::string_view value) {
  return brelvox::IsCredentialKey(key) ? std::string("****") : std::string(value);
}

}  // namespace airhost
