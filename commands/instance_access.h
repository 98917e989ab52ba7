// What the commands need of the instance they run on, one interface per
// user: the state answers read the live state, the set command changes it,
// the undo engine reads and sets through both, and the dispatcher's rows
// reach all of it, the accounts, the "_info" answer and the process
// description. The processing object implements them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/accounts/account_holder.h"
#include "core/json.h"
#include "params/bind.h"

namespace brelvox {

class CPreset;
struct CProcessorState;
struct LiveRecordHolds;
class PluginClientContext;
class UndoRedoContext;

// The mode bit of the state answer that skips the status refresh (the undo
// store's reads, preset saves); the state writer does not read it.
inline constexpr BindFlags BindNoStatusRefresh = BindPresetTagsOnly;

// The live processor state and what guards it.
class ILiveState {
 public:
  // The chain's status read-out and the delays, at most every 16 ms unless forced.
  virtual void RefreshStatus(bool force) = 0;
  virtual std::mutex& ParameterLock() = 0;
  // The live state; write it only under the parameter lock.
  virtual CProcessorState& State() = 0;

 protected:
  ~ILiveState() = default;
};

// What the set command changes besides the live state.
class ISetTarget : public ILiveState {
 public:
  // The preset library: a name in "presetinfo" loads that preset on air.
  virtual CPreset& Presets() = 0;
  // Records the undo step of a change.
  virtual UndoRedoContext& UndoEngine() = 0;
  // The changed settings pass, which hands the changes to the chain.
  virtual void ApplyChangedSettings() = 0;
  // Opened by a set while the live state holds values it may still put back.
  virtual LiveRecordHolds& LiveHolds() = 0;
  // Sets in value one member per active plugin that answers key.
  virtual void CollectPluginsJson(JsonValue& value, const char* key) = 0;

 protected:
  ~ISetTarget() = default;
};

// What the undo engine needs besides the set command.
class IUndoOwner : public ISetTarget {
 public:
  // Undo and redo steps go through the plugins too.
  virtual bool UndoIncludesPlugins() const = 0;
  // The loaded plugins' names in list order.
  virtual std::vector<std::string> PluginNames() const = 0;

 protected:
  ~IUndoOwner() = default;
};

// The instance as the dispatcher's rows reach it.
class ICommandInstance : public IUndoOwner, public IAccountHolder {
 public:
  // The "_info" answer into answer, with each plugin of plugins.
  virtual JsonValue& BuildInfoAnswer(JsonValue& answer,
                                     const std::vector<std::shared_ptr<PluginClientContext>>& plugins) = 0;
  // The process description ("_vars_xml").
  virtual const std::string& ProcessDescription() const = 0;

 protected:
  ~ICommandInstance() = default;
};

}  // namespace brelvox
