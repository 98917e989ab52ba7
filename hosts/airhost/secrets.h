// Option values that must not be shown: keys naming a credential
// (brelvox::IsCredentialKey).
#pragma once

#include <string>
#include <string_view>

namespace airhost {

// "****" for a credential key, else the value itself.
std::string LoggedParameterValue(std::string_view key, std::string_view value);

}  // namespace airhost
