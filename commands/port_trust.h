// What a JSON port client without the port secret may not reach: the web
// accounts and the settings that name a file, a directory, a URL, a share,
// a script or a credential.
#pragma once

#include <string_view>

#include "core/json.h"

namespace brelvox {

inline constexpr std::string_view kNeedsPortSecret = "needs the JSON port secret";

// Whether the request (command and its argument) touches any of them.
bool NeedsPortSecret(std::string_view command, const JsonValue& argument);

}  // namespace brelvox
