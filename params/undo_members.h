// The undo and redo history in JSON: the member "undoredo" of the state
// document, of the state file and of preset files, and its change reports.
//
//   {"undo": stack, "redo": stack, "has_undo": bool, "has_redo": bool}
//
// A stack travels in the forms of params/json_stack.h with undo entries as
// elements, each {"time": "2024-03-01T12:00:00Z" or null when unset,
// "action": the step's value}. The whole-stack form holds at most 30
// entries; a change report sends the whole stack when 30 or more entries
// were pushed (a clear counts 30) since the reader's copy, else the changes.
#pragma once

#include "core/json.h"
#include "core/json_result.h"
#include "core/undo_stack.h"
#include "params/bind.h"

namespace brelvox {

// One entry into target (null, or an object whose members BindExistingOnly
// refreshes): "time", then "action" (a copy). An object left without members
// becomes null.
CJsonResult WriteJsonUndoEntry(JsonValue& target, const json_undoredo_entry& entry, BindFlags flags);
// One entry from source: null changes nothing; not an object fails with
// " JSON is not an object but ...". "time" as a date, "action" copied.
// The first failure ends the entry unless BindContinueOnError.
CJsonResult ReadJsonUndoEntry(const JsonValue& source, json_undoredo_entry& entry, BindFlags flags);

// The whole-stack form of stack into value, which must be null (else
// "JSON stack can not request only some elements" and value is left). A
// failed entry ends the write, leaving value an empty object, unless
// BindContinueOnError keeps it as a detail.
CJsonResult WriteJsonUndoStack(JsonValue& value, const UndoRedoStack& stack, BindFlags flags);
// The same as the member key of target (member write frame).
CJsonResult WriteJsonUndoStackMember(JsonValue& target, BindFlags flags, const char* key, const UndoRedoStack& stack);
// Replaces stack by the entries of the member key: the whole-stack form, or
// a plain array of entries (older files; logged at VERB5). Anything else
// fails and leaves stack. The stack is cleared and every entry pushed, so
// only the last 30 remain and every reader's next report is the whole stack.
CJsonResult ReadJsonUndoStackMember(const JsonValue& object, BindFlags flags, const char* key, UndoRedoStack& stack);
// The change report of stack against the reader's copy, which it brings up
// to date (nothing at all when neither counter moved).
CJsonResult DiffJsonUndoStackMember(JsonValue& target, BindFlags flags, const char* key, const UndoRedoStack& current,
                                    UndoRedoStack& previous);

// The value of "undoredo": undo, redo, has_undo, has_redo. The first failure
// ends it; an object left without members becomes null.
CJsonResult WriteJsonUndoRedo(JsonValue& target, const UndoRedoHistory& history, BindFlags flags);
// Reads "undo" and then "redo"; the booleans and other members are ignored.
CJsonResult ReadJsonUndoRedo(const JsonValue& source, UndoRedoHistory& history, BindFlags flags);
// The change report against a client's copy. The booleans are reported when
// they differ from what the copy last showed or their stack is sent whole;
// under BindReportAll always.
CJsonResult DiffJsonUndoRedo(JsonValue& target, const UndoRedoHistory& current, UndoRedoHistory& previous,
                             BindFlags flags);
// Empties both stacks of the copy and inverts its shown booleans, so that the
// next report holds them all.
void MakeAllDifferentUndoRedo(const UndoRedoHistory& current, UndoRedoHistory& previous);

// WriteJsonUndoRedo as the member key of a stored document (member write
// frame): the storage writes "undoredo" with it.
CJsonResult WriteJsonUndoRedoMemberStored(JsonValue& parent, BindFlags flags, const char* key,
                                          const UndoRedoHistory& history);

}  // namespace brelvox
