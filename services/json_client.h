// The record every JSON client of an instance carries from request to
// request (a JSON port connection, a web client, the host's own requests).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "params/processor_state.h"
#include "services/plugin_json.h"

namespace brelvox::services {

struct CJsonClientContext {
  // Set for a new client: its next "change" reports everything it names.
  // Cleared after every "change", set again when an answer could not be
  // written.
  bool firstRequest = true;
  // What this client was last sent of the processor state document.
  CProcessorState snapshot;
  // One per loaded plugin with a JSON interface, in the instance's plugin
  // order; given when the client is made (CServicesHandle::NewClient).
  std::vector<std::shared_ptr<PluginClientContext>> pluginContexts;
  // The web account store's change count this client last saw.
  uint64_t seenAccountChanges = 0;
  // The host's own clients are trusted; a JSON port connection is once it
  // presented the port secret.
  bool trusted = true;
};

}  // namespace brelvox::services
