// Reading preset files, free preset names and the scan of the stored presets.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "core/json_shape.h"
#include "core/log.h"
#include "core/log_once.h"
#include "core/text.h"
#include "params/param_json.h"
#include "params/state_document.h"
#include "params/undo_members.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/preset_common.h"
#include "presets/preset_file_name.h"

namespace brelvox {

namespace {

// The reader's flags: the description required, the values and the history
// collected past bad members, plugins merged.
constexpr BindFlags kPresetInfoRead = BindRequired;
constexpr BindFlags kPresetValuesRead = BindPresetTagsOnly | BindStorageMembers | BindFileForm | BindMergeRaw |
                                        BindContinueOnError | BindMergeFailuresOnly;  // 918
constexpr BindFlags kUndoRedoRead =
    BindPresetTagsOnly | BindStorageMembers | BindFileForm | BindContinueOnError | BindMergeFailuresOnly;  // 790

// A file set aside as stem + ".old", or stem + "(n).old" when that is taken.
void SetAside(CPreset_Provider& storage, const std::filesystem::path& file) {
  const std::string stem = file.stem().string();
  for (int counter = 0; counter <= 1000; ++counter) {
    std::filesystem::path target = stem + (counter == 0 ? std::string() : "(" + std::to_string(counter) + ")") + ".old";
    if (!storage.Exists(target)) {
      storage.Rename(file, target);
      return;
    }
  }
}

}  // namespace

ParsedPreset ParsePresetFile(CPreset& preset, const std::optional<std::string>& name, ParamTree* factoryValues) {
  const std::string display = name ? *name : std::string("(state)");
  const std::filesystem::path file = name ? PresetFileNameOf(*name) : preset.StateFileName();
  ParsedPreset parsed;
  if (file.empty()) {
    parsed.result = FailedWith("Loading preset " + display + ": failed to read file (" +
                               std::string(std::strerror(EINVAL)) + ")");
    return parsed;
  }
  JsonValue document;
  CPreset_Provider& storage = preset.Storage();
  if (!storage.LoadJsonFileWithRetry(document, file)) {
    parsed.result = FailedWith("Loading preset " + display + ": failed to read file (" + storage.LastErrorText() + ")");
    return parsed;
  }
  parsed = ParsePresetDocument(preset, document, display, factoryValues);
  if (parsed.valid && name) {
    VisitUnknownMembers(document, PresetFileShape(parsed), [&](const JsonPath& path) {
      LogOnce(kVerb, "Loading preset " + display + ": ignored unknown member " + JsonPathText(path));
      return true;
    });
  }
  return parsed;
}

ParsedPreset ParsePresetDocument(CPreset& preset, const JsonValue& document, const std::string& name,
                                 ParamTree* factoryValues) {
  ParsedPreset parsed;
  const JsonValue* info = FindJsonMember(document, "presetinfo");
  if (!info) {
    parsed.result = FailedWith("Loading preset " + name + ": no presetinfo");
    return parsed;
  }
  CJsonResult infoRead = ReadJsonPresetInfoStored(*info, parsed.presetinfo, kPresetInfoRead);
  if (!infoRead.ok) {
    parsed.result = FailedWith("Loading preset " + name + ": bad presetinfo:" + infoRead.ToString());
    return parsed;
  }
  const FactoryPreset& factory = FindFactoryPreset(parsed.presetinfo.factory_name);
  if (!IsKnownFactory(factory)) {
    parsed.result = FailedWith("Loading preset " + name + ": failed to load factory " + parsed.presetinfo.factory_name);
    return parsed;
  }
  if (factoryValues) *factoryValues = factory.params;
  parsed.presetinfo.library = factory.info.library;
  parsed.preset.tree = factory.params;
  preset.Host().CollectPluginsJson(parsed.preset.plugins, "factory");

  CJsonResult result;
  result.Merge(std::move(infoRead));
  if (const JsonValue* values = FindJsonMember(document, "preset")) {
    CJsonResult valuesRead = ReadJsonParamTreeStored(*values, parsed.preset, kPresetValuesRead);
    if (!valuesRead.ok) {
      parsed.result = std::move(valuesRead);
      return parsed;
    }
    result.Merge(std::move(valuesRead));
  }
  // A history that does not read fails nothing; what was read stays.
  if (const JsonValue* history = FindJsonMember(document, "undoredo"))
    (void)ReadJsonUndoRedo(*history, parsed.undoredo, kUndoRedoRead);
  parsed.valid = true;
  parsed.result = std::move(result);
  return parsed;
}

JsonValue PresetFileShape(const ParsedPreset& parsed) {
  JsonValue shape(rapidjson::kObjectType);
  (void)WriteJsonPresetInfoStored(shape, BindNone, "presetinfo", parsed.presetinfo);
  (void)WriteJsonPresetStored(shape, BindStorageMembers | BindFileForm, "preset", parsed.preset);
  if (JsonValue* tree = const_cast<JsonValue*>(FindJsonMember(shape, "preset")); tree && tree->IsObject())
    tree->AddMember("plugins", JsonValue(), JsonAlloc());
  shape.AddMember("undoredo", JsonValue(), JsonAlloc());
  return shape;
}

// A name without a file is free at once (a read-only store lists presets it
// never wrote); a listed name with its file is taken without reading it (a
// list of new presets read every taken file once per name); the read with
// retries (which, in a container, retries a missing file too) is only for an
// unlisted file that is there.
bool CPreset::NameHoldsAPreset(const std::string& name) {
  const std::filesystem::path file = PresetFileNameOf(name);
  if (!file.empty() && !Storage().Exists(file)) return false;
  for (const PresetInfo& entry : State().presetlist)
    if (entry.name == name) return true;
  return ParsePresetFile(*this, name).valid;
}

std::string CPreset::MakeUniqueName(const std::string& wanted) {
  std::string candidate = wanted;
  for (int counter = 0;; ++counter) {
    if (counter > 0) candidate = wanted + "(" + std::to_string(counter) + ")";
    if (counter == 1000 || !NameHoldsAPreset(candidate)) return candidate;
  }
}

namespace {

// What one stored file gives the preset list.
enum class ListedFile { kListed, kLeftOut, kSetAside };

bool IsPresetFileName(const std::filesystem::path& file) {
  return !file.has_parent_path() && !file.has_root_path() && file.extension() == kPresetExtension;
}

void LogListFull() {
  LogOnce(kError, "Loading presets: the storage holds more than " + std::to_string(kMaxPresets) +
                      " presets, the others are left out");
}

// Reads the preset file (a bare name ending in ".pst") into entry. A file
// left out is logged with its reason; one that was read and is no preset is
// to be set aside.
ListedFile ReadListEntry(CPreset& preset, const std::filesystem::path& file, PresetInfo& entry) {
  CPreset_Provider& storage = preset.Storage();
  const std::string stem = file.stem().string();
  if (!IsWellFormedUtf8(stem)) {
    BVX_LOG(kError) << "Loading preset " << SanitizeUtf8(stem) << ": the file name is not UTF-8";
    return ListedFile::kLeftOut;
  }
  JsonValue document;
  // A file still empty or cut short is read again by the change event of its
  // writer's last write: no retry sleeps for it on the update thread.
  bool loaded = storage.ParseJsonFile(document, file);
  if (!loaded && storage.LastError() != kJsonFileEmpty && storage.LastError() != kJsonCutShort)
    loaded = storage.LoadJsonFileWithRetry(document, file);
  if (!loaded) {
    BVX_LOG(kError) << "Loading preset " << stem << ": failed to read file (" << storage.LastErrorText() << ")";
    // Only a file whose content was read (or is too long to be) and is no
    // preset is set aside; a failed read (a system error), something that
    // is not a regular file, and a file still empty or cut short (its
    // writer may not have finished: the change event of its last write
    // reads it again) stay for the next read.
    const int error = storage.LastError();
    if (error < 0 && error != kNotRegularFile && error != kJsonFileEmpty && error != kJsonCutShort)
      return ListedFile::kSetAside;
    return ListedFile::kLeftOut;
  }
  const JsonValue* info = FindJsonMember(document, "presetinfo");
  if (!info) {
    BVX_LOG(kError) << "Loading preset " << stem << ": no name";
    return ListedFile::kSetAside;
  }
  entry = DefaultPresetInfo();
  const CJsonResult read = ReadJsonPresetInfoStored(*info, entry, kPresetInfoRead);
  if (!read.ok) {
    BVX_LOG(kError) << "Loading preset " << stem << ": bad format:" << read.ToString();
    return ListedFile::kLeftOut;
  }
  entry.name = stem;
  const FactoryPreset& factory = FindFactoryPreset(entry.factory_name);
  if (!IsKnownFactory(factory)) {
    BVX_LOG(kError) << "Loading preset " << stem << ": factory does not exists anymore, remove";
    return ListedFile::kSetAside;
  }
  entry.library = factory.info.library;
  const auto onAir = preset.OnAirTimes().find(entry.name);
  if (onAir != preset.OnAirTimes().end()) entry.onair = onAir->second;
  return ListedFile::kListed;
}

}  // namespace

std::vector<PresetInfo> ScanPresetDirectory(CPreset& preset) {
  CPreset_Provider& storage = preset.Storage();
  std::vector<PresetInfo> list;
  std::vector<std::filesystem::path> setAside;
  for (const std::filesystem::path& file : storage.List()) {
    if (!IsPresetFileName(file)) continue;
    if (list.size() == kMaxPresets) {
      LogListFull();
      break;
    }
    PresetInfo entry;
    switch (ReadListEntry(preset, file, entry)) {
      case ListedFile::kListed:
        list.push_back(std::move(entry));
        break;
      case ListedFile::kSetAside:
        setAside.push_back(file);
        break;
      case ListedFile::kLeftOut:
        break;
    }
  }
  if (!storage.IsReadOnly())
    for (const std::filesystem::path& file : setAside) SetAside(storage, file);
  return list;
}

void RefreshPresetListEntry(CPreset& preset, std::vector<PresetInfo>& list, const std::filesystem::path& file) {
  if (!IsPresetFileName(file)) return;
  CPreset_Provider& storage = preset.Storage();
  const std::string stem = file.stem().string();
  // The entries stored as this file (both forms of a name lead to one): the
  // first is replaced where it stands, the others go; a new one goes last.
  const auto storedAs = [&](const PresetInfo& info) { return PresetNameHasFileStem(info.name, stem); };
  auto first = std::find_if(list.begin(), list.end(), storedAs);
  PresetInfo entry;
  ListedFile outcome = ListedFile::kLeftOut;
  if (storage.Exists(file)) outcome = ReadListEntry(preset, file, entry);
  if (outcome == ListedFile::kListed && first != list.end()) {
    *first = std::move(entry);
    list.erase(std::remove_if(std::next(first), list.end(), storedAs), list.end());
  } else if (first != list.end()) {
    list.erase(std::remove_if(first, list.end(), storedAs), list.end());
  } else if (outcome == ListedFile::kListed && list.size() < kMaxPresets) {
    list.push_back(std::move(entry));
  } else if (outcome == ListedFile::kListed) {
    LogListFull();
  }
  if (outcome == ListedFile::kSetAside && !storage.IsReadOnly()) SetAside(storage, file);
}

}  // namespace brelvox
