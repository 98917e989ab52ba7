// Undo and redo steps and the bounded stack that holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>

#include "core/json.h"

namespace brelvox {

// One undo or redo step: when the change was made (UTC) and the JSON value
// that describes it. Copies are deep.
struct json_undoredo_entry {
  json_undoredo_entry() = default;
  json_undoredo_entry(const std::tm& changed, const JsonValue& value) : time(changed), action(value, JsonAlloc()) {}
  json_undoredo_entry(const json_undoredo_entry& other) : time(other.time), action(other.action, JsonAlloc()) {}
  json_undoredo_entry& operator=(const json_undoredo_entry& other) {
    if (this != &other) {
      time = other.time;
      action.CopyFrom(other.action, JsonAlloc());
    }
    return *this;
  }
  json_undoredo_entry(json_undoredo_entry&&) noexcept = default;
  json_undoredo_entry& operator=(json_undoredo_entry&&) noexcept = default;

  // The same instant (DatesEqual, core/date.h) and equal actions
  // (JsonValuesEqual); defined with the JSON members in params/undo_members.cpp.
  bool operator==(const json_undoredo_entry& other) const;

  std::tm time{};
  JsonValue action;
};

// At most kCapacity steps, oldest at the front. The two counters only grow
// (wrapping modulo 2^32); a reader that keeps a copy compares them with its
// copy's to tell whether it can report the difference as removals and
// additions or must send the whole stack again. Every change of the entries
// moves at least one counter.
class UndoRedoStack {
 public:
  static constexpr size_t kCapacity = 30;

  // Appends a deep copy of the value; a full stack first drops its oldest
  // entry (pruned + 1). pushed + 1.
  json_undoredo_entry& Push(const std::tm& time, const JsonValue& value);
  // Removes every entry: pushed + kCapacity, pruned + 1, so that every
  // reader's next report is the whole stack.
  void Clear();
  // Drops the oldest entry: pruned + 1. Nothing happens on an empty stack.
  void PruneOldest();
  // Takes the newest entry off (undo and redo do this): pushed + 1, so that
  // readers see the removal. Nothing happens on an empty stack.
  void PopNewest();

  std::deque<json_undoredo_entry> entries;
  uint32_t pushed = 0;  // entries ever appended; Clear adds kCapacity, PopNewest 1
  uint32_t pruned = 0;  // times entries were dropped at the front
};

// The undo and the redo stack of one processor state or preset. Copies take
// the other's entries and counters.
struct UndoRedoHistory {
  json_undoredo_entry& PushUndo(const std::tm& time, const JsonValue& action) { return undo.Push(time, action); }
  json_undoredo_entry& PushRedo(const std::tm& time, const JsonValue& action) { return redo.Push(time, action); }
  // Clears each stack and pushes copies of the other's entries, oldest
  // first, so that every reader's next report holds the whole stacks.
  // Nothing happens when other is this history.
  void CopyFrom(const UndoRedoHistory& other);

  UndoRedoStack undo;
  UndoRedoStack redo;
  // In a reader's copy: has_undo and has_redo as its change reports last
  // gave them. The copy's stacks cannot tell, as a report that does not
  // name a stack leaves that stack's copy behind.
  bool undoShown = false;
  bool redoShown = false;
};

}  // namespace brelvox
