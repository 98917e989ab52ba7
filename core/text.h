// UTF-8 helpers.
#pragma once

#include <string>
#include <string_view>

namespace brelvox {

// Length in bytes of the well-formed UTF-8 sequence at the start of text, or 0
// when it is ill-formed (overlong, surrogate, above U+10FFFF, cut short).
size_t WellFormedUtf8Prefix(std::string_view text);

bool IsWellFormedUtf8(std::string_view text);

// The text with every maximal ill-formed subsequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

}  // namespace brelvox
