// Following a change of the storage: a preset file, the on-air file, the
// state file or the accounts file changed by someone other than the instance.
#include <filesystem>

#include "commands/accounts/auth_store.h"
#include "core/log.h"
#include "instance/processing.h"
#include "presets/preset.h"
#include "presets/preset_file_name.h"

namespace brelvox {

namespace {

bool IsDeletion(int32_t kind) { return kind == 3 || kind == 4; }

}  // namespace

void CCloudProcessing::RequestDelayedSave() {
  if (delayedSaveRequest_) delayedSaveRequest_();
}

void CCloudProcessing::OnStorageChanged(int32_t kind, const std::string& path) {
  const std::filesystem::path file(path);
  // Only a bare name directly in the storage counts.
  if (file.empty() || file.has_parent_path() || file.has_root_path()) return;
  CPreset& presets = *preset_;
  {
    const std::shared_ptr<CPreset_Provider> storage = presets.Provider();
    // A deletion of a file that is present again (an atomic replace) changes nothing.
    if (storage->Exists(file) && kind == 3) return;
  }
  CProcessorState& state = state_;
  if (file.extension() == ".pst") {
    const std::string name = file.stem().string();
    if (IsDeletion(kind))
      BVX_LOG(kVerb5) << "Preset '" << name << "' has been deleted on storage";
    else
      BVX_LOG(kVerb5) << "Preset '" << name << "' has been created/updated on storage";
    RefreshPresetListEntry(presets, state.presetlist, file);
    if (PresetFileNameOf(state.presetinfo.name) != file) return;
    if (IsDeletion(kind)) {
      state.status.preset_changed = true;
      return;
    }
    // The file as this instance last wrote it: its own save.
    if (presets.PresetFileHoldsWrittenText(file)) return;
    const std::string onAir = state.presetinfo.name;
    ParsedPreset parsed = ParsePresetFile(presets, onAir);
    if (!parsed.result.ok) return;
    if (!state.status.preset_changed) {
      if (!ParamBlockEquals(parsed.preset, state.preset)) {
        // The state file follows, so that a start after a crash puts the
        // file's values on air, not the ones before.
        if (presets.Load(onAir, std::nullopt, true).ok) RequestDelayedSave();
        return;
      }
      // The same values under another description (saved again elsewhere,
      // its tags edited): the description follows the list's entry, or the
      // next change of anything finds the two apart and marks the preset
      // changed.
      FindCurrentPresetEntry(state.presetinfo, state.presetlist, state.selectedPreset);
      if (const PresetInfo* entry = SelectedPresetEntry(state.presetlist, state.selectedPreset);
          entry != nullptr && !(*entry == state.presetinfo)) {
        const std::tm onair = state.presetinfo.onair;
        state.presetinfo = *entry;
        state.presetinfo.onair = onair;
      }
      return;
    }
    // Pending modifications stay on air; only the saved reference follows.
    state.saved = std::move(parsed.preset);
    FindCurrentPresetEntry(state.presetinfo, state.presetlist, state.selectedPreset);
    const PresetInfo* entry = SelectedPresetEntry(state.presetlist, state.selectedPreset);
    state.status.preset_changed =
        !ParamBlockEquals(state.preset, state.saved) || (entry != nullptr && !(state.presetinfo == *entry));
    return;
  }
  if (!presets.OnAirFileName().empty() && file == presets.OnAirFileName()) {
    if (IsDeletion(kind)) {
      BVX_LOG(kWarn) << "On-air has been deleted on storage";
      presets.OnOnAirFileDeleted();
      return;
    }
    BVX_LOG(kVerb5) << "On-air has been created/updated on storage";
    if (state.status.preset_changed) {
      if (presets.OnAirFileIsHeld()) return;
      BVX_LOG(kWarn) << "On-air has been updated on storage, but pending modifications are not saved, not following";
      return;
    }
    const StorageSyncResult result = presets.ReloadOnAir();
    if (result.changed) {
      BVX_LOG(kVerb) << "On-air preset update from storage change : " << state.presetinfo.name;
      RequestDelayedSave();
    } else if (result.failed) {
      BVX_LOG(kWarn) << "On-air preset update from storage failed";
    }
    return;
  }
  if (file == presets.StateFileName()) {
    if (IsDeletion(kind)) {
      BVX_LOG(kWarn) << "State has been deleted on storage";
      if (presets.OnStateFileDeleted()) RequestDelayedSave();
      return;
    }
    BVX_LOG(kVerb5) << "State has been created/updated on storage";
    const StorageSyncResult result = presets.SynchronizeStateLoad();
    if (result.changed) {
      BVX_LOG(kVerb) << "State update from storage change";
      ApplyChangedSettings();
    } else if (result.failed) {
      BVX_LOG(kWarn) << "State update from storage failed";
      if (result.rewrite) RequestDelayedSave();
    }
    return;
  }
  if (file == kAuthFileName) {
    // Every client's next "change" tells of a real change.
    if (AuthStore().ReloadFromDisk()) NoteAccountsChanged();
  }
}

void CCloudProcessing::CatchUpStorage() {
  CPreset& presets = *preset_;
  const std::shared_ptr<CPreset_Provider> storage = presets.Provider();
  // The list read again whole, then each file as changed or deleted.
  auto follow = [&](const std::filesystem::path& file) {
    if (!file.empty()) OnStorageChanged(storage->Exists(file) ? 2 : 4, file.string());
  };
  state_.presetlist = ScanPresetDirectory(presets);
  follow(PresetFileNameOf(state_.presetinfo.name));
  follow(presets.OnAirFileName());
  follow(presets.StateFileName());
  if (storage->Exists(kAuthFileName)) follow(kAuthFileName);
}

}  // namespace brelvox
