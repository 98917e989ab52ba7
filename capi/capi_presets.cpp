// Host preset storage entry points.
#include <filesystem>
#include <memory>
#include <optional>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "instance/host_parameters.h"
#include "presets/provider_custom.h"
#include "services/services_handle.h"

using namespace brelvox;
using capi::OnInstance;

extern "C" {

// Connects an instance to preset files that the host keeps itself. The host first stores its
// callbacks in the parameters, then creates the instance from them, and later reports changes to
// its files by name. CreateInstance takes the provider from the parameters, so callbacks set after
// creation do not reach that instance.
BRELVOXA_API void brelvoxa_SetPresetManager(brelvoxa_parameters* parameters, brelvoxa_preset_read_file read_file,
                                            brelvoxa_preset_release_text release_text,
                                            brelvoxa_preset_write_file write_file,
                                            brelvoxa_preset_file_exists file_exists,
                                            brelvoxa_preset_list_files list_files,
                                            brelvoxa_preset_release_list release_list,
                                            brelvoxa_preset_remove_file remove_file,
                                            brelvoxa_preset_rename_file rename_file, int32_t read_only,
                                            void* context) {
  Barrier("brelvoxa_SetPresetManager", Via::kDefault, [&] {
    const HostPresetCallbacks callbacks{read_file,  release_text, write_file,  file_exists,
                                        list_files, release_list, remove_file, rename_file};
    // The set is taken whole or not at all: if Complete() fails, a provider stored earlier stays
    // in place.
    if (!parameters || !callbacks.Complete()) {
      BVX_LOG(kError) << "brelvoxa_SetPresetManager without valid callbacks";
      return;
    }
    // A second call replaces the provider for later creations; instances already made share
    // ownership of the old one.
    FromHandle(parameters)->presetProvider =
        std::make_shared<CPreset_Provider_Custom>(callbacks, read_only != 0, context);
  });
}

BRELVOXA_API void brelvoxa_PresetManager_InformChange(brelvoxa_instance* handle, const char16_t* name,
                                                      int32_t kind) {
  // Without an instance or a host provider the call does nothing and logs nothing. The handle is
  // tested first because Options() is read through it.
  if (!handle || !capi::FromHandle(handle)->Options().presetProvider) return;
  OnInstance("brelvoxa_PresetManager_InformChange", Via::kDefault, handle, [&](CInstance& instance) {
    std::optional<std::filesystem::path> path = PathOfHostName(name);
    if (!path) {
      BVX_LOG(kWarn) << "brelvoxa_PresetManager_InformChange with a name that is not UTF-16, ignored";
      return;
    }
    services::InformPresetChange(instance.Services(), kind, path->string());
  });
}

}  // extern "C"
