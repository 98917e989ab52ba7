// The JSON port secret: what a connection presents to reach more than the
// processing values, kept in a file only the owner may read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brelvox::services {

inline constexpr const char* kJsonPortSecretFileName = "json-port.secret";

// 32 random bytes as 64 lower-case hex digits.
std::string NewJsonPortSecret();

// The secret kept in directory: the file's first line when the file exists,
// otherwise a new secret written to a new file (mode 0600). Empty, with an
// ERROR, when the file can not be read or written, is not a regular file (a
// link, a FIFO, a directory) or is larger than 4096 bytes. The secret is never
// logged.
std::string JsonPortSecretOfDirectory(const std::filesystem::path& directory);

// Compares in a time that does not depend on where the texts differ.
bool SecretsMatch(std::string_view presented, std::string_view secret);

// For a line {"_link":{"secret":<text>}}: the text ("" when the member is
// missing or not a string). None for every other line.
std::optional<std::string> LinkSecretOf(std::string_view line);

}  // namespace brelvox::services
