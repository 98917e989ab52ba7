// The short answers of the JSON command protocol, joined from fixed JSON
// text and quoted texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_result.h"

namespace brelvox {

// The text as a JSON string literal, quotes included: the escapes JSON
// requires and no others (control bytes without a short form as \u00XX in
// capitals); every other byte unchanged. The text ends at its first zero byte.
std::string QuoteJsonString(std::string_view text);

inline constexpr std::string_view kBadRequestAnswer =
    R"({"ERROR":{"command":"_unknown_","message":"Bad JSON string"}})";

// {"OK":{"command":Q(command)}}, with "warnings":[Q(w),...] when there are any.
std::string SuccessAnswer(std::string_view command, const std::vector<std::string>& warnings = {});
// {"ERROR":{"command":Q(command),"message":Q(message)}}
std::string FailureAnswer(std::string_view command, std::string_view message);
// The success answer with one warning per detail of result, or the failure
// answer with its text.
std::string ResultAnswer(std::string_view command, const CJsonResult& result);

}  // namespace brelvox
