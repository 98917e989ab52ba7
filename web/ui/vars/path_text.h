// Small text helpers of the var path language.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvox::vars {

// Splits at every separator; an empty text gives one empty piece.
std::vector<std::string> SplitText(std::string_view text, char separator);
std::string JoinText(const std::vector<std::string>& pieces, std::string_view separator);
// A decimal integer with an optional sign that fits in 32 bits.
std::optional<int32_t> DecimalInteger(std::string_view text);
// The text without leading and trailing blanks, tabs, line feeds and carriage returns.
std::string TrimText(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
// Every occurrence of from replaced by to.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace brelvox::vars
