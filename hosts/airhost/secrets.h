// Option values that must not be shown: keys naming a secret or a password.
#pragma once

#include <string>
#include <string_view>

namespace airhost {

// True when the key contains SECRET or PASSWORD in any case.
bool IsSecretKey(std::string_view key);
// "****" for a secret key, else the value itself.
std::string LoggedParameterValue(std::string_view key, std::string_view value);

}  // namespace airhost
