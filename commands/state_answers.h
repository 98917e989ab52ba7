// The answers of "get" and "change": the instance's own state document,
// a client's change report of it, and the plugins' parts for a client with
// plugin contexts.
#pragma once

#include <string_view>

#include "commands/instance_access.h"
#include "core/json.h"
#include "core/json_result.h"
#include "params/bind.h"
#include "services/json_client.h"

namespace brelvox {

// The first of client's plugin contexts named exactly name, or null.
PluginClientContext* FindPluginContext(services::CJsonClientContext& client, std::string_view name);

// Update thread. The state document into answer: null asks for all of it;
// with BindExistingOnly an object asks for the members it names. Refreshes
// the status first (not forced) unless mode has BindNoStatusRefresh. A
// failure is logged at ERROR ("GetJSON:").
CJsonResult WriteStateJSON(ILiveState& instance, JsonValue& answer, BindFlags mode);

// Update thread. The "get" (change false) or "change" answer for a client
// with plugin contexts: the instance's own members first (WriteStateJSON, or
// DiffToJSON with firstRequest as its full report), then every plugin's
// answer under the plugin's name. A member of the template named exactly
// as a plugin goes to that plugin alone; a template that is not an object
// goes to the own answer, which refuses it. A plugin call that fails or
// answers with text that does not parse fails the whole answer, with the
// plugin's name in the path.
CJsonResult BuildStateAnswer(ILiveState& instance, services::CJsonClientContext& client, JsonValue& answer,
                             BindFlags mode, bool firstRequest, bool change);

// Update thread. Refreshes the instance's status (not forced), then, under
// the instance's parameter lock, reports into target what differs between
// the live state and the client's snapshot and brings the snapshot up to
// date. target is the request's template: null for everything, an object
// (with BindExistingOnly) for the members it names. With fullReport
// everything the template names is reported and taken into the snapshot.
// A failure is logged at ERROR.
CJsonResult DiffToJSON(ILiveState& instance, services::CJsonClientContext& client, JsonValue& target,
                       BindFlags flags, bool fullReport);

}  // namespace brelvox
