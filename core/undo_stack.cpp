#include "core/undo_stack.h"

namespace brelvox {

json_undoredo_entry& UndoRedoStack::Push(const std::tm& time, const JsonValue& value) {
  if (entries.size() >= kCapacity) {
    ++pruned;
    entries.pop_front();
  }
  ++pushed;
  return entries.emplace_back(time, value);
}

void UndoRedoStack::Clear() {
  entries.clear();
  pushed += static_cast<uint32_t>(kCapacity);
  ++pruned;
}

void UndoRedoStack::PopNewest() {
  if (entries.empty()) return;
  entries.pop_back();
  ++pushed;
}

}  // namespace brelvox
