// The "set" command: a client's request (or an undo or redo step) applied to
// the live processor state, the requesting client's snapshot and the
// plugins. The processing object's ApplySet and SetJSON forward here.
#pragma once

#include "commands/instance_access.h"
#include "core/json.h"
#include "core/json_result.h"
#include "params/bind.h"
#include "params/processor_state.h"

namespace brelvox {

namespace services {
struct CJsonClientContext;
}

// The binding flags of a client's "set" and of an undo or redo step.
inline constexpr BindFlags kSetRequestFlags = BindPresetTagsOnly;
inline constexpr BindFlags kUndoStepFlags = BindExistingOnly | BindPresetTagsOnly;

// "preset_changed" of state: the preset differs from its saved form, or its
// description from the entry of the preset list that names it (searched by
// name when the remembered index does not name it; -1 when none does).
void UpdatePresetChanged(CProcessorState& state);

// Update thread. Hands members named exactly after one of client's plugin
// contexts to that plugin ({"set": value}), the rest to SetStateJSON (with
// client's snapshot as reference), records the undo step of the whole
// request (unless fromUndo) and, when a plugin took part, refreshes the
// plugins' preset parts and "preset_changed". A null request does nothing;
// any other non-object fails with "Invalid JSON syntax: waiting for an
// object but has ...". A failure records no step.
CJsonResult ApplySetRequest(ISetTarget& instance, services::CJsonClientContext* client, const JsonValue& request,
                            BindFlags flags, bool fromUndo);

// Update thread. Reads request into the live state, then into reference; a
// name in "presetinfo" loads that preset on air. Any failure sets back what
// was applied, from the values taken before. Always recomputes
// "preset_changed" and hands the changes to the chain. Unless noUndo, a
// successful change whose values differ from those before records a step.
CJsonResult SetStateJSON(ISetTarget& instance, const JsonValue& request, BindFlags mode, CProcessorState* reference,
                         bool noUndo);

}  // namespace brelvox
