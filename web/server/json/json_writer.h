// The one writer of the JSON texts the web server produces: members in
// ascending byte order (the first of duplicate names wins), numbers as the
// shortest double text that reads back the same, "<", ">", "&", U+2028 and
// U+2029 escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace brelvox::web {

// None when the value holds NaN or an infinity.
std::optional<std::string> WriteJson(const JsonValue& value);

// Appends one number; false for NaN or an infinity.
bool AppendJsonNumber(std::string& out, double number);
// Appends a string in quotes; invalid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace brelvox::web
