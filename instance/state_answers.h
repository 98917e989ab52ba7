// A client's change report of the processor state document.
#pragma once

#include <string_view>

#include "core/json.h"
#include "core/json_result.h"
#include "instance/processing.h"
#include "params/bind.h"
#include "services/json_client.h"

namespace brelvox {

// The first of client's plugin contexts named exactly name, or null.
PluginClientContext* FindPluginContext(services::CJsonClientContext& client, std::string_view name);

// Update thread. Refreshes the instance's status (not forced), then, under
// the instance's parameter lock, reports into target what differs between
// the live state and the client's snapshot and brings the snapshot up to
// date. target is the request's template: null for everything, an object
// (with BindExistingOnly) for the members it names. With fullReport
// everything the template names is reported and taken into the snapshot.
// A failure is logged at ERROR.
CJsonResult DiffToJSON(CCloudProcessing& instance, services::CJsonClientContext& client, JsonValue& target,
                       BindFlags flags, bool fullReport);

}  // namespace brelvox
