/*
 * Keeps the two change counters moving with every edit of the bounded entry list, since readers
 * judge their copies by them.
 */
#include "core/undo_stack.h"

#include <utility>

namespace brelvox {

json_undoredo_entry& UndoRedoStack::Push(const std::tm& time, const JsonValue& value) {
  // At 30 entries the oldest goes first, leaving 29, so the append never takes the stack past 30.
  if (entries.size() >= kCapacity) PruneOldest();
  ++pushed;
  return entries.emplace_back(time, value);
}

void UndoRedoStack::Clear() {
  entries.clear();
  pushed += static_cast<uint32_t>(kCapacity);
  ++pruned;
}

void UndoRedoStack::PruneOldest() {
  if (entries.empty()) return;
  ++pruned;
  entries.pop_front();
}

void UndoRedoStack::PopNewest() {
  if (entries.empty()) return;
  entries.pop_back();
  ++pushed;
}

void UndoRedoHistory::CopyFrom(const UndoRedoHistory& other) {
  // Without this, Clear would empty the source before it is read.
  if (&other == this) return;
  for (auto [to, from] : {std::pair{&undo, &other.undo}, std::pair{&redo, &other.redo}}) {
    to->Clear();
    for (const json_undoredo_entry& entry : from->entries) to->Push(entry.time, entry.action);
  }
}

}  // namespace brelvox
