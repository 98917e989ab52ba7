// Option keys that name a credential: their values are never logged, shown on
// a command line or handed to a plugin that was not granted them.
#pragma once

#include <array>
#include <string_view>

namespace brelvox {

// Words that mark a key as a credential, matched anywhere in the key in any
// letter case.
inline constexpr std::array<std::string_view, 4> kCredentialWords = {"SECRET", "PASSWORD", "PASSWD", "TOKEN"};

bool IsCredentialKey(std::string_view key);

}  // namespace brelvox
