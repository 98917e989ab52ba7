// What the preset library needs of the instance it serves, and all of the
// instance it may touch: the live state and its parameter lock, the settings
// passes that hand a change to the chain, the status read-out, and the parts
// of a preset and of the stored state that others keep (the plugins, the
// accounts). The processing object implements it.
#pragma once

#include <mutex>

#include "core/json.h"
#include "params/processor_state.h"

namespace brelvox {

class IPresetHost {
 public:
  // The live state the chain reads. Its preset and settings are written only
  // under ParameterLock(); the preset bookkeeping is the preset library's.
  virtual CProcessorState& State() = 0;
  virtual std::mutex& ParameterLock() = 0;

  // The settings passes, each under the parameter lock: every setting, or
  // those that changed, handed to the chain.
  virtual void ApplyAllSettings() = 0;
  virtual void ApplyChangedSettings() = 0;
  // The chain's status read-out and the delays, at most every 16 ms unless forced.
  virtual void RefreshStatus(bool force) = 0;

  // The plugins' parts of a preset. Sets in value one member per active
  // plugin that answers key ("preset", "factory").
  virtual void CollectPluginsJson(JsonValue& value, const char* key) = 0;
  // Refreshes the plugins' "preset" and "factory" parts of state.
  virtual void CollectPluginsPresetJson(CProcessorState& state) = 0;
  // Hands every plugin its part of the preset on air.
  virtual void ApplyPluginPresets() = 0;
  // Tells every plugin that its values are saved.
  virtual void NotifyPluginsSaved() = 0;

  // The other parts of the stored state, in the same storage. The accounts
  // load once: true when they are loaded. The plugins' own state: true only
  // when every plugin's load (save) succeeded.
  virtual bool LoadAccounts() = 0;
  virtual bool LoadPluginStates() = 0;
  virtual bool SavePluginStates() = 0;

 protected:
  ~IPresetHost() = default;
};

}  // namespace brelvox
