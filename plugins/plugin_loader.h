// The plugin load list of an instance: one entry per plugin to load, and the
// reading of the option TEVORA_PLUGINS into entries.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace brelvox {

struct PluginEntry {
  // An empty library takes the name.
  PluginEntry(const std::string& name, const std::string& library);
  // As above, with one option given as "key=value" (split at the first "=");
  // text without "=" ends the process with status 1 after writing
  // " option <text> needs key=value format" to standard error.
  PluginEntry(const std::string& name, const std::string& library, const std::string& option);

  std::string name;
  std::string library;
  std::unordered_map<std::string, std::string> options;
  std::unordered_map<std::string, std::string> extra_options;
  int32_t flags = 0;                // bit 0: kept out of the audio taps
  uint8_t insert_pos_override = 0;  // non-zero: replaces the plugin's taps
};

// The marker option of a plugin that may be missing without a log line.
inline constexpr const char* kSilentIfMissing = "_VQ_SILENT_IF_MISSING_";

// The entries of a TEVORA_PLUGINS text: pieces split at "|" (empty ones
// skipped), "name=library" or "library" (named plug1, plug2, ...). A piece
// whose name or library is empty, "." or holds "/" or ".." is refused with
// ERROR "TEVORA_PLUGINS entry '<piece>' refused: ..."; a library with the
// extension ".so" or ".dll" logs the short-name ERROR and is kept.
std::vector<PluginEntry> ParsePluginList(const std::string& text);

// Whether TEVORA_PLUGINS_SECRETS ("plugin=KEY|plugin=KEY") hands key to the
// plugin named name.
bool CredentialGranted(const std::string& secrets, const std::string& name, const std::string& key);

}  // namespace brelvox
