// The JSON command protocol of an instance: one request of one client in,
// exactly one answer text out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/instance_access.h"
#include "services/json_client.h"

namespace brelvox {

// The longest request taken; a longer one is a bad request.
inline constexpr size_t kMaxJsonRequestBytes = 524288;

// Update thread. Answers request for client: the first member of the
// request object names the command, its value is the argument. Sets
// needsSave when the answer asks for a later save (never clears it).
// Exceptions of the operations pass to the caller.
std::string ProcessJsonCommand(ICommandInstance& instance, std::string_view request,
                               services::CJsonClientContext& client, bool& needsSave);

}  // namespace brelvox
