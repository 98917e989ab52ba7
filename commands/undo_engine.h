// The undo engine of one instance: it takes the values a set request is about
// to overwrite, records them as an undo step (merging quick bursts of
// like-shaped changes into one step) and takes undo and redo steps.
//
// Update thread only; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/instance_access.h"
#include "core/json.h"
#include "core/json_lookup.h"
#include "core/undo_stack.h"

namespace brelvox {

class PluginClientContext;
namespace services {
struct CJsonClientContext;
}

// The shape of a value: an object keeps its members in order, an object
// member becomes its shape and every other member null; anything but an
// object is null.
JsonValue JsonShape(const JsonValue& value);

// The step count of an "undo" or "redo" request: a number truncated toward
// zero and held to the 32-bit signed range.
int32_t StepCountFromJson(const JsonValue& number);

class UndoRedoContext {
 public:
  // Nanoseconds of a monotonic clock: the 5 s window that merges changes.
  using Clock = std::function<int64_t()>;
  // The plugins that take part in undo and redo, in list order: their
  // names (where a request's watched member may sit inside a plugin's
  // member) and new client contexts for a step's stand-in client, each
  // named after its plugin. Unset parts fall back to the owner's plugin
  // names and to no contexts.
  struct PluginSource {
    std::function<std::vector<std::string>()> names;
    std::function<std::vector<std::shared_ptr<PluginClientContext>>()> contexts;
  };

  // Two changes of the same shape within this many nanoseconds of the last
  // recorded step make one step.
  static constexpr int64_t kMergeWindowNs = 4'999'999'999;

  // memberName is the set request's member that makes a change undoable
  // ("preset"); history belongs to the owner's state.
  UndoRedoContext(IUndoOwner& owner, std::string memberName, UndoRedoHistory& history);

  // The current values of exactly the members request names (its shape
  // filled by the state writer without status refresh; with plugins in
  // undo, through the instance's get answer for client), or null when
  // request is not an object or the values cannot be read (WARN "Undoredo
  // GetValueForUndo FAILED").
  JsonValue GetValueForUndo(const JsonValue& request, services::CJsonClientContext* client);
  // Records undoValue as a step after request was applied, unless there is
  // nothing to record or request merges into the newest step (same shape
  // within the window). A new step empties the redo stack.
  void SubmitChange(const JsonValue& undoValue, const JsonValue& request);
  // One step back or forward. False when the stack is empty, and when the
  // step's action could not be applied: then both stacks stay as they were.
  // On success the values the step overwrote go onto the other stack and the
  // step leaves its own. When applying the step replaced the history (a
  // preset load), the new history is left as it is.
  bool UndoChange();
  bool RedoChange();

  // Up to count steps, stopping at the first that fails, and after a step
  // that replaced the history: the steps after it would be another
  // history's, which may hold that same step again. count < 1 takes none and
  // answers true; otherwise the answer of the last step tried. taken (when
  // given) receives the number of steps taken.
  // may_take (when given) sees each step's action before it is taken; a step
  // it refuses stays where it is and ends the count with false, and refused
  // (when given) is set.
  using StepFilter = std::function<bool(const JsonValue& action)>;
  bool UndoSteps(int32_t count, int32_t* taken = nullptr, const StepFilter& may_take = {}, bool* refused = nullptr);
  bool RedoSteps(int32_t count, int32_t* taken = nullptr, const StepFilter& may_take = {}, bool* refused = nullptr);

  void SetClock(Clock clock) { clock_ = std::move(clock); }
  void SetPluginSource(PluginSource source) { plugins_ = std::move(source); }

 private:
  // replaced (when given) tells whether applying the step replaced the
  // history.
  bool TakeStep(bool redo, bool* replaced = nullptr);
  bool Steps(bool redo, int32_t count, int32_t* taken, const StepFilter& may_take, bool* refused);
  // Fills the shape of value with the current values.
  bool ReadCurrent(const JsonValue& value, services::CJsonClientContext* client, JsonValue& filled);
  bool PluginsTakePart() const;
  std::vector<std::string> PluginNames() const;

  IUndoOwner& owner_;
  std::string memberName_;
  UndoRedoHistory& history_;
  Clock clock_;
  PluginSource plugins_;
  int64_t lastStepTime_ = 0;
  bool stepRecorded_ = false;  // lastStepTime_ holds a step's time
  // history_.undo.pruned just after that step: a preset load replaces the
  // history (a clear moves the counter), and a change never merges into a
  // step of the history it replaced.
  uint32_t prunedAtStep_ = 0;
};

}  // namespace brelvox
