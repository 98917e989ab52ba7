#include "services/json_secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
      problem = opened.notRegular || opened.error != ENOENT ? opened.ErrorText() : std::string();
      return std::nullopt;
  }
  text.resize(std::min(text.size(), text.find_first_of("\r\n")));
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// The secret's line into a new file of that name; false with the error.
bool WriteSecretLine(const std::string& name, const std::string& secret, int& error) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const std::string text = secret + "\n";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += static_cast<size_t>(put);
  }
  const bool ok = written == text.size() && fsync(fd) == 0;
  error = ok ? 0 : (errno ? errno : EIO);
  close(fd);
  return ok;
}

// Written whole under a name of this writer, then linked in place: a reader
// never meets the file before its line is complete, and a file that another
// writer put there meanwhile is kept (EEXIST). A file system without hard
// links gets the file written in place.
bool WriteNewSecretFile(const std::filesystem::path& file, const std::string& secret, int& error) {
  static std::atomic<unsigned> writes{0};
  const std::string temporary =
      file.string() + ".new." + std::to_string(getpid()) + "." + std::to_string(writes.fetch_add(1));
  unlink(temporary.c_str());  // left by a process of the same id
  if (!WriteSecretLine(temporary, secret, error)) {
    unlink(temporary.c_str());
    return false;
  }
  const int linked = link(temporary.c_str(), file.c_str()) == 0 ? 0 : errno;
  unlink(temporary.c_str());
  if (linked == 0) return true;
  if (linked != EPERM && linked != EOPNOTSUPP && linked != ENOSYS) {
    error = linked;
    return false;
  }
  if (WriteSecretLine(file.string(), secret, error)) return true;
  if (error != EEXIST) unlink(file.c_str());
  return false;
}

}  // namespace

std::string NewJsonPortSecret() {
  unsigned char bytes[kSecretBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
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
    if (WriteNewSecretFile(file, secret, error)) {
      BVX_LOG(kInfo) << "Generated the JSON port secret, written to " << file.string();
      return secret;
    }
    problem = ErrorText(error);
    if (error != EEXIST) break;
  }
  BVX_LOG(kError) << "JSON port secret file " << file.string() << " can not be used (" << problem << ")";
  return std::string();
}

bool SecretsMatch(std::string_view presented, std::string_view secret) {
  if (secret.empty() || presented.size() != secret.size()) return false;
  return CRYPTO_memcmp(presented.data(), secret.data(), secret.size()) == 0;
}

std::optional<std::string> LinkSecretOf(std::string_view line) {
  JsonValue document;
  if (!ParseJson(line, document) || !document.IsObject() || document.ObjectEmpty()) return std::nullopt;
  const auto& first = *document.MemberBegin();
  if (std::string_view(first.name.GetString(), first.name.GetStringLength()) != "_link") return std::nullopt;
  if (!first.value.IsObject()) return std::string();
  auto secret = first.value.FindMember("secret");
  if (secret == first.value.MemberEnd() || !secret->value.IsString()) return std::string();
  return std::string(secret->value.GetString(), secret->value.GetStringLength());
}

}  // namespace brelvox::services
