// The web server's entry points as the C interface calls them. The web
// server registers its implementation once at load; until one is registered
// the start functions refuse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brelvoxa.h"

namespace brelvox::capi {

class IWebServerEntry {
 public:
  // A new, empty option map of the web server.
  virtual int64_t NewParams() = 0;
  virtual void ParamsAdd(int64_t map, const char* key, const char* value) = 0;
  virtual void ParamsFree(int64_t map) = 0;
  // A server that calls the instance in this process; its id (0 or more).
  virtual int64_t Internal(int32_t httpPort, int32_t httpsPort, brelvoxa_instance* instance, int64_t map,
                           const char* instanceName) = 0;
  // A server whose process link is a TCP connection to ip (length bytes) and jsonPort.
  virtual int64_t Ws(int32_t httpPort, int32_t httpsPort, const char* ip, size_t length, int32_t jsonPort,
                     int64_t map) = 0;
  // True when the server stopped and was removed.
  virtual bool Stop(int64_t server, int32_t timeoutMs) = 0;
  // HTTP and HTTPS listener running; both false for an unknown id.
  virtual void GetStatus(int64_t server, bool& http, bool& https) = 0;
  // Stops every server still linked in-process to the instance, which is
  // about to be released.
  virtual void StopInstanceServers(brelvoxa_instance* instance) = 0;

 protected:
  ~IWebServerEntry() = default;
};

// Registers (or, with null, removes) the web server's entry points.
void SetWebServerEntry(IWebServerEntry* entry);
IWebServerEntry* WebServerEntry();

}  // namespace brelvox::capi
