// The members a client's "get", "change" or "set" names, checked against the
// state document before anything is answered or changed.
#pragma once

#include "commands/instance_access.h"
#include "core/json.h"
#include "core/json_result.h"

namespace brelvox {

namespace services {
struct CJsonClientContext;
}

// Update thread. Fails with "unknown member" and the member's path (printed
// "unknown member in settings.gain.inn") for the first member of request, in
// document order and depth first, that the state document does not have.
// Members named after one of the client's plugins belong to the plugin and
// are not looked at. A storage member (the preset and state files carry it,
// clients neither see nor change it) is let through, since its readers
// ignore it for clients, and its path is logged at VERB once. A member
// addressed as key[i] is known when key is; an element's members are
// compared with the document's first element (none to compare with when
// the list is empty). A request that is not an object is left to the command.
CJsonResult CheckRequestMembers(ILiveState& instance, services::CJsonClientContext& client,
                                const JsonValue& request);

}  // namespace brelvox
