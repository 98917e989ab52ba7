// The text-to-text option map behind the parameter functions of the C interface.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brelvox {

// Reads a boolean word: "1", "on", "true", "yes", "y" are true and "0", "off",
// "false", "no", "n" false, in any letter case; anything else has no value.
std::optional<bool> ParseBoolWord(std::string_view text);

class CParameters {
 public:
  CParameters() = default;
  CParameters(const CParameters& other);
  CParameters& operator=(const CParameters&) = delete;
  virtual ~CParameters() = default;

  // Inserts or replaces the entry. The value is the environment variable's
  // text when it is set and not empty, else the default.
  void SetDefault(const std::string& key, const char* environmentName, const std::string& defaultValue);
  void Set(const std::string& key, const std::string& value);

  std::optional<std::string> Find(const std::string& key) const;
  std::string GetString(const std::string& key, const std::string& fallback) const;
  // Absent: no value. Empty: true. A whole number (C rules: sign, 0x, leading
  // 0 octal): true when above 0. Otherwise a boolean word; an unknown text
  // logs a warning and has no value, so the caller's default applies.
  std::optional<bool> GetBool(const std::string& key) const;

  // A sorted copy of every entry.
  std::map<std::string, std::string> Entries() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::string, std::string> map_;
};

}  // namespace brelvox
