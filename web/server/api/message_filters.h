// The rights filters on the commands a browser or an HTTP client sends to the
// processing side and on the answers coming back: a refused command is
// refused whole, an answer is delivered pruned of what the caller may not see.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "web/server/auth/access.h"

namespace brelvox::web::api {

// The module names of the processing side; the empty name is the main
// module, whose members lie at the top of a command's value.
using ModuleList = std::vector<std::string>;

// Levels of member names; a level whose first name begins with "!" keeps
// only the names listed (each without its "!") and ends the path there. An
// empty level acts as one empty name, which stays on the same object.
using FilterPath = std::vector<std::vector<std::string>>;

// Removes the members the path names; true when anything was removed.
// Values that are not objects are left alone.
bool Filterout(JsonValue& value, const FilterPath& path);

bool Filterout_ViewPreset(const ModuleList& modules, JsonValue& value, bool load_preset);
bool Filterout_WritePreset(const ModuleList& modules, JsonValue& value, bool load_preset);
bool Filterout_LoadPreset(const ModuleList& modules, JsonValue& value);

// A text that opens an object whose first member name begins with "_": the
// server's own commands, never taken from a client.
bool IsInternalCommand(std::string_view text);

// Whether the caller may send the command; on acceptance `text` holds what
// to send: an administrator's single-line text unchanged, otherwise the
// decoded command written again by the JSON writer.
bool Allowed_Send(const ModuleList& modules, const auth::Access& access, std::string& text);

// Whether the caller may receive the answer; prunes it in place.
bool Allowed_Rec(const ModuleList& modules, const auth::Access& access, JsonValue& answer);

}  // namespace brelvox::web::api
