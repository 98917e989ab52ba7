/*
 * Offers the web server as C functions that take integer ids, backed by two tables with a mutex
 * each. A caller makes an option map, fills it and starts a server with its id; the start copies
 * the options, so the map can be freed or changed afterwards. Both starts build a Config and a
 * link, in-process or TCP, hand them to Serve and file the result under a new id, through which
 * stop and status find it. An adapter registered during static initialisation passes the C
 * interface's calls to these same functions.
 */
#include "web/server/entry/entry.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capi/instance_access.h"
#include "capi/web_server.h"
#include "presets/preset.h"
#include "web/server/link/direct_link.h"
#include "web/server/link/tcp_link.h"
#include "web/server/serve.h"
#include "web/server/web_log.h"

using brelvox::web::Config;
using brelvox::web::Context;
using brelvox::web::Params;
using brelvox::web::Router;
using brelvox::web::WebLog;
using brelvox::web::WebServer;
namespace http = brelvox::web::http;

namespace {

constexpr const char* kSessionKeyFileName = "web-session.key";
constexpr int32_t kReleaseStopMs = 1000;

// The option maps: ids from 1 on.
class ParamTable {
 public:
  int64_t Add() {
    std::lock_guard<std::mutex> guard(lock_);
    // Incremented before use, so the first id is 1 and 0 never names a map.
    const int64_t id = static_cast<int64_t>(++counter_);
    maps_[id];
    return id;
  }
  bool Set(int64_t id, std::string key, std::string value) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = maps_.find(id);
    if (found == maps_.end()) return false;
    found->second.insert_or_assign(std::move(key), std::move(value));
    return true;
  }
  // Returns a copy made under the lock, so later changes to the map do not reach a server already
  // started from it. An unknown id gives empty options.
  Params Get(int64_t id) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = maps_.find(id);
    return found == maps_.end() ? Params{} : found->second;
  }
  bool Remove(int64_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    return maps_.erase(id) != 0;
  }

 private:
  mutable std::mutex lock_;
  uint64_t counter_ = 0;
  std::map<int64_t, Params> maps_;
};

// The running servers: ids from 0 on, each with the instance it is linked to
// in-process (null for a server on TCP).
class GatewayTable {
 public:
  // The instance pointer is not owned and is only compared, to find the servers of one instance.
  struct Entry {
    std::shared_ptr<WebServer> server;
    brelvoxa_instance* instance = nullptr;
  };

  int64_t Add(Entry entry) {
    std::lock_guard<std::mutex> guard(lock_);
    // Incremented after use, unlike the option maps: the first server gets id 0, which is
    // therefore a valid id.
    const int64_t id = static_cast<int64_t>(counter_++);
    servers_.emplace(id, std::move(entry));
    return id;
  }
  // The shared pointer keeps the server alive for the caller even if another thread removes the id
  // meanwhile.
  std::shared_ptr<WebServer> Get(int64_t id) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = servers_.find(id);
    return found == servers_.end() ? nullptr : found->second.server;
  }
  void Remove(int64_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    servers_.erase(id);
  }
  // Hands out copies so that the caller can stop servers without holding the lock; Remove takes
  // the same non-recursive mutex and would deadlock under it. A null instance would match the
  // servers on TCP.
  std::vector<std::pair<int64_t, std::shared_ptr<WebServer>>> LinkedTo(brelvoxa_instance* instance) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::pair<int64_t, std::shared_ptr<WebServer>>> linked;
    for (const auto& [id, entry] : servers_)
      if (entry.instance == instance) linked.emplace_back(id, entry.server);
    return linked;
  }

 private:
  mutable std::mutex lock_;
  uint64_t counter_ = 0;
  std::map<int64_t, Entry> servers_;
};

// Both live as long as the process: servers may still run while it exits.
ParamTable& ParamMaps() {
  // Never deleted, so no destructor runs at exit. As a function-local static it is created on
  // first use, safely across threads.
  static ParamTable* table = new ParamTable;
  return *table;
}
GatewayTable& Gateways() {
  static GatewayTable* table = new GatewayTable;
  return *table;
}

// "/apphealth": the instance's answer as its host set it.
std::function<void(Router&)> AppHealthRoute(brelvoxa_instance* instance) {
  // The handler keeps the bare instance pointer, so the instance must outlive the server;
  // StopInstanceServers stops linked servers at release for this reason.
  return [instance](Router& router) {
    router.Get("/apphealth", [instance](Context& c) {
      // 503 is the answer if the call below leaves the code untouched.
      int32_t code = static_cast<int32_t>(http::status::service_unavailable);
      char* type = nullptr;
      char* body = nullptr;
      brelvoxa_Webserver_GetAppHealth(instance, &code, &type, &body);
      c.response.result(static_cast<unsigned>(code));
      c.response.set(http::field::content_type, type && *type ? type : "text/plain; charset=utf-8");
      c.response.set("X-Content-Type-Options", "nosniff");
      c.response.body() = body ? body : "";
      // Released only now, after the response has been filled from both strings.
      brelvoxa_Webserver_FreeString(type);
      brelvoxa_Webserver_FreeString(body);
    });
  };
}

// "web-session.key" in the directory of the instance's storage; empty for a
// storage without one.
std::string SessionKeyDefault(brelvoxa_instance* instance) {
  // An empty result means no default path; LoadSessionKey then uses a key for this run only,
  // unless SESSION_KEY_FILE names a file.
  if (!instance) return {};
  const auto& storage = brelvox::capi::FromHandle(instance)->Processing().Presets().Provider();
  const std::filesystem::path directory = storage ? storage->Directory() : std::filesystem::path();
  return directory.empty() ? std::string() : (directory / kSessionKeyFileName).string();
}

// The certificate paths get fields of their own but also stay in params. An unknown map id yields
// a Config with empty params.
Config ConfigOf(int64_t map) {
  Config config;
  config.params = ParamMaps().Get(map);
  if (auto found = config.params.find("SSL_CERTIFICATE_PATH"); found != config.params.end())
    config.SSL_cert_path = found->second;
  if (auto found = config.params.find("SSL_PRIVATE_PATH"); found != config.params.end())
    config.SSL_priv_path = found->second;
  return config;
}

}  // namespace

extern "C" {

int64_t GoServer_NewParams(void) { return ParamMaps().Add(); }

void GoServer_ParamsAdd(int64_t map, const char* key, const char* value) {
  // A null key or value is stored as an empty string.
  if (!ParamMaps().Set(map, key ? key : "", value ? value : "")) WebLog(brelvox::kWarn, "Go Add Param with invalid id");
}

void GoServer_ParamsFree(int64_t map) {
  if (!ParamMaps().Remove(map)) WebLog(brelvox::kWarn, "Go Param Free with invalid id");
}

int64_t GoServer_internal(int32_t http_port, int32_t https_port, brelvoxa_instance* instance, int64_t map,
                          const char* log_header) {
  Config config = ConfigOf(map);
  // Only a server linked in-process gets the health route and a key path beside the instance's
  // storage; both need the instance handle. They are set before Serve, which takes the Config by
  // move.
  config.AdditionalMux = AppHealthRoute(instance);
  config.session_key_default_path = SessionKeyDefault(instance);
  std::shared_ptr<brelvox::web::Conn> conn = brelvox::web::NewDirectConn(instance);
  conn->SetLogHeader(log_header ? log_header : "");
  std::shared_ptr<WebServer> server = brelvox::web::Serve(http_port, https_port, std::move(conn), std::move(config));
  // Filed with its instance so that StopInstanceServers can find it.
  return Gateways().Add({std::move(server), instance});
}

int64_t GoServer_ws(int32_t http_port, int32_t https_port, const char* ip, size_t ip_length, int32_t json_port,
                    int64_t map) {
  Config config = ConfigOf(map);
  // With the option set, the link presents the port's secret first.
  std::string secret;
  if (auto found = config.params.find("JSON_PORT_SECRET"); found != config.params.end()) secret = found->second;
  // The address need not end in a zero byte: exactly ip_length bytes are read, and a null pointer
  // gives an empty address.
  std::shared_ptr<brelvox::web::Conn> conn =
      brelvox::web::NewTcpConn(ip ? std::string(ip, ip_length) : std::string(), json_port, std::move(secret));
  std::shared_ptr<WebServer> server = brelvox::web::Serve(http_port, https_port, std::move(conn), std::move(config));
  // The null instance marks a server on TCP, which the release of an instance leaves running.
  return Gateways().Add({std::move(server), nullptr});
}

bool GoServer_Stop(int64_t server, int32_t timeout_ms) {
  std::shared_ptr<WebServer> found = Gateways().Get(server);
  if (!found) {
    WebLog(brelvox::kWarn, "Stop webserver with unknown server id");
    return false;
  }
  const std::string failure = found->Stop(timeout_ms);
  if (!failure.empty()) {
    WebLog(brelvox::kError, "%sFailed to stop webserver: %v", found->LogHeader(), failure);
    // The id stays in the table after a failed stop, so the caller can still query it or call stop
    // again.
    return false;
  }
  Gateways().Remove(server);
  return true;
}

GoServer_Status GoServer_GetStatus(int64_t server) {
  std::shared_ptr<WebServer> found = Gateways().Get(server);
  // An unknown id reads the same as a server with neither listener open.
  if (!found) return {false, false};
  const auto [http_open, https_open] = found->IsListening();
  return {http_open, https_open};
}

}  // extern "C"

namespace brelvox::web {

void StopInstanceServers(brelvoxa_instance* instance) {
  // Needed because servers on TCP are filed with a null instance: without this return, a null
  // argument would stop them all.
  if (!instance) return;
  for (const auto& [id, server] : Gateways().LinkedTo(instance)) {
    WebLog(kWarn, "Web server %d still running at instance release, stopping it", id);
    // A failed stop has closed the server at once; either way it must not
    // outlive the instance in the table.
    server->Stop(kReleaseStopMs);
    Gateways().Remove(id);
  }
}

namespace {

// The C interface's view of the entry points, registered once at load.
class EntryAdapter final : public capi::IWebServerEntry {
 public:
  int64_t NewParams() override { return GoServer_NewParams(); }
  void ParamsAdd(int64_t map, const char* key, const char* value) override { GoServer_ParamsAdd(map, key, value); }
  void ParamsFree(int64_t map) override { GoServer_ParamsFree(map); }
  int64_t Internal(int32_t httpPort, int32_t httpsPort, brelvoxa_instance* instance, int64_t map,
                   const char* instanceName) override {
    return GoServer_internal(httpPort, httpsPort, instance, map, instanceName);
  }
  int64_t Ws(int32_t httpPort, int32_t httpsPort, const char* ip, size_t length, int32_t jsonPort,
             int64_t map) override {
    return GoServer_ws(httpPort, httpsPort, ip, length, jsonPort, map);
  }
  bool Stop(int64_t server, int32_t timeoutMs) override { return GoServer_Stop(server, timeoutMs); }
  void GetStatus(int64_t server, bool& http, bool& https) override {
    const GoServer_Status status = GoServer_GetStatus(server);
    http = status.http;
    https = status.https;
  }
  // The web:: qualifier selects the free function; the bare name would find this method and
  // recurse without end.
  void StopInstanceServers(brelvoxa_instance* instance) override { web::StopInstanceServers(instance); }
};

// Defined before g_registered, since objects in one source file are initialised in order and the
// registration hands out this one's address.
EntryAdapter g_adapter;
// The variable exists only so that its initialiser runs at load and registers the adapter.
[[maybe_unused]] const bool g_registered = [] {
  capi::SetWebServerEntry(&g_adapter);
  return true;
}();

}  // namespace
}  // namespace brelvox::web
