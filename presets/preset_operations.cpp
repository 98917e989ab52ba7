// Creating, loading, saving, deleting, renaming and importing presets.
#include <algorithm>
#include <optional>
#include <string>

#include "core/json_shape.h"
#include "core/log.h"
#include "core/log_once.h"
#include "params/param_json.h"
#include "params/state_document.h"
#include "params/undo_members.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/preset_common.h"
#include "presets/preset_file_name.h"

namespace brelvox {

namespace {

// Binding flags of the written files: 0 writes every member of a
// description; kStoredForm leaves its "onair" out and adds the plugins.
constexpr BindFlags kAllMembers = BindNone;
constexpr BindFlags kStoredForm = BindPresetTagsOnly | BindStorageMembers | BindFileForm;  // 22

// A preset name that names no file (the empty name, invalid UTF-8, a NUL
// byte) is refused before anything changes.
bool RefuseName(const std::string& name, const char* what, CJsonResult& refusal) {
  if (!name.empty() && !PresetFileNameOf(name).empty()) return false;
  const std::string message = std::string(what) + ": invalid preset name '" + name + "'";
  BVX_LOG(kError) << message;
  refusal = FailedWith(message);
  return true;
}

// A new preset beyond kMaxPresets is refused before anything changes.
bool RefuseBeyondLimit(const CProcessorState& state, const char* what, CJsonResult& refusal) {
  if (state.presetlist.size() < kMaxPresets) return false;
  const std::string message = std::string(what) + ": the storage holds " + std::to_string(kMaxPresets) +
                              " presets, the most it can hold";
  BVX_LOG(kError) << message;
  refusal = FailedWith(message);
  return true;
}

// The stored "preset" member of an imported preset: only the members that a
// preset has, as the difference from its factory preset; the others are
// dropped (logged once). Content whose "preset" has no member a preset has
// fails with the first one's path.
CJsonResult KnownPresetValues(IPresetHost& host, const JsonValue& content, const ParsedPreset& parsed,
                              const FactoryPreset& factory, const std::string& name, JsonValue& values) {
  CJsonResult result = StoredDifference(values, parsed.preset, FactoryReference(host, factory));
  if (!result.ok) return result;
  size_t unknownBlocks = 0;
  JsonPath firstBlock;
  VisitUnknownMembers(content, PresetFileShape(parsed), [&](const JsonPath& path) {
    if (path.size() == 2 && path[0] == "preset" && unknownBlocks++ == 0) firstBlock = path;
    LogOnce(kVerb, "Importing preset " + name + ": dropped unknown member " + JsonPathText(path));
    return true;
  });
  const JsonValue* given = FindJsonMember(content, "preset");
  if (unknownBlocks == 0 || !given || !given->IsObject() || unknownBlocks < given->MemberCount()) return result;
  CJsonResult refusal = FailedWith("unknown member");
  refusal.path.assign(firstBlock.rbegin(), firstBlock.rend());
  return refusal;
}

PresetInfo DescriptionFromFactory(const FactoryPreset& factory, std::string name) {
  PresetInfo info = DefaultPresetInfo();
  info.name = std::move(name);
  info.factory_name = factory.info.name;
  info.create = info.modify = CurrentUtcTime();
  info.library = factory.info.library;
  info.tags = factory.info.tags;
  return info;
}

}  // namespace

CJsonResult CPreset::New(const std::string& factory, const std::optional<std::string>& name, std::string* createdName) {
  if (debugPresetLoad_)
    BVX_LOG(kVerb) << "(DEBUG_PRESETLOAD) CPreset::New factory=" << factory << (name ? " name=" + *name : "");
  CProcessorState& state = State();
  for (const std::string& item : SplitPresetNames(factory)) {
    const FactoryPreset& preset = FindFactoryPreset(item);
    if (!IsKnownFactory(preset)) {
      BVX_LOG(kError) << "New preset " << item << ": failed to load factory " << item;
      return FailedWith("New preset " + item + ": failed to load factory " + item);
    }
    // Factories without a short name are named after their full name.
    const std::string& factoryName = preset.info.displayname.empty() ? preset.info.name : preset.info.displayname;
    PresetInfo info = DescriptionFromFactory(preset, name ? *name : factoryName);
    CJsonResult refusal;
    if (RefuseName(info.name, "New preset", refusal)) return refusal;
    if (RefuseBeyondLimit(state, "New preset", refusal)) return refusal;
    info.name = MakeUniqueName(info.name);
    if (NameHoldsAPreset(info.name)) {
      BVX_LOG(kError) << "Failed to create preset: can not create more preset " << info.name;
      return FailedWith("Failed to create preset: can not create more preset " + info.name);
    }
    JsonValue document(rapidjson::kObjectType);
    const CJsonResult written = WriteJsonPresetInfoStored(document, kAllMembers, "presetinfo", info);
    if (!written.ok) {
      BVX_LOG(kError) << "Failed to convert presetinfo to JSON while new " << info.name << ":" << written.ToString();
      return CJsonResult::Failed();
    }
    if (!provider_->IsReadOnly() && !SavePresetFile(document, PresetFileNameOf(info.name))) {
      BVX_LOG(kError) << "Failed to save create preset " << info.name << " (" << provider_->LastErrorText() << ")";
      return FailedWith("Failed to save preset " + info.name + " (" + provider_->LastErrorText() + ")");
    }
    state.presetlist.push_back(info);
    if (createdName) *createdName = info.name;
  }
  host_.ApplyPluginPresets();
  return {};
}

CJsonResult CPreset::Load(const std::optional<std::string>& name, const std::optional<std::string>& factory,
                          bool setOnAir) {
  if (debugPresetLoad_)
    BVX_LOG(kVerb) << "(DEBUG_PRESETLOAD) CPreset::Load name=" << name.value_or("(null)")
                   << " factory=" << factory.value_or("(null)");
  CProcessorState& state = State();
  ParsedPreset loaded;
  CJsonResult result;
  if (factory && !factory->empty()) {
    const std::string& probe = name ? *name : *factory;
    if (NameHoldsAPreset(probe)) {
      BVX_LOG(kError) << "Preset already exist " << probe;
      return FailedWith("Preset already exist " + probe);
    }
    const FactoryPreset& preset = FindFactoryPreset(*factory);
    if (!IsKnownFactory(preset)) {
      BVX_LOG(kError) << "Invalid Factory Preset " << *factory;
      return FailedWith("Invalid Factory Preset " + *factory);
    }
    loaded.presetinfo = DescriptionFromFactory(preset, name ? *name : preset.info.displayname);
    // The plugins' factory parts go on air with the factory's values, as
    // a stored preset's load and the state's load give them.
    loaded.preset = FactoryReference(host_, preset);
    state.factory = loaded.preset;
  } else {
    const std::string shown = name.value_or("(null)");
    if (!name) {
      BVX_LOG(kError) << "Error loading preset " << shown << ":no preset name";
      return FailedWith("Error loading preset " + shown + ":no preset name");
    }
    ParamTree factoryValues;
    loaded = ParsePresetFile(*this, *name, &factoryValues);
    if (!loaded.result.ok) {
      BVX_LOG(kError) << "Error loading preset " << *name << ":" << loaded.result.ToString();
      return loaded.result;
    }
    LogIgnoredEntries("Loading preset " + *name, loaded.result);
    if (std::optional<CJsonResult> refusal = RefuseStateOverflow(loaded)) return *refusal;
    state.factory.tree = factoryValues;
    result = loaded.result;
  }
  if (setOnAir) loaded.presetinfo.onair = CurrentUtcTime();
  ApplyLoadedParameters(loaded.preset);
  state.saved = loaded.preset;
  state.presetinfo = loaded.presetinfo;
  if (setOnAir) RecordOnAirTime();
  state.undoredo.CopyFrom(loaded.undoredo);
  state.status.preset_changed = false;
  host_.ApplyPluginPresets();
  // The preset's history was stored beside other settings than these.
  FitHistoryToStateFile();
  return result;
}

// A preset whose description and values would make the state file too long
// to be read back, even without the undo history that is cut to fit, is
// refused: nothing after it could be saved. A state already that long may go
// shorter. The state is measured with the preset in place of the one on air
// (on the update thread, which alone touches them, and put back at once).
std::optional<CJsonResult> CPreset::RefuseStateOverflow(ParsedPreset& loaded) {
  if (!StateWritable()) return std::nullopt;
  CProcessorState& state = State();
  UndoRedoHistory history;
  std::swap(history, state.undoredo);
  // The measure writes the live plugins' parts into the preset it measures.
  JsonValue plugins;
  plugins.CopyFrom(loaded.preset.plugins, JsonAlloc());
  std::swap(loaded.presetinfo, state.presetinfo);
  std::swap(loaded.preset, state.preset);
  const size_t then = StateFileBytes();
  std::swap(loaded.preset, state.preset);
  std::swap(loaded.presetinfo, state.presetinfo);
  loaded.preset.plugins = std::move(plugins);
  // The state as it is is measured only when the preset would not fit.
  const bool fits = then <= kMaxStoredFileBytes || then <= StateFileBytes();
  std::swap(history, state.undoredo);
  if (fits) return std::nullopt;
  const std::string message = "the state file would be larger than " + std::to_string(kMaxStoredFileBytes) + " bytes";
  BVX_LOG(kError) << "Error loading preset " << loaded.presetinfo.name << ": " << message;
  return FailedWith(message);
}

CJsonResult CPreset::Save(const std::optional<std::string>& name, bool setmodify) {
  if (debugPresetLoad_)
    BVX_LOG(kVerb) << "(DEBUG_PRESETLOAD) CPreset::Save name=" << name.value_or("(current)")
                   << " setmodify=" << (setmodify ? "1" : "0");
  CProcessorState& state = State();
  const std::string target = name ? *name : state.presetinfo.name;
  CJsonResult refusal;
  if (RefuseName(target, "Failed to save preset", refusal)) return refusal;
  const auto entry = std::find_if(state.presetlist.begin(), state.presetlist.end(),
                                  [&](const PresetInfo& info) { return info.name == target; });
  if (entry == state.presetlist.end() && RefuseBeyondLimit(state, "Failed to save preset", refusal)) return refusal;

  // A file that names no factory preset could never be read again: refused
  // before anything changes.
  const std::string& factoryName = entry != state.presetlist.end() ? entry->factory_name : state.presetinfo.factory_name;
  const FactoryPreset& factory = FindFactoryPreset(factoryName);
  if (!IsKnownFactory(factory)) {
    const std::string message = "Can not find factory " + factoryName + " to save current preset";
    BVX_LOG(kError) << message;
    return FailedWith(message);
  }

  // A save that writes no file leaves the preset on air and its list entry
  // as they were, so that nothing shows a preset as saved that has no file.
  const PresetInfo onAirBefore = state.presetinfo;
  const std::optional<PresetInfo> entryBefore =
      entry != state.presetlist.end() ? std::optional<PresetInfo>(*entry) : std::nullopt;
  const auto failed = [&](CJsonResult result) {
    if (entryBefore)
      *entry = *entryBefore;
    else
      state.presetlist.pop_back();
    state.presetinfo = onAirBefore;
    return result;
  };

  const std::tm now = CurrentUtcTime();
  if (entry != state.presetlist.end()) {
    entry->modify = setmodify ? now : state.presetinfo.modify;
    entry->onair = setmodify && name ? now : state.presetinfo.onair;
    entry->tags = state.presetinfo.tags;
    entry->library = state.presetinfo.library;
    state.presetinfo = *entry;
  } else {
    state.presetinfo.name = target;
    state.presetinfo.create = now;
    if (setmodify) {
      state.presetinfo.modify = now;
      if (name) state.presetinfo.onair = now;
    }
    state.presetlist.push_back(state.presetinfo);
  }

  JsonValue document(rapidjson::kObjectType);
  CJsonResult written = WriteJsonPresetInfoStored(document, kStoredForm, "presetinfo", state.presetinfo);
  if (!written.ok) {
    BVX_LOG(kError) << "Failed to convert presetinfo to JSON while saving " << target << ":" << written.ToString();
    return failed(std::move(written));
  }
  PresetData reference = FactoryReference(host_, factory);
  JsonValue values;
  CJsonResult difference = DiffPresetToJSON(reference, values, kStoredForm, false);
  if (!difference.ok) {
    BVX_LOG(kError) << "Can not save changes in reference:" << difference.ToString();
    return failed(std::move(difference));
  }
  document.AddMember("preset", std::move(values), JsonAlloc());
  written = WriteJsonUndoRedoMemberStored(document, kStoredForm, "undoredo", state.undoredo);
  if (!written.ok) {
    BVX_LOG(kError) << "Failed to convert presetinfo to JSON while saving " << target;
    return failed(std::move(written));
  }
  if (provider_->IsReadOnly() || SavePresetFile(document, PresetFileNameOf(target))) {
    RecordOnAirTime();
    // Saved over a preset of another factory: the preset on air now derives from it.
    state.factory = std::move(reference);
    state.saved = state.preset;
    state.status.preset_changed = false;
    host_.NotifyPluginsSaved();
    return {};
  }
  const std::string message = "Failed to save preset " + target + " (" + provider_->LastErrorText() + ")";
  BVX_LOG(kError) << message;
  return failed(FailedWith(message));
}

CJsonResult CPreset::Delete(const std::vector<std::string>& names) {
  CProcessorState& state = State();
  CJsonResult result;
  auto notDeleted = [&](const std::string& text, int32_t severity) {
    BVX_LOG(severity) << text;
    result.details.push_back(FailedWith(text));
  };
  // The preset on air, by its name or by another form of it that leads to
  // the same file (a "/" or its look-alike).
  auto onAir = [&](const std::string& name) {
    if (name == state.presetinfo.name) return true;
    if (state.presetinfo.name.empty()) return false;
    const std::filesystem::path file = PresetFileNameOf(name);
    return !file.empty() && file == PresetFileNameOf(state.presetinfo.name);
  };
  for (const std::string& name : names) {
    if (onAir(name)) {
      notDeleted("Preset:" + name + " OnAir", kVerb);
      continue;
    }
    const auto entry = std::find_if(state.presetlist.begin(), state.presetlist.end(),
                                    [&](const PresetInfo& info) { return info.name == name; });
    if (entry == state.presetlist.end()) {
      notDeleted("Preset:" + name + " not found!", kError);
      continue;
    }
    if (!provider_->IsReadOnly()) {
      const std::filesystem::path file = PresetFileNameOf(name);
      if (!file.empty() && provider_->Exists(file)) {
        // A file that stays keeps its entry: the preset is still there.
        if (!provider_->Remove(file)) {
          const std::string message = "Failed to delete preset " + name + " (" + provider_->LastErrorText() + ")";
          BVX_LOG(kError) << message;
          if (!result.ok) result.message << "; ";
          result.ok = false;
          result.message << message;
          continue;
        }
        ForgetPresetFile(file);
        BVX_LOG(kVerb4) << "Preset " << name << " removed";
      } else {
        notDeleted("Preset:" + name + " can not be deleted, file does not exist, ", kError);
      }
    }
    state.presetlist.erase(entry);
    onAirTimes_.erase(name);
  }
  return result;
}

CJsonResult CPreset::Import(const std::string& name, JsonValue& content) {
  auto fail = [](const std::string& message) {
    BVX_LOG(kError) << message;
    return FailedWith(message);
  };
  const JsonValue* infoValue = FindJsonMember(content, "presetinfo");
  if (!infoValue) return fail("Failed to import preset: invalid data");
  PresetInfo info = DefaultPresetInfo();
  const CJsonResult infoRead = ReadJsonPresetInfoStored(*infoValue, info, BindRequired);
  if (!infoRead.ok) return fail("Failed to import preset: invalid presetinfo data:" + infoRead.ToString());
  const FactoryPreset& factory = FindFactoryPreset(info.factory_name);
  if (!IsKnownFactory(factory)) return fail("Failed to import preset: Factory preset does not exists");
  // Listed with its factory preset's library, as every read of its file gives.
  info.library = factory.info.library;
  CJsonResult refusal;
  if (RefuseName(name, "Failed to import preset", refusal)) return refusal;
  if (RefuseBeyondLimit(State(), "Failed to import preset", refusal)) return refusal;
  const std::string finalName = MakeUniqueName(name);
  if (NameHoldsAPreset(finalName))
    return fail("Failed to import preset: can not import more preset " + finalName);
  info.name = finalName;

  JsonValue document(rapidjson::kObjectType);
  const CJsonResult written = WriteJsonPresetInfoStored(document, kAllMembers, "presetinfo", info);
  if (!written.ok) {
    BVX_LOG(kError) << "Failed to convert presetinfo to JSON while importing " << finalName << ":"
                    << written.ToString();
    return written;
  }
  const JsonValue* values = FindJsonMember(content, "preset");
  if (values) document.AddMember("preset", JsonValue(*values, JsonAlloc()), JsonAlloc());
  ParsedPreset check = ParsePresetDocument(*this, document, finalName);
  if (!check.result.ok) return check.result;
  LogIgnoredEntries("Importing preset " + finalName, check.result);
  // Only what a preset has is stored.
  JsonValue known;
  const CJsonResult kept =
      KnownPresetValues(host_, content, check, factory, finalName, known);
  if (!kept.ok) return fail("Failed to import preset: " + kept.ToString());
  document.RemoveMember("preset");
  if (!known.IsNull()) document.AddMember("preset", std::move(known), JsonAlloc());
  if (!provider_->IsReadOnly() && !SavePresetFile(document, PresetFileNameOf(finalName)))
    return fail("Failed to save imported preset " + finalName + " (" + provider_->LastErrorText() + ")");
  State().presetlist.push_back(std::move(info));
  return check.result;
}

CJsonResult CPreset::Rename(const std::string& from, const std::string& to) {
  if (debugPresetLoad_) BVX_LOG(kVerb) << "(DEBUG_PRESETLOAD) CPreset::Rename factory=" << from << " name=" << to;
  auto fail = [](const std::string& message) {
    BVX_LOG(kError) << message;
    return FailedWith(message);
  };
  CProcessorState& state = State();
  ParsedPreset old = ParsePresetFile(*this, from);
  if (!old.result.ok) {
    BVX_LOG(kError) << "Error renaming preset " << from << old.result.ToString();
    return old.result;
  }
  CJsonResult refusal;
  if (RefuseName(to, ("Error renaming preset " + from).c_str(), refusal)) return refusal;
  if (NameHoldsAPreset(to))
    return fail("Error renaming preset " + from + ". Preset " + to + "already exist");
  const auto entry = std::find_if(state.presetlist.begin(), state.presetlist.end(),
                                  [&](const PresetInfo& info) { return info.name == from; });
  if (entry == state.presetlist.end()) return fail("Preset:" + from + " not found!");
  const std::filesystem::path oldFile = PresetFileNameOf(from);
  const std::filesystem::path newFile = PresetFileNameOf(to);
  if (!provider_->Exists(oldFile)) return fail("Preset Rename:" + oldFile.string() + " file does not exist, ");
  if (provider_->Exists(newFile)) return fail("Preset Rename:" + newFile.string() + " file already exist, ");

  PresetInfo description = old.presetinfo;
  description.name = to;
  JsonValue document(rapidjson::kObjectType);
  CJsonResult written = WriteJsonPresetInfoStored(document, kAllMembers, "presetinfo", description);
  if (!written.ok) {
    BVX_LOG(kError) << "Failed to convert presetinfo to JSON while renaming " << from;
    return written;
  }
  // The file was read, so its factory preset exists.
  JsonValue values;
  const CJsonResult converted =
      StoredDifference(values, old.preset, FactoryReference(host_, FindFactoryPreset(description.factory_name)));
  if (!converted.ok) {
    BVX_LOG(kError) << "Failed to convert preset to JSON while renaming " << from << ":" << converted.ToString();
    return converted;
  }
  document.AddMember("preset", std::move(values), JsonAlloc());
  written = WriteJsonUndoRedoMemberStored(document, kAllMembers, "undoredo", old.undoredo);
  if (!written.ok) {
    BVX_LOG(kError) << "Failed to convert undoredo to JSON while renaming " << from << ":" << written.ToString();
    return written;
  }
  // The new file is complete before the old one goes, and the list changes
  // only once the new file is written.
  if (!provider_->IsReadOnly()) {
    const auto failed = [&](const std::string& reason) {
      return fail("Failed to rename preset " + from + " to " + to + " (" + reason + ")");
    };
    if (!SavePresetFile(document, newFile)) return failed(provider_->LastErrorText());
    // An old file that stays would list the preset twice: the new one goes
    // again and the rename fails.
    if (!provider_->Remove(oldFile)) {
      const std::string reason = provider_->LastErrorText();
      if (provider_->Remove(newFile)) ForgetPresetFile(newFile);
      return failed(reason);
    }
    ForgetPresetFile(oldFile);
  }
  state.presetlist.erase(entry);
  onAirTimes_.erase(from);
  state.presetlist.push_back(std::move(description));
  // The preset on air, by its name or by the other form of it that leads to
  // the same file ("/" and its look-alike), as Delete finds it.
  if (state.presetinfo.name == from ||
      (!state.presetinfo.name.empty() && PresetFileNameOf(state.presetinfo.name) == oldFile)) {
    state.presetinfo.name = to;
    state.presetinfo.onair = CurrentUtcTime();
    RecordOnAirTime();
  }
  return {};
}

}  // namespace brelvox
