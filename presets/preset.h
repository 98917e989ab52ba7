// The preset library and state storage of one instance: the state and on-air
// files, the preset files, the on-air times, and the operations on them. Every
// operation runs on the thread that owns the instance at that moment (the
// creating thread, then the update thread); none takes a lock of its own.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_result.h"
#include "core/options.h"
#include "core/preset_info.h"
#include "params/bind.h"
#include "params/preset_data.h"
#include "params/processor_state.h"
#include "presets/preset_host.h"
#include "presets/preset_provider.h"

namespace brelvox {

// The most presets one storage holds: a new one beyond it is refused, and a
// scan lists no more.
inline constexpr size_t kMaxPresets = 10000;

// What reading one preset file or the state file yields.
struct ParsedPreset {
  bool valid = false;
  PresetInfo presetinfo = DefaultPresetInfo();
  PresetData preset;
  UndoRedoHistory undoredo;
  CJsonResult result;
};

// What following one changed file gave: failed is never set with changed.
// rewrite (with failed): the file's content is damaged and its held document
// cleared, so that a save soon writes it again from the live state.
struct StorageSyncResult {
  bool failed = false;
  bool changed = false;
  bool rewrite = false;
};

// The current time as a UTC calendar time (daylight-saving flag 0).
std::tm CurrentUtcTime();

class CPreset {
 public:
  // The in-memory storage, "state.json", no on-air file, writable; the
  // trace switch from DEBUG_PRESETLOAD. host is all of the instance the
  // library touches.
  CPreset(IPresetHost& host, const CParameters& options);
  CPreset(const CPreset&) = delete;
  CPreset& operator=(const CPreset&) = delete;

  // STATE_FILENAME: ".json" appended unless the value ends in it, any path
  // part dropped (WARN), "auth.json" refused.
  void ResolveStateFilePath(std::string_view value);
  // STATE_ONAIR: ".onair" appended unless the value ends in it, any path part
  // dropped (WARN).
  void ResolveOnAirFilePath(std::string_view value);
  void SetStateReadOnly(bool readOnly) { stateReadOnly_ = readOnly; }

  // The storage chosen at instance creation replaces the in-memory one.
  void SetProvider(std::shared_ptr<CPreset_Provider> provider) { provider_ = std::move(provider); }
  const std::shared_ptr<CPreset_Provider>& Provider() const { return provider_; }
  CPreset_Provider& Storage() const { return *provider_; }

  const std::filesystem::path& StateFileName() const { return stateFileName_; }
  const std::filesystem::path& OnAirFileName() const { return onAirFileName_; }
  bool StateReadOnly() const { return stateReadOnly_; }
  bool DebugPresetLoad() const { return debugPresetLoad_; }
  IPresetHost& Host() const { return host_; }
  // The host's live state.
  CProcessorState& State() const { return host_.State(); }

  // Preset name -> UTC time it last went on air. Ordered, so that the state
  // file's "presetonairtime" has one order for one content.
  std::map<std::string, std::tm>& OnAirTimes() { return onAirTimes_; }

  // The whole stored state at instance creation: the accounts, the state
  // (LoadState), then the plugins' states; true only when every step succeeded.
  bool LoadStoredState();
  // Writes what changed: the state files (SaveSettingsIfChanged), then the
  // plugins' states; true only when every write succeeded.
  bool SaveStateIfChanged();
  // Makes source the preset on air under the parameter lock, then lets the
  // chain apply the changes.
  void ApplyLoadedParameters(const PresetData& source);
  // The difference of the preset on air from reference into answer (null
  // answer: the whole difference); with BindFileForm in mode the plugins too,
  // and an answer without members becomes null. full lists every parameter.
  CJsonResult DiffPresetToJSON(const PresetData& reference, JsonValue& answer, BindFlags mode, bool full);

  // Restores the state at instance creation; false when it built the default
  // state.
  bool LoadState();
  // Writes the state file (then the on-air file) when its content changed.
  // False when a write failed; the change is written again by the next call.
  bool SaveSettingsIfChanged();
  // Writes the on-air file when it is configured and its content changed.
  bool SaveOnAirIfChanged();
  // The length of the state file text SaveSettingsIfChanged would write
  // (0 when the state has no text form).
  size_t StateFileBytes();
  // While the state file would be too long to be read back, drops the
  // oldest undo steps, then the oldest redo steps, and logs how many.
  void FitHistoryToStateFile();
  // The refusal of a preset to load that would make the state file too long
  // to be read back.
  std::optional<CJsonResult> RefuseStateOverflow(ParsedPreset& loaded);
  // Whether the last write of the state file failed (it waits for a retry).
  bool StateSaveFailed() const { return stateSaveFailed_; }
  // Records the on-air time of the preset on air in the map and the list.
  void RecordOnAirTime();

  // Preset operations.
  CJsonResult New(const std::string& factory, const std::optional<std::string>& name,
                  std::string* createdName = nullptr);
  CJsonResult Load(const std::optional<std::string>& name, const std::optional<std::string>& factory, bool setOnAir);
  CJsonResult Save(const std::optional<std::string>& name, bool setmodify);
  // The details of the result name every preset that was not deleted; a
  // file that could not be removed fails the result, and its preset stays.
  CJsonResult Delete(const std::vector<std::string>& names);
  CJsonResult Rename(const std::string& from, const std::string& to);
  CJsonResult Import(const std::string& name, JsonValue& content);
  CJsonResult Export(const std::vector<std::string>& names, std::string& output);
  CJsonResult Export(const std::string& names, std::string& output);
  CJsonResult ExportFactory(const std::vector<std::string>& names, std::string& output);
  CJsonResult ExportFactory(const std::string& names, std::string& output);
  std::string MakeUniqueName(const std::string& wanted);

  // Following changes made in the storage, on the update thread. A file
  // whose content equals the held document (as this instance last read or
  // wrote it) changes nothing. The state file gives its "settings" (members
  // it lacks keep their values) and, without an on-air file, the preset its
  // "presetinfo" names; the on-air file gives the preset it names.
  StorageSyncResult SynchronizeStateLoad();
  StorageSyncResult ReloadOnAir();
  // The on-air file is configured, readable and equal to the held document.
  bool OnAirFileIsHeld();
  // A deleted file's held document is cleared, so the next save writes it
  // again. For the state file: true when a save may write it (the state is
  // writable), so that one is to be made soon.
  bool OnStateFileDeleted();
  void OnOnAirFileDeleted();
  // The preset file holds exactly the text this instance last wrote to it.
  bool PresetFileHoldsWrittenText(const std::filesystem::path& file);

  // The documents last read from or written to the two files.
  JsonValue& StateDocument() { return stateDocument_; }
  JsonValue& OnAirDocument() { return onAirDocument_; }

 private:
  bool NameHoldsAPreset(const std::string& name);
  // The state document as SaveSettingsIfChanged writes it.
  JsonValue BuildStateDocument();
  // Logs at VERB, once per path, each member of the state file document that
  // the state file does not have (a file of another version): it is ignored.
  void LogUnknownStateMembers(const JsonValue& document);
  // Part D of the start-up load: the default state; returns false.
  bool LoadDefaultState();
  // A damaged state file is renamed to a free "<name>.bad" before the
  // default state is written; when that fails, it is kept.
  void SetAsideStateFile();
  // The state file is left alone: no state is written while it is there.
  void KeepStateFile();
  // A kept state file that is gone lifts the hold and clears the held
  // document, so that the next save writes the live state.
  void ReleaseGoneStateFile();
  // Neither the storage nor the state is read-only, nor the file kept.
  bool StateWritable() const;
  // A configured name that is a directory in the storage reverts to its default.
  void CheckFileNamesInStorage();

  enum class FileCheck { kFailed, kHeld, kChanged };
  // The stored file holds exactly text.
  bool FileHoldsText(const std::filesystem::path& file, const std::string& text);
  // fresh, just read from name, is the file as held was last read or written.
  bool HeldMatchesFile(const std::filesystem::path& name, const JsonValue& held, const JsonValue& fresh);
  // Reads name into fresh; a content other than held's replaces held.
  FileCheck ReadChangedFile(const std::filesystem::path& name, JsonValue& held, JsonValue& fresh);
  // Saves a preset file and remembers the text written to it.
  bool SavePresetFile(const JsonValue& document, const std::filesystem::path& file);
  void ForgetPresetFile(const std::filesystem::path& file);

  std::map<std::string, std::tm> onAirTimes_;
  std::map<std::string, std::string> writtenPresetTexts_;  // preset file -> text last written
  IPresetHost& host_;
  JsonValue stateDocument_;
  JsonValue onAirDocument_;
  std::shared_ptr<CPreset_Provider> provider_;
  std::filesystem::path stateFileName_;
  std::filesystem::path onAirFileName_;
  bool stateReadOnly_ = false;
  bool debugPresetLoad_ = false;
  bool stateWriteBlocked_ = false;
  bool stateSaveFailed_ = false;  // the last write of the state file failed
};

// Preset files: "<name>.pst" with "/", "\" and ":" replaced by look-alike
// characters; empty for a refused name.
std::filesystem::path PresetFileName(std::string_view fileName);
// Reads the preset file of name (none: the state file). Members a preset
// file has beyond those of a preset (a file of another version) are
// ignored, and each is logged at VERB once.
ParsedPreset ParsePresetFile(CPreset& preset, const std::optional<std::string>& name,
                             ParamTree* factoryValues = nullptr);
ParsedPreset ParsePresetDocument(CPreset& preset, const JsonValue& document, const std::string& name,
                                 ParamTree* factoryValues = nullptr);
// Every member a preset file can hold, with the values of parsed: the
// description, the preset's blocks and "plugins", and "undoredo" (both
// free-form below).
JsonValue PresetFileShape(const ParsedPreset& parsed);
// The descriptions of the stored presets.
std::vector<PresetInfo> ScanPresetDirectory(CPreset& preset);
// Brings the list's entry of one preset file (a bare name) in step with
// that file alone, as ScanPresetDirectory would list it: added, replaced,
// or removed when the file is gone or no longer reads. The other files are
// not read; a new entry goes last, where a scan lists in storage order.
void RefreshPresetListEntry(CPreset& preset, std::vector<PresetInfo>& list, const std::filesystem::path& file);

}  // namespace brelvox
