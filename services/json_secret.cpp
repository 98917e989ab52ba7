/*
 * Keeps a secret in a file of a directory and checks what a client presents against it.
 * JsonPortSecretOfDirectory reads first and generates a secret only when there is no file, so one
 * already kept is not replaced. An empty string stands for "no usable secret", and SecretsMatch
 * refuses it. LinkSecretOf takes the presented text out of a request line, ready for SecretsMatch.
 */
#include "services/json_secret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/json.h"
#include "core/log.h"
#include "core/regular_file.h"

namespace brelvox::services {
namespace {

constexpr size_t kSecretBytes = 32;
constexpr size_t kLongestSecretFile = 4096;

std::string ErrorText(int code) { return std::strerror(code); }

// The file's first line without surrounding white space. None when it can
// not be used, with the reason in problem (left empty when there is no file).
std::optional<std::string> ReadSecretFile(const std::filesystem::path& file, std::string& problem) {
  std::string text;
  OpenedFile opened;
  switch (ReadRegularFile(file.c_str(), FileLinks::kRefuse, kLongestSecretFile, text, opened)) {
    case ReadFileOutcome::kRead:
      break;
    case ReadFileOutcome::kTooLarge:
      problem = "larger than " + std::to_string(kLongestSecretFile) + " bytes";
      return std::nullopt;
    case ReadFileOutcome::kFailed:
      // An empty problem tells the caller to create the file; with any other text it gives up.
      problem = opened.notRegular || opened.error != ENOENT ? opened.ErrorText() : std::string();
      return std::nullopt;
  }
  // Without a line end find_first_of gives npos, and min keeps the whole text. "  ab \r\n" is cut
  // to "  ab ", then begin is 2, the last kept index 3, and substr(2, 2) gives "ab".
  text.resize(std::min(text.size(), text.find_first_of("\r\n")));
  const size_t begin = text.find_first_not_of(" \t");
  // A blank first line is an empty string, not none, so the caller reports it instead of
  // generating a new secret.
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

}  // namespace

std::string NewJsonPortSecret() {
  unsigned char bytes[kSecretBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    // High half first: the byte 0xAF becomes "af".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  // A plain memset of an array that is not read again could be optimised away.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return text;
}

std::string JsonPortSecretOfDirectory(const std::filesystem::path& directory) {
  const std::filesystem::path file = directory / kJsonPortSecretFileName;
  std::string problem;
  // Twice: a writer that made the file meanwhile leaves it to be read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (std::optional<std::string> kept = ReadSecretFile(file, problem)) {
      if (kept->empty()) {
        BVX_LOG(kError) << "JSON port secret file " << file.string() << " is empty";
        return std::string();
      }
      return *kept;
    }
    if (!problem.empty()) break;
    const std::string secret = NewJsonPortSecret();
    int error = 0;
    if (CreateWholeFile(file, secret + "\n", error)) {
      BVX_LOG(kInfo) << "Generated the JSON port secret, written to " << file.string();
      return secret;
    }
    problem = ErrorText(error);
    // Only EEXIST goes round again, to read the file the other writer made.
    if (error != EEXIST) break;
  }
  BVX_LOG(kError) << "JSON port secret file " << file.string() << " can not be used (" << problem << ")";
  return std::string();
}

bool SecretsMatch(std::string_view presented, std::string_view secret) {
  // The sizes must agree first, because CRYPTO_memcmp reads secret.size() bytes from both texts.
  if (secret.empty() || presented.size() != secret.size()) return false;
  return CRYPTO_memcmp(presented.data(), secret.data(), secret.size()) == 0;
}

std::optional<std::string> LinkSecretOf(std::string_view line) {
  JsonValue document;
  if (!ParseJson(line, document) || !document.IsObject() || document.ObjectEmpty()) return std::nullopt;
  const auto& first = *document.MemberBegin();
  // Only the first member counts: {"a":1,"_link":{}} gives none and is handled as an ordinary
  // request.
  if (std::string_view(first.name.GetString(), first.name.GetStringLength()) != "_link") return std::nullopt;
  // {"_link":5} still counts as presenting a secret, an empty one, which SecretsMatch rejects.
  if (!first.value.IsObject()) return std::string();
  auto secret = first.value.FindMember("secret");
  if (secret == first.value.MemberEnd() || !secret->value.IsString()) return std::string();
  return std::string(secret->value.GetString(), secret->value.GetStringLength());
}

}  // namespace brelvox::services
