// The host's table of services for plugins: thin C entries onto the update
// loop's objects (timers, triggers, HTTP requests, file watches, whole-file
// readers, TCP listeners and sessions) and its keep-running count.
#pragma once

#include "plugins/tevora_plugin.h"

namespace brelvox {

// The one static table every plugin receives.
const HostInterfaceTable* PluginHostTable();

}  // namespace brelvox
