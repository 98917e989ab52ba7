// Base64 of RFC 4648: the standard alphabet with padding and the URL-safe one
// without. Decoding is strict: only the canonical text of some bytes is taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvox::web {

std::string Base64Encode(std::string_view bytes);
std::string Base64UrlEncode(std::string_view bytes);

// None for anything that is not the canonical encoding of some bytes.
std::optional<std::string> Base64Decode(std::string_view text);
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace brelvox::web
