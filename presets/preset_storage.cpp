// Construction, file names and on-air times of CPreset.
#include <ctime>

#include "core/date.h"
#include "core/log.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/provider_memory.h"

namespace brelvox {

namespace {

constexpr std::string_view kAccountsFileName = "auth.json";

// The value as a file name with the extension: the extension appended unless
// the value has exactly it, any directory or root part dropped with the WARN.
std::filesystem::path StoredFileName(std::string_view value, std::string_view extension, const char* warning) {
  std::filesystem::path path{std::string(value)};
  // The match is exact and case-sensitive: with ".json", "state" becomes "state.json" and
  // "state.JSON" becomes "state.JSON.json".
  if (path.extension() != extension) path = std::string(value) + std::string(extension);
  if (path.has_parent_path() || path.has_root_path()) {
    BVX_LOG(kWarn) << warning;
    path = path.filename();
  }
  return path;
}

}  // namespace

// The fields are UTC in the struct's own units (months from 0, years from 1900); mktime would
// misread them as local time.
std::tm CurrentUtcTime() {
  const std::time_t now = std::time(nullptr);
  std::tm result{};
  gmtime_r(&now, &result);
  result.tm_isdst = 0;
  return result;
}

// Starts on a memory provider, so provider_ is never null after construction.
CPreset::CPreset(IPresetHost& host, const CParameters& options)
    : host_(host),
      provider_(std::make_shared<CPreset_Provider_Memory>()),
      stateFileName_(kDefaultStateFileName),
      debugPresetLoad_(options.GetBool("DEBUG_PRESETLOAD").value_or(false)) {}

void CPreset::ResolveStateFilePath(std::string_view value) {
  std::filesystem::path path = StoredFileName(value, ".json", "The state storage path has a path in it, ignored");
  // Compared after normalising, so "auth" and "x/auth.json" are caught too. State saved under this
  // name would replace the accounts.
  if (path == kAccountsFileName) {
    BVX_LOG(kError) << "The state storage path is the accounts file " << kAccountsFileName
                    << ", reverting to default";
    return;
  }
  stateFileName_ = std::move(path);
  BVX_LOG(kVerb4) << "Using " << stateFileName_.string() << " to store preset state";
}

// The forced extension keeps this name apart from the accounts file and from a ".json" state file.
void CPreset::ResolveOnAirFilePath(std::string_view value) {
  onAirFileName_ = StoredFileName(value, ".onair", "The onair storage path has a path in it, ignored");
  BVX_LOG(kVerb4) << "Using " << onAirFileName_.string() << " to store preset onair";
}

// Judges the names as they stand, so it has to run after they are resolved and the provider is
// chosen. The error_code overload makes a missing file count as no directory instead of throwing.
void CPreset::CheckFileNamesInStorage() {
  const std::filesystem::path directory = provider_->Directory();
  if (directory.empty()) return;
  std::error_code error;
  if (std::filesystem::is_directory(directory / stateFileName_, error)) {
    BVX_LOG(kError) << "The state storage path is a directory, reverting to default";
    stateFileName_ = kDefaultStateFileName;
  }
  // An empty name must be skipped: joined to the directory, it would denote the directory itself
  // and always match.
  if (!onAirFileName_.empty() && std::filesystem::is_directory(directory / onAirFileName_, error)) {
    BVX_LOG(kError) << "The onair storage path is a directory, reverting to default";
    onAirFileName_.clear();
  }
}

// Copies the current preset's on-air time to the map and the preset list, both looked up by name.
// An unset date erases the map entry rather than storing a blank one.
void CPreset::RecordOnAirTime() {
  CProcessorState& state = State();
  if (DateIsUnset(state.presetinfo.onair))
    onAirTimes_.erase(state.presetinfo.name);
  else
    onAirTimes_[state.presetinfo.name] = state.presetinfo.onair;
  // Only the first entry of that name is updated; if none matches, the map alone changes.
  for (PresetInfo& entry : state.presetlist) {
    if (entry.name == state.presetinfo.name) {
      entry.onair = state.presetinfo.onair;
      break;
    }
  }
}

}  // namespace brelvox
