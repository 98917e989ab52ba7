// One complete web server around a process link: options, the request
// pipeline and routes, the HTTP and HTTPS listeners, and its stop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "web/server/api/json_api.h"
#include "web/server/api/ws_bridge.h"
#include "web/server/http_listener.h"
#include "web/server/process_link.h"
#include "web/server/router.h"
#include "web/server/server_options.h"
#include "web/server/template_data.h"

namespace brelvox::web {

struct Config {
  // Adds routes after all of the server's own.
  std::function<void(Router&)> AdditionalMux;
  // The provider of the pages' template data; none: a new TemplateData.
  std::shared_ptr<web::DataProvider> DataProvider;
  bool QuitOnGenerateError = false;
  std::string SSL_cert_path;
  std::string SSL_priv_path;
  Params params;

  // Not options: bounds that tests lower, where the listeners bind (empty:
  // every interface) and the session key file used when the options name
  // none (empty: a random key per start).
  ServerLimits limits;
  api::JsonApiLimits json_limits;
  api::BridgeLimits bridge_limits;
  std::string listen_address;
  std::string session_key_default_path;
};

class WebServer {
 public:
  virtual ~WebServer() = default;
  // Whether the start opened the HTTP and the HTTPS listener.
  virtual std::pair<bool, bool> IsListening() const = 0;
  virtual std::string LogHeader() const = 0;
  virtual void SetLogHeader(const std::string& header) = 0;
  // Shuts both listeners down within the time; empty when both finished in
  // time, else the failure (the server is then closed at once).
  virtual std::string Stop(int milliseconds) = 0;
  // Waits until the server has closed.
  virtual void Wait() = 0;
};

// Never fails: what cannot be set up is logged and left out. A port of 0
// leaves that listener out.
std::shared_ptr<WebServer> Serve(int http_port, int https_port, std::shared_ptr<Conn> conn, Config config);

// A random (version 4) UUID in its 36-character lower-case form.
std::string NewRunUuid();

}  // namespace brelvox::web
