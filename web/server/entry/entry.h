// The web server's entry points with C linkage: option maps and servers kept
// in two process-wide tables under their ids. The C interface reaches them
// through the adapter this module registers at load.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brelvoxa.h"

extern "C" {

// Whether the start opened the HTTP and the HTTPS listener.
struct GoServer_Status {
  bool http;
  bool https;
};

// Option maps: ids from 1 on, never reused.
int64_t GoServer_NewParams(void);
// Both texts are copied; an existing key takes the new value.
void GoServer_ParamsAdd(int64_t map, const char* key, const char* value);
void GoServer_ParamsFree(int64_t map);

// Servers: ids from 0 on, never reused. A start never fails; an absent map id
// runs on the defaults. The map stays the caller's to free.
BRELVOXA_API int64_t GoServer_internal(int32_t http_port, int32_t https_port, brelvoxa_instance* instance,
                                       int64_t map, const char* log_header);
BRELVOXA_API int64_t GoServer_ws(int32_t http_port, int32_t https_port, const char* ip, size_t ip_length,
                                 int32_t json_port, int64_t map);
// True when the server stopped and left the table.
BRELVOXA_API bool GoServer_Stop(int64_t server, int32_t timeout_ms);
BRELVOXA_API GoServer_Status GoServer_GetStatus(int64_t server);

}  // extern "C"

namespace brelvox::web {

// Stops (1000 ms, then by force) every server still linked in-process to the
// instance, with a warning for each.
void StopInstanceServers(brelvoxa_instance* instance);

}  // namespace brelvox::web
