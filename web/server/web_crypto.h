// Small wrappers over OpenSSL's EVP interface for the web server's signing,
// nonces and Digest checks.
#pragma once

#include <string>
#include <string_view>

namespace brelvox::web {

// HMAC-SHA256 of `data` under `key` (32 raw bytes).
std::string HmacSha256(std::string_view key, std::string_view data);
// Lowercase hexadecimal of raw bytes.
std::string Hex(std::string_view bytes);
// The lowercase hexadecimal MD5 of `data`.
std::string Md5Hex(std::string_view data);
// `size` bytes of the cryptographic random source; throws when it fails.
std::string RandomBytes(size_t size);
// Equal length, then a comparison whose time does not depend on the content.
bool SecureEqual(std::string_view a, std::string_view b);

}  // namespace brelvox::web
