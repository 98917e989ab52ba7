#include "core/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/ascii.h"
#include "core/credentials.h"
#include "core/log.h"

namespace brelvox {

namespace {

// A whole number in the manner of strtol with base 0, consuming every character.
std::optional<long> WholeNumber(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return value;
}

}  // namespace

std::optional<bool> ParseBoolWord(std::string_view text) {
  std::string word = AsciiLower(text);
  if (word == "1" || word == "on" || word == "true" || word == "yes" || word == "y") return true;
  if (word == "0" || word == "off" || word == "false" || word == "no" || word == "n") return false;
  return std::nullopt;
}

CParameters::CParameters(const CParameters& other) {
  std::lock_guard<std::mutex> guard(other.lock_);
  map_ = other.map_;
}

void CParameters::SetDefault(const std::string& key, const char* environmentName, const std::string& defaultValue) {
  std::string value = defaultValue;
  if (const char* environment = environmentName ? std::getenv(environmentName) : nullptr; environment && *environment)
    value = environment;
  Set(key, value);
}

void CParameters::Set(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  map_.insert_or_assign(key, value);
}

std::optional<std::string> CParameters::Find(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = map_.find(key);
  if (found == map_.end()) return std::nullopt;
  return found->second;
}

std::string CParameters::GetString(const std::string& key, const std::string& fallback) const {
  return Find(key).value_or(fallback);
}

std::optional<bool> CParameters::GetBool(const std::string& key) const {
  std::optional<std::string> value = Find(key);
  if (!value) return std::nullopt;
  if (value->empty()) return true;
  if (value->size() != 1 || ((*value)[0] != '0' && (*value)[0] != '1')) {
    if (std::optional<long> number = WholeNumber(*value)) return *number > 0;
  }
  if (std::optional<bool> word = ParseBoolWord(*value)) return word;
  BVX_LOG(kWarn) << "Option " << key << ": '" << (IsCredentialKey(key) ? "****" : *value)
                 << "' is not a boolean, ignored";
  return std::nullopt;
}

std::map<std::string, std::string> CParameters::Entries() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {map_.begin(), map_.end()};
}

}  // namespace brelvox
