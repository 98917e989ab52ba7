// Following the state and on-air files when they change in the storage, and
// telling the instance's own writes apart from changes made by others.
#include <iterator>
#include <sstream>

#include "core/log.h"
#include "params/settings_json.h"
#include "params/state_document.h"
#include "presets/preset.h"
#include "presets/preset_common.h"

namespace brelvox {

namespace {

// The flags the start-up load reads these members with.
constexpr BindFlags kSettingsRead = BindFlags(790);
constexpr BindFlags kPresetInfoRead = BindFlags(8);
constexpr BindFlags kSettingsCompare = BindFlags(22);

constexpr const char* kTrace = "(DEBUG_PRESETLOAD) ";

bool SameSettings(const ProcessorSettings& a, const ProcessorSettings& b) {
  JsonValue left(rapidjson::kObjectType);
  JsonValue right(rapidjson::kObjectType);
  const bool written = WriteJsonSettingsStored(left, kSettingsCompare, "settings", a).ok &&
                       WriteJsonSettingsStored(right, kSettingsCompare, "settings", b).ok;
  return written && left == right;
}

// The document's "presetinfo" read into a default description; none, with an
// ERROR line, when it is missing (missing) or cannot be read (failed + text).
std::optional<PresetInfo> ReadPresetInfo(const JsonValue& document, const std::string& missing,
                                         const char* failed) {
  const JsonValue* info = FindJsonMember(document, "presetinfo");
  if (!info) {
    BVX_LOG(kError) << missing;
    return std::nullopt;
  }
  PresetInfo named = DefaultPresetInfo();
  const CJsonResult read = ReadJsonPresetInfoStored(*info, named, kPresetInfoRead);
  if (!read.ok) {
    BVX_LOG(kError) << failed << read.ToString();
    return std::nullopt;
  }
  return named;
}

}  // namespace

bool CPreset::FileHoldsText(const std::filesystem::path& file, const std::string& text) {
  std::unique_ptr<std::istream> stream = provider_->OpenRead(file, std::ios_base::in | std::ios_base::binary);
  if (!stream) return false;
  const std::string stored{std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>()};
  return !stream->bad() && stored == text;
}

bool CPreset::HeldMatchesFile(const std::filesystem::path& name, const JsonValue& held, const JsonValue& fresh) {
  if (held.IsNull()) return false;
  // A held document read from the file equals it by value. One written to it
  // is in the file as its text, its numbers cut to 13 decimals.
  if (fresh == held) return true;
  const std::optional<std::string> written = JsonToText(held, JsonTextForm::kFile);
  return written && FileHoldsText(name, *written);
}

CPreset::FileCheck CPreset::ReadChangedFile(const std::filesystem::path& name, JsonValue& held, JsonValue& fresh) {
  if (!provider_->LoadJsonFileWithRetry(fresh, name)) {
    BVX_LOG(kError) << "Loading " << name.string() << ": failed to read file (" << provider_->LastErrorText() << ")";
    return FileCheck::kFailed;
  }
  if (HeldMatchesFile(name, held, fresh)) return FileCheck::kHeld;
  held.CopyFrom(fresh, JsonAlloc());
  return FileCheck::kChanged;
}

bool CPreset::OnAirFileIsHeld() {
  if (onAirFileName_.empty()) return false;
  JsonValue fresh;
  return provider_->LoadJsonFileWithRetry(fresh, onAirFileName_) && HeldMatchesFile(onAirFileName_, onAirDocument_, fresh);
}

StorageSyncResult CPreset::SynchronizeStateLoad() {
  if (debugPresetLoad_) BVX_LOG(kVerb) << kTrace << "state file event on storage, checking changes";
  if (!provider_->IsOk()) {
    if (debugPresetLoad_) BVX_LOG(kVerb) << kTrace << "state file event on storage, but preset provider is *NOT* OK";
    return {};
  }
  // A damaged file, or one without settings, would be set aside at the next
  // start, and the defaults go on air: it is written again from the live state.
  auto damaged = [this]() -> StorageSyncResult {
    if (!StateWritable()) return {true, false};
    stateDocument_.SetNull();
    return {true, false, true};
  };
  JsonValue fresh;
  const FileCheck check = ReadChangedFile(stateFileName_, stateDocument_, fresh);
  if (check == FileCheck::kFailed) {
    // A file that cannot be read, or is no regular file, is left alone.
    const int error = provider_->LastError();
    if (error < 0 && error != kNotRegularFile) return damaged();
    return {true, false};
  }
  if (check == FileCheck::kHeld) {
    // The file as this instance last wrote or read it: its own save, or
    // nothing new. Settings changed since are not reverted.
    if (debugPresetLoad_) BVX_LOG(kVerb) << kTrace << "state file event on storage, there was no change";
    return {};
  }
  const JsonValue* settings = FindJsonMember(fresh, "settings");
  if (!settings) {
    BVX_LOG(kError) << "Loading " << stateFileName_.string() << ": no settings";
    return damaged();
  }
  CProcessorState& state = State();
  ProcessorSettings read = state.settings;
  const CJsonResult result = ReadJsonSettingsStored(*settings, read, kSettingsRead);
  LogIgnoredEntries("SynchronizeStateLoad: settings", result);
  if (!result.ok) {
    BVX_LOG(kError) << "SynchronizeStateLoad: failed to reload settings:" << result.ToString();
    return {true, false};
  }
  bool changed = false;
  if (!SameSettings(read, state.settings)) {
    {
      std::lock_guard<std::mutex> lock(host_.ParameterLock());
      state.settings = std::move(read);
    }
    if (debugPresetLoad_) BVX_LOG(kVerb) << kTrace << "state file event on storage, updated settings";
    changed = true;
  }
  if (onAirFileName_.empty()) {
    // Settings already taken are reported as a change, so that they reach
    // the chain even when the preset cannot be followed.
    const StorageSyncResult presetFailed{!changed, changed};
    const std::optional<PresetInfo> read =
        ReadPresetInfo(fresh, "SynchronizeStateLoad: " + stateFileName_.string() + ": no presetinfo or preset",
                       "SynchronizeStateLoad: failed to reload presetinfo:");
    if (!read) return presetFailed;
    const PresetInfo& named = *read;
    if (named.name == state.presetinfo.name) {
      BVX_LOG(kVerb5) << "SynchronizeStateLoad no preset change, so no reload";
    } else {
      BVX_LOG(kVerb5) << "SynchronizeStateLoad reloading now " << named.name;
      if (!Load(named.name, std::nullopt, true).ok) {
        BVX_LOG(kError) << "SynchronizeStateLoad: failed to reload preset '" << named.name << "'";
        return presetFailed;
      }
      if (debugPresetLoad_)
        BVX_LOG(kVerb) << kTrace << "state file event on storage, updated preset to '" << named.name << "'";
      return {false, true};
    }
  }
  if (!changed && debugPresetLoad_) BVX_LOG(kVerb) << kTrace << "state file event on storage, there was no change";
  return {false, changed};
}

StorageSyncResult CPreset::ReloadOnAir() {
  if (onAirFileName_.empty()) return {};
  JsonValue fresh;
  const FileCheck check = ReadChangedFile(onAirFileName_, onAirDocument_, fresh);
  if (check == FileCheck::kFailed) return {true, false};
  if (check == FileCheck::kHeld) return {};
  const std::optional<PresetInfo> read = ReadPresetInfo(
      fresh, "Loading " + onAirFileName_.string() + ": no presetinfo or preset", "ReloadOnAir: failed to reload presetinfo:");
  if (!read) return {true, false};
  const PresetInfo& named = *read;
  const std::string& onAir = State().presetinfo.name;
  if (named.name == onAir) {
    BVX_LOG(kVerb5) << "ReloadOnAir no change, so no reload " << named.name << "==" << onAir;
    return {};
  }
  BVX_LOG(kVerb5) << "ReloadOnAir reloading now " << named.name;
  if (!Load(named.name, std::nullopt, true).ok) return {true, false};
  return {false, true};
}

bool CPreset::OnStateFileDeleted() {
  stateDocument_.SetNull();
  ReleaseGoneStateFile();
  return StateWritable();
}

void CPreset::OnOnAirFileDeleted() { onAirDocument_.SetNull(); }

bool CPreset::SavePresetFile(const JsonValue& document, const std::filesystem::path& file) {
  if (!provider_->SaveJsonFileAtomic(document, file)) {
    writtenPresetTexts_.erase(file.string());
    return false;
  }
  if (std::optional<std::string> text = JsonToText(document, JsonTextForm::kFile))
    writtenPresetTexts_[file.string()] = std::move(*text);
  return true;
}

bool CPreset::PresetFileHoldsWrittenText(const std::filesystem::path& file) {
  const auto written = writtenPresetTexts_.find(file.string());
  return written != writtenPresetTexts_.end() && FileHoldsText(file, written->second);
}

void CPreset::ForgetPresetFile(const std::filesystem::path& file) { writtenPresetTexts_.erase(file.string()); }

}  // namespace brelvox
