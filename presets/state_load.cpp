// The start-up load of the stored state.
#include <mutex>

#include "core/log.h"
#include "params/json_primitives.h"
#include "params/json_values.h"
#include "params/param_json.h"
#include "params/settings_json.h"
#include "params/state_document.h"
#include "params/undo_members.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/preset_common.h"

namespace brelvox {

namespace {

constexpr BindFlags kOnAirEntryFlags = BindFlags(22);
constexpr BindFlags kPresetInfoFlags = BindFlags(8);
constexpr BindFlags kMemberFlags = BindFlags(790);
constexpr BindFlags kPresetFlags = BindFlags(918);

const std::filesystem::path& OldOnAirFileName() {
  static const std::filesystem::path name("onair.json");
  return name;
}

std::string Text(const JsonValue* value) {
  return value && value->IsString() ? std::string(value->GetString(), value->GetStringLength()) : std::string();
}

CJsonResult NotAnObject(const JsonValue& value) {
  CJsonResult result(false);
  result.message << " JSON is not an object but " << DescribeJsonValue(value);
  return result;
}

}  // namespace

bool CPreset::LoadStoredState() {
  // The accounts first, once; an accounts file that does not read refuses
  // only the account commands, the state loads all the same.
  const bool accounts = host_.LoadAccounts();
  const bool loaded = LoadState();
  const bool plugins = host_.LoadPluginStates();
  return loaded && accounts && plugins;
}

void CPreset::ApplyLoadedParameters(const PresetData& source) {
  {
    std::lock_guard<std::mutex> lock(host_.ParameterLock());
    State().preset = source;
  }
  host_.ApplyChangedSettings();
}

bool CPreset::LoadState() {
  CProcessorState& state = State();
  auto trace = [this](const std::string& text) {
    if (debugPresetLoad_) BVX_LOG(kVerb) << "(DEBUG_PRESETLOAD) " << text;
  };
  const std::filesystem::path& oldOnAirName = OldOnAirFileName();
  CJsonResult load;
  trace("Loading state from storage");
  const FactoryPreset& defaultFactory = ResolveDefaultFactoryPreset();
  state.factorylist = StateFactoryList();

  if (!provider_->IsOk()) {
    state.presetinfo.factory_name = defaultFactory.info.name;
    PresetData block = FactoryReference(host_, defaultFactory);
    ApplyLoadedParameters(block);
    state.factory = block;
    state.presetinfo.name = defaultFactory.info.displayname;
    state.presetinfo.create = state.presetinfo.modify = CurrentUtcTime();
    state.presetinfo.library = defaultFactory.info.library;
    state.presetinfo.tags = defaultFactory.info.tags;
    state.presetinfo.onair = CurrentUtcTime();
    RecordOnAirTime();
    BVX_LOG(kWarn) << "LoadState: no good provider";
    host_.ApplyAllSettings();
    return true;
  }
  CheckFileNamesInStorage();
  const std::string stateName = stateFileName_.string();

  if (!provider_->LoadJsonFileWithRetry(stateDocument_, stateFileName_)) {
    BVX_LOG(kError) << "Loading " << stateName << ": failed to read file (" << provider_->LastErrorText() << ")";
    // Only a state file that does not exist may be replaced by the default
    // state; a damaged (or too long) one is set aside first, an unreadable
    // one, or one that is not a regular file, kept.
    const int error = provider_->LastError();
    if (error < 0 && error != kNotRegularFile)
      SetAsideStateFile();
    else if (error != ENOENT)
      KeepStateFile();
    stateDocument_.SetNull();
    return LoadDefaultState();
  }
  trace("Loaded state file '" + stateName + "'");

  if (const JsonValue* times = FindJsonMember(stateDocument_, "presetonairtime")) {
    std::vector<PresetOnAirEntry> entries;
    CJsonResult read;
    if (times->IsArray()) {
      for (rapidjson::SizeType i = 0; i < times->Size() && read.ok; ++i) {
        PresetOnAirEntry entry;
        CJsonResult element = ReadJsonOnAirEntry((*times)[i], entry, kOnAirEntryFlags);
        if (!element.ok)
          read.Merge(element.AddPathIndex(i));
        else
          entries.push_back(std::move(entry));
      }
    } else if (!times->IsNull()) {
      read = CJsonResult(false);
      read.message << "JSON is not an array but " << DescribeJsonValue(*times);
    }
    load.Merge(read);
    if (!load.ok) {
      BVX_LOG(kError) << "LoadState: failed to reload presetonairtime:" << load.ToString();
    } else {
      onAirTimes_.clear();
      for (PresetOnAirEntry& entry : entries) onAirTimes_[entry.name] = entry.onair;
    }
  }
  state.presetlist = ScanPresetDirectory(*this);
  trace("presetlist has " + std::to_string(state.presetlist.size()) + " presets");

  // A state file that was read but cannot be used is kept aside before the
  // default state is written under its name.
  auto defaultOverStateFile = [this] {
    SetAsideStateFile();
    stateDocument_.SetNull();
    return LoadDefaultState();
  };
  if (!FindJsonMember(stateDocument_, "settings")) {
    BVX_LOG(kError) << "Loading " << stateName << ": no settings";
    return defaultOverStateFile();
  }

  // Source of the description of the preset on air. The state's preset
  // values belong to the preset its own description names; they are laid
  // over another preset's factory values only when it is the same preset.
  bool stateValuesApply = true;
  bool convertOldLayout = false;
  // An on-air file that cannot be used gives way to the state's own
  // "presetinfo" when it has one; the next save writes the on-air file again.
  const JsonValue* onAirInfo = nullptr;
  if (!onAirFileName_.empty()) {
    const std::string onAirName = onAirFileName_.string();
    if (!provider_->LoadJsonFileWithRetry(onAirDocument_, onAirFileName_))
      BVX_LOG(kError) << "Loading " << onAirName << ": failed to read file (" << provider_->LastErrorText() << ")";
    else if (!(onAirInfo = FindJsonMember(onAirDocument_, "presetinfo")))
      BVX_LOG(kError) << "Loading " << onAirName << ": no presetinfo or preset";
    if (!onAirInfo) {
      if (!FindJsonMember(stateDocument_, "presetinfo")) return defaultOverStateFile();
      onAirDocument_.SetNull();
      trace("Unusable onair file '" + onAirName + "', getting onair from state");
    } else {
      trace("Used onair path '" + onAirName + "' to load onair configuration");
    }
  }
  if (onAirInfo) {
    const JsonValue* stateInfo = FindJsonMember(stateDocument_, "presetinfo");
    stateValuesApply = stateInfo && Text(FindJsonMember(*stateInfo, "name")) == Text(FindJsonMember(*onAirInfo, "name")) &&
                       Text(FindJsonMember(*stateInfo, "factory_name")) == Text(FindJsonMember(*onAirInfo, "factory_name"));
    JsonValue copy = JsonCopy(*onAirInfo);
    if (JsonValue* held = const_cast<JsonValue*>(stateInfo))
      *held = std::move(copy);
    else
      stateDocument_.AddMember("presetinfo", copy, JsonAlloc());
  } else if (onAirFileName_.empty()) {
    trace("No onair path, getting onair from state");
    if (!FindJsonMember(stateDocument_, "presetinfo")) {
      trace("No onair path, and state has no presetinfo");
      JsonValue old;
      if (!provider_->LoadJsonFileWithRetry(old, oldOnAirName)) {
        BVX_LOG(kError) << "Loading " << oldOnAirName.string() << ": failed to read file ("
                        << provider_->LastErrorText() << ")";
        return defaultOverStateFile();
      }
      trace("presetinfo loaded old onair file '" + oldOnAirName.string() + "'");
      if (!FindJsonMember(old, "presetinfo")) {
        BVX_LOG(kError) << "Loading " << oldOnAirName.string() << ": no presetinfo or preset";
        return defaultOverStateFile();
      }
      convertOldLayout = true;
      if (!FindJsonMember(old, "preset")) old.AddMember("preset", JsonValue(), JsonAlloc());
      auto replace = [this, &old](const char* name) {
        JsonValue value = JsonCopy(old[name]);
        auto found = stateDocument_.FindMember(name);
        if (found != stateDocument_.MemberEnd())
          found->value = std::move(value);
        else
          stateDocument_.AddMember(JsonValue(name, JsonAlloc()), value, JsonAlloc());
      };
      replace("presetinfo");
      replace("preset");
    }
  }

  load.Merge(ReadJsonPresetInfoStored(stateDocument_["presetinfo"], state.presetinfo, kPresetInfoFlags));
  if (!load.ok) BVX_LOG(kError) << "LoadState: failed to reload presetinfo:" << load.ToString();
  if (state.presetinfo.name.empty()) {
    const FactoryPreset& named = FindFactoryPreset(state.presetinfo.factory_name);
    if (!state.presetinfo.factory_name.empty() && IsKnownFactory(named))
      state.presetinfo.name = named.info.displayname;
    trace("presetinfo was empty, using factory '" + state.presetinfo.name + "'");
  } else {
    trace("presetinfo gave onair '" + state.presetinfo.name + "'");
  }
  if (state.presetinfo.create.tm_year == 0) state.presetinfo.create = CurrentUtcTime();
  if (state.presetinfo.modify.tm_year == 0) state.presetinfo.modify = state.presetinfo.create;
  if (auto found = onAirTimes_.find(state.presetinfo.name); found != onAirTimes_.end())
    state.presetinfo.onair = found->second;

  const FactoryPreset& factory = FindFactoryPreset(state.presetinfo.factory_name);
  const bool factoryFound = IsKnownFactory(factory);
  if (factoryFound) {
    trace("onair is using factory '" + state.presetinfo.factory_name + "'");
    state.presetinfo.library = factory.info.library;
    PresetData block = FactoryReference(host_, factory);
    ApplyLoadedParameters(block);
    state.factory = block;
  } else {
    // Only the preset values fall back to the default factory preset; the
    // rest of the state is read as stored.
    BVX_LOG(kError) << "Loading preset " << state.presetinfo.name << ": failed to load factory "
                    << state.presetinfo.factory_name;
    state.presetinfo.factory_name = defaultFactory.info.name;
    PresetData block = FactoryReference(host_, defaultFactory);
    ApplyLoadedParameters(block);
    state.factory = block;
  }

  const JsonValue& document = stateDocument_;
  {
    CJsonResult read = ReadJsonSettingsStored(document["settings"], state.settings, kMemberFlags);
    LogIgnoredEntries("LoadState: settings", read);
    load.Merge(read);
    if (!load.ok) BVX_LOG(kError) << "LoadState: failed to reload settings:" << load.ToString();
  }
  if (const JsonValue* history = FindJsonMember(document, "history")) {
    CJsonResult read;
    if (history->IsObject()) {
      read = ReadJsonHistoryUnitStored(*history, kMemberFlags, "unit", state.history.unit);
      if (read.ok) read = ReadJsonHistoryVarStored(*history, kMemberFlags, "var1");
      if (read.ok) read = ReadJsonHistoryVarStored(*history, kMemberFlags, "var2");
    } else if (!history->IsNull()) {
      read = NotAnObject(*history);
    }
    load.Merge(read);
    if (!load.ok) BVX_LOG(kError) << "LoadState: failed to reload history" << load.ToString();
  }
  if (const JsonValue* name = FindJsonMember(document, "processorname")) {
    load.Merge(ReadJsonStringValue(*name, state.processorname, TextPattern()));
    if (!load.ok)
      BVX_LOG(kError) << "LoadState: failed to reload processorname:" << load.ToString();
    else
      trace("processorname is '" + state.processorname + "'");
  } else {
    trace("state has no processorname");
  }

  // The preset values and their undo history: from the state when they are
  // the preset's, else from the preset's own file.
  std::optional<ParsedPreset> own;
  if (factoryFound && !stateValuesApply) {
    own = ParsePresetFile(*this, state.presetinfo.name);
    if (own->valid) {
      ApplyLoadedParameters(own->preset);
      state.undoredo = own->undoredo;
    } else {
      BVX_LOG(kError) << "Loading preset " << state.presetinfo.name << ": " << own->result.ToString()
                      << ", using the factory values";
    }
  } else if (factoryFound) {
    if (const JsonValue* preset = FindJsonMember(document, "preset")) {
      PresetData values;
      {
        std::lock_guard<std::mutex> lock(host_.ParameterLock());
        values = state.preset;
      }
      CJsonResult read = ReadJsonParamTreeStored(*preset, values, kPresetFlags);
      ApplyLoadedParameters(values);
      LogIgnoredEntries("LoadState: preset", read);
      load.Merge(read);
      if (!load.ok)
        BVX_LOG(kError) << "LoadState: failed to reload preset " << state.presetinfo.name << ":" << load.ToString();
      else
        trace("preset reloaded from state");
    } else {
      trace("no preset data found in state");
    }
  }
  if (stateValuesApply) {
    if (const JsonValue* undo = FindJsonMember(document, "undoredo")) {
      load.Merge(ReadJsonUndoRedo(*undo, state.undoredo, kMemberFlags));
      if (!load.ok)
        BVX_LOG(kError) << "LoadState: failed to reload undoredo:" << load.ToString();
      else
        trace("undoredo reloaded from state");
    } else {
      trace("no undoredo data found in state");
    }
  }
  if (const JsonValue* filters = FindJsonMember(document, "presetfilters")) {
    CJsonResult read;
    if (filters->IsObject()) {
      PresetFilters& target = state.presetfilters;
      read = ReadJsonStringVector(*filters, kMemberFlags, "library", target.library);
      if (read.ok) read = ReadJsonStringVector(*filters, kMemberFlags, "tags", target.tags);
      if (read.ok) read = ReadJsonStringVector(*filters, kMemberFlags, "newlibrary", target.newlibrary);
      if (read.ok) read = ReadJsonStringVector(*filters, kMemberFlags, "newtags", target.newtags);
    } else if (!filters->IsNull()) {
      read = NotAnObject(*filters);
    }
    load.Merge(read);
    if (!load.ok)
      BVX_LOG(kError) << "LoadState: failed to reload presetfilters:" << load.ToString();
    else
      trace("presetfilters reloaded from state");
  } else {
    trace("no presetfilters data found in state");
  }

  if (factoryFound) {
    ParsedPreset saved = own ? std::move(*own) : ParsePresetFile(*this, state.presetinfo.name, &state.factory.tree);
    if (saved.result.ok) {
      state.saved = saved.preset;
    } else {
      BVX_LOG(kError) << "Error loading saved preset " << state.presetinfo.name
                      << " keeping factory as saved:" << saved.result.ToString();
      state.saved = state.factory;
    }
  } else {
    state.saved = state.factory;
  }
  {
    std::lock_guard<std::mutex> lock(host_.ParameterLock());
    state.status.preset_changed = !ParamBlockEquals(state.saved, state.preset);
  }

  // The plugins take their sections before the unknown-member check, whose
  // state document refreshes the sections from the plugins.
  host_.ApplyPluginPresets();
  if (factoryFound) LogUnknownStateMembers(stateDocument_);
  host_.ApplyAllSettings();

  if (convertOldLayout && !provider_->IsReadOnly()) {
    BVX_LOG(kWarn) << "Converted old (2 files) state to new (1 file) state !";
    stateDocument_.RemoveMember("presetinfo");
    const bool written = !stateReadOnly_ && !stateWriteBlocked_ && SaveSettingsIfChanged() &&
                         FindJsonMember(stateDocument_, "presetinfo") != nullptr;
    if (written) provider_->Remove(oldOnAirName);
  }
  return true;
}

void CPreset::SetAsideStateFile() {
  // A read-only state leaves the file where it is; nothing writes over it.
  if (provider_->IsReadOnly() || stateReadOnly_) return;
  std::filesystem::path aside = stateFileName_.string() + ".bad";
  for (int n = 1; provider_->Exists(aside); ++n) aside = stateFileName_.string() + ".bad" + std::to_string(n);
  if (provider_->Rename(stateFileName_, aside)) {
    BVX_LOG(kWarn) << "Loading " << stateFileName_.string() << ": unusable state file moved to " << aside.string();
    return;
  }
  KeepStateFile();
}

void CPreset::KeepStateFile() {
  stateWriteBlocked_ = true;
  BVX_LOG(kError) << "Loading " << stateFileName_.string()
                  << ": the state file is kept as it is, the state is not saved while it is there";
}

bool CPreset::LoadDefaultState() {
  CProcessorState& state = State();
  auto trace = [this](const std::string& text) {
    if (debugPresetLoad_) BVX_LOG(kVerb) << "(DEBUG_PRESETLOAD) " << text;
  };
  const FactoryPreset& defaultFactory = DefaultFactoryPreset();
  BVX_LOG(kInfo) << "Initializing default state";
  std::vector<PresetInfo> stored = ScanPresetDirectory(*this);
  if (stored.empty()) {
    trace("Initializing default state: creating default presets...");
    for (const FactoryPreset& record : kFactoryPresets) {
      bool kalmeric = false;
      for (const std::string& library : record.info.library) kalmeric = kalmeric || library == "Kalmeric";
      if (!kalmeric) continue;
      (void)Load(record.info.displayname, record.info.name, false);
      (void)Save(record.info.displayname, false);
    }
    // Without its stored preset (a full disk, a read-only store) the
    // default goes on air from the factory itself, not the last one loaded.
    if (!Load(defaultFactory.info.displayname, std::nullopt, true).ok)
      (void)Load(defaultFactory.info.displayname, defaultFactory.info.name, true);
  } else {
    trace("Initializing default state: found presets in storage");
    state.presetlist = stored;
    PresetInfo candidate = DefaultPresetInfo();
    if (!onAirFileName_.empty()) {
      JsonValue onAir;
      if (provider_->LoadJsonFileWithRetry(onAir, onAirFileName_)) {
        if (const JsonValue* info = FindJsonMember(onAir, "presetinfo")) {
          PresetInfo requested = DefaultPresetInfo();
          CJsonResult read = ReadJsonPresetInfoStored(*info, requested, kPresetInfoFlags);
          if (read.ok && !requested.name.empty()) {
            trace("Initializing default state: custom onair request '" + requested.name + "' from file '" +
                  onAirFileName_.string() + "'");
            bool found = false;
            for (const PresetInfo& entry : stored) {
              if (entry.name == requested.name) {
                candidate = entry;
                found = true;
                break;
              }
            }
            trace(found ? "Initializing default state: found onair '" + requested.name +
                              "' in storage's presets, using it"
                        : "Initializing default state: requested onair '" + requested.name +
                              "' NOT found in storage's presets");
          }
        }
      }
    }
    if (candidate.name.empty()) {
      for (const PresetInfo& entry : stored) {
        if (entry.name == defaultFactory.info.name) {
          candidate = entry;
          trace("Initializing default state: found default factory in storage's presets, using it");
          break;
        }
      }
    }
    if (candidate.name.empty()) {
      candidate = stored.front();
      for (const PresetInfo& entry : stored) {
        std::tm a = entry.modify, b = candidate.modify;
        if (std::mktime(&a) > std::mktime(&b)) candidate = entry;
      }
      trace("Initializing default state: did not find default factory in storage's presets, using newest '" +
            candidate.name + "'");
    }
    (void)Load(candidate.name, std::nullopt, true);
  }
  (void)SaveSettingsIfChanged();
  trace("Initializing default state: done");
  return false;
}

}  // namespace brelvox
