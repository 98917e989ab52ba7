#include "params/undo_members.h"

#include <string_view>

#include "core/date.h"
#include "core/log.h"
#include "params/json_date.h"
#include "params/json_member.h"
#include "params/json_primitives.h"
#include "params/json_record.h"
#include "params/json_stack.h"
#include "params/json_values.h"

namespace brelvox {

bool json_undoredo_entry::operator==(const json_undoredo_entry& other) const {
  return DatesEqual(time, other.time) && JsonValuesEqual(action, other.action);
}

namespace {

CJsonResult StackFailure(const char* text) {
  CJsonResult result(false);
  result.message << text;
  return result;
}

// Folds a step's result into result; false stops the caller.
bool Fold(CJsonResult& result, CJsonResult step, BindFlags flags) {
  result.Merge(std::move(step));
  if (!result.ok && Has(flags, BindContinueOnError)) result.KeepFailureAsDetail();
  return result.ok;
}

// The entries of a stored stack value: the whole-stack form or a plain array.
CJsonResult StackElements(const JsonValue& value, const JsonValue*& elements) {
  if (value.IsArray()) {
    BVX_LOG(kVerb5) << "JSON stack build from array (compatibility)";
    elements = &value;
    return {};
  }
  if (!value.IsObject()) return StackFailure("JSON stack needs a tevorax_class member object");
  auto marker = value.FindMember("tevorax_class");
  if (marker == value.MemberEnd() || !marker->value.IsObject())
    return StackFailure("JSON stack needs a tevorax_class member object");
  auto name = marker->value.FindMember("name");
  if (name == marker->value.MemberEnd() || !name->value.IsString() ||
      std::string_view(name->value.GetString(), name->value.GetStringLength()) != "stack")
    return StackFailure("JSON stack needs a tevorax_class.name=='stack'");
  auto set = marker->value.FindMember("set");
  if (set == marker->value.MemberEnd() || !set->value.IsArray()) return StackFailure("JSON stack needs a 'set'");
  elements = &set->value;
  return {};
}

class UndoStackOps {
 public:
  UndoStackOps(const UndoRedoStack& current, UndoRedoStack& previous) : current_(current), previous_(previous) {}
  uint32_t PushedSince() const { return current_.pushed - previous_.pushed; }
  uint32_t PrunedSince() const { return current_.pruned - previous_.pruned; }
  size_t PreviousCount() const { return previous_.entries.size(); }
  size_t CurrentCount() const { return current_.entries.size(); }
  bool Equal(size_t p, size_t c) const { return previous_.entries[p] == current_.entries[c]; }
  CJsonResult WriteElement(JsonValue& value, size_t c, BindFlags flags) const {
    return WriteJsonUndoEntry(value, current_.entries[c], flags);
  }
  CJsonResult WriteFull(JsonValue& value, BindFlags flags) const { return WriteJsonUndoStack(value, current_, flags); }
  void Assign() { previous_ = current_; }

 private:
  const UndoRedoStack& current_;
  UndoRedoStack& previous_;
};

}  // namespace

CJsonResult WriteJsonUndoEntry(JsonValue& target, const json_undoredo_entry& entry, BindFlags flags) {
  if (!OpenContainer(target, flags)) return NotAnObjectContainer(target);
  CJsonResult result = WriteJsonDate(target, flags, "time", entry.time);
  if (!result.ok) return result;
  result =
      WriteJsonMember(target, flags, "action", MemberLookup::kExact, [&](JsonValue& prepared, BindFlags, ptrdiff_t) {
        prepared.CopyFrom(entry.action, JsonAlloc());
        return CJsonResult();
      });
  if (!result.ok) return result;
  if (target.ObjectEmpty()) target.SetNull();
  return {};
}

CJsonResult ReadJsonUndoEntry(const JsonValue& source, json_undoredo_entry& entry, BindFlags flags) {
  if (source.IsNull()) return {};
  if (!source.IsObject()) return record_detail::NotAnObjectValue(source);
  CJsonResult result;
  if (Fold(result, ReadJsonDate(source, flags, "time", entry.time), flags)) {
    Fold(result,
         ReadJsonMember(source, flags, "action", MemberLookup::kExact,
                        [&](const JsonValue& value, ptrdiff_t) { return ReadJsonRaw(value, entry.action, flags); }),
         flags);
  }
  return result;
}

CJsonResult WriteJsonUndoStack(JsonValue& value, const UndoRedoStack& stack, BindFlags flags) {
  if (!value.IsNull()) return StackRequestRefused();
  JsonValue set(rapidjson::kArrayType);
  set.Reserve(static_cast<rapidjson::SizeType>(stack.entries.size()), JsonAlloc());
  CJsonResult result;
  for (size_t i = 0; i < stack.entries.size(); ++i) {
    JsonValue element;
    CJsonResult entry = WriteJsonUndoEntry(element, stack.entries[i], flags);
    entry.AddPathIndex(i);
    if (!Fold(result, std::move(entry), flags)) {
      value.SetObject();
      return result;
    }
    set.PushBack(element, JsonAlloc());
  }
  MakeStackObject(value).AddMember("set", set, JsonAlloc());
  return result;
}

CJsonResult WriteJsonUndoStackMember(JsonValue& target, BindFlags flags, const char* key, const UndoRedoStack& stack) {
  return WriteJsonStackMember(target, flags, key,
                              [&](JsonValue& value, BindFlags f) { return WriteJsonUndoStack(value, stack, f); });
}

CJsonResult ReadJsonUndoStackMember(const JsonValue& object, BindFlags flags, const char* key, UndoRedoStack& stack) {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact, [&](const JsonValue& value, ptrdiff_t) {
    const JsonValue* elements = nullptr;
    CJsonResult result = StackElements(value, elements);
    if (!result.ok) return result;
    stack.Clear();
    for (rapidjson::SizeType i = 0; i < elements->Size(); ++i) {
      json_undoredo_entry entry;
      CJsonResult read = ReadJsonUndoEntry((*elements)[i], entry, flags);
      read.AddPathIndex(i);
      if (!Fold(result, std::move(read), flags)) break;
      stack.Push(entry.time, entry.action);
    }
    return result;
  });
}

CJsonResult DiffJsonUndoStackMember(JsonValue& target, BindFlags flags, const char* key, const UndoRedoStack& current,
                                    UndoRedoStack& previous) {
  UndoStackOps ops(current, previous);
  return DiffJsonStackMember(target, flags, key, UndoRedoStack::kCapacity, ops);
}

CJsonResult WriteJsonUndoRedo(JsonValue& target, const UndoRedoHistory& history, BindFlags flags) {
  if (!OpenContainer(target, flags)) return NotAnObjectContainer(target);
  CJsonResult result = WriteJsonUndoStackMember(target, flags, "undo", history.undo);
  if (result.ok) result = WriteJsonUndoStackMember(target, flags, "redo", history.redo);
  if (result.ok) result = WriteJsonBool(target, flags, "has_undo", !history.undo.entries.empty());
  if (result.ok) result = WriteJsonBool(target, flags, "has_redo", !history.redo.entries.empty());
  if (!result.ok) return result;
  if (target.ObjectEmpty()) target.SetNull();
  return {};
}

CJsonResult ReadJsonUndoRedo(const JsonValue& source, UndoRedoHistory& history, BindFlags flags) {
  if (source.IsNull()) return {};
  if (!source.IsObject()) return record_detail::NotAnObjectValue(source);
  CJsonResult result = ReadJsonUndoStackMember(source, flags, "undo", history.undo);
  if (result.ok) result = ReadJsonUndoStackMember(source, flags, "redo", history.redo);
  return result.ok ? CJsonResult() : result;
}

CJsonResult DiffJsonUndoRedo(JsonValue& target, const UndoRedoHistory& current, UndoRedoHistory& previous,
                             BindFlags flags) {
  if (!OpenContainer(target, flags)) return NotAnObjectContainer(target);
  const bool reportAll = Has(flags, BindReportAll);
  // A stack sent whole in this report takes its flag along, so that a reader
  // whose copy was cleared (a full report that did not name the flag) gets
  // both; a stack the report does not send leaves its flag as last shown.
  const auto goesWhole = [](const UndoRedoStack& c, const UndoRedoStack& p) {
    return c.pushed - p.pushed >= UndoRedoStack::kCapacity;
  };
  const bool undoWhole = goesWhole(current.undo, previous.undo);
  const bool redoWhole = goesWhole(current.redo, previous.redo);
  CJsonResult result = DiffJsonUndoStackMember(target, flags, "undo", current.undo, previous.undo);
  if (result.ok) result = DiffJsonUndoStackMember(target, flags, "redo", current.redo, previous.redo);
  if (!result.ok) return result;
  const auto flagShown = [&](bool whole, const UndoRedoStack& c, const UndoRedoStack& p, bool has, bool& shown) {
    if (reportAll || (whole && c.pushed == p.pushed)) shown = !has;
  };
  const bool hasUndo = !current.undo.entries.empty();
  const bool hasRedo = !current.redo.entries.empty();
  flagShown(undoWhole, current.undo, previous.undo, hasUndo, previous.undoShown);
  flagShown(redoWhole, current.redo, previous.redo, hasRedo, previous.redoShown);
  result = DiffJsonBool(target, flags, "has_undo", hasUndo, previous.undoShown);
  if (result.ok) result = DiffJsonBool(target, flags, "has_redo", hasRedo, previous.redoShown);
  if (!result.ok) return result;
  if (target.ObjectEmpty()) target.SetNull();
  return {};
}

void MakeAllDifferentUndoRedo(const UndoRedoHistory& current, UndoRedoHistory& previous) {
  previous.undo.Clear();
  previous.redo.Clear();
  previous.undoShown = current.undo.entries.empty();
  previous.redoShown = current.redo.entries.empty();
}

CJsonResult WriteJsonUndoRedoMemberStored(JsonValue& parent, BindFlags flags, const char* key,
                                          const UndoRedoHistory& history) {
  return WriteJsonMember(parent, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags f, ptrdiff_t) {
    return WriteJsonUndoRedo(prepared, history, f);
  });
}

}  // namespace brelvox
