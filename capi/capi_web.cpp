// Web server control and the reply of the application-health route.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "capi/text_copy.h"
#include "capi/web_server.h"
#include "core/log.h"
#include "instance/host_parameters.h"

using namespace brelvox;
using capi::IWebServerEntry;
using capi::OnInstance;

namespace brelvox::capi {
namespace {
// The release store pairs with the acquire load, so a thread that reads the new pointer also sees
// everything the registering thread wrote to the object before. Only the pointer is kept; nothing
// here deletes the object.
std::atomic<IWebServerEntry*> g_entry{nullptr};
}  // namespace

void SetWebServerEntry(IWebServerEntry* entry) { g_entry.store(entry, std::memory_order_release); }
IWebServerEntry* WebServerEntry() { return g_entry.load(std::memory_order_acquire); }

}  // namespace brelvox::capi

namespace {

// Fills a new web-server option map with the options and the two product
// entries, starts the server with it and frees the map on every way out.
template <class Start>
int64_t StartWithOptions(IWebServerEntry& web, const CParameters* options, Start&& start) {
  struct MapScope {
    IWebServerEntry& web;
    int64_t id;
    // Runs after start has returned its id, and also when an option or start throws, so the map is
    // valid only during the start call.
    ~MapScope() { web.ParamsFree(id); }
  } map{web, web.NewParams()};
  if (options)
    for (const auto& [key, value] : options->Entries()) web.ParamsAdd(map.id, key.c_str(), value.c_str());
  // These two follow the host's options, so they are the last entries the map receives.
  web.ParamsAdd(map.id, "_#${SOFTWARE_VERSION}", "2.0.2");
  web.ParamsAdd(map.id, "_#${SOFTWARE_PROJECT}", "TEVORA BRELVOXA");
  return start(map.id);
}

// The registered web server; null after logging "<function> without web server".
IWebServerEntry* RequireWebServer(const char* function) {
  // Loaded once: the check and the caller's later calls use the same pointer, even if the
  // registration changes meanwhile.
  IWebServerEntry* web = capi::WebServerEntry();
  if (!web) LogCheckFailure(Via::kDefault, function, " without web server");
  return web;
}

}  // namespace

extern "C" {

BRELVOXA_API int64_t brelvoxa_Webserver(int32_t http_port, int32_t https_port, brelvoxa_instance* handle) {
  constexpr const char* kName = "brelvoxa_Webserver";
  // Logging needs its own barrier because OnInstance reports a null handle before it enters its
  // barrier. An exception here yields false and ends the call with -1.
  if (!Barrier(kName, Via::kDefault, false, [] {
        log::EnsureLogging();
        return true;
      }))
    return -1;
  // The two -1 values answer a null handle and an exception; server ids start at 0, so neither can
  // be mistaken for an id.
  return OnInstance(kName, Via::kDefault, handle, int64_t{-1}, int64_t{-1}, [&](CInstance& instance) -> int64_t {
    IWebServerEntry* web = RequireWebServer(kName);
    if (!web) return -1;
    return StartWithOptions(*web, &instance.Options().options, [&](int64_t map) {
      return web->Internal(http_port, https_port, handle, map, instance.Label().c_str());
    });
  });
}

BRELVOXA_API int64_t brelvoxa_Webserver_tcp2(int32_t http_port, int32_t https_port, const char* ip,
                                             int32_t json_port, brelvoxa_parameters* parameters) {
  constexpr const char* kName = "brelvoxa_Webserver_tcp2";
  return Barrier(kName, Via::kDefault, int64_t{-1}, [&]() -> int64_t {
    log::EnsureLogging();
    // Checked before std::strlen below, which must not be given null.
    if (!ip) {
      LogCheckFailure(Via::kDefault, kName, " without socket ip");
      return -1;
    }
    IWebServerEntry* web = RequireWebServer(kName);
    if (!web) return -1;
    // Null parameters are accepted: the map then holds just the two product entries.
    const CParameters* options = parameters ? &FromHandle(parameters)->options : nullptr;
    return StartWithOptions(*web, options, [&](int64_t map) {
      // The length excludes the terminating zero, so "localhost" is passed with 9.
      return web->Ws(http_port, https_port, ip, std::strlen(ip), json_port, map);
    });
  });
}

BRELVOXA_API int64_t brelvoxa_Webserver_tcp(int32_t http_port, int32_t https_port, const char* ip,
                                            int32_t json_port) {
  constexpr const char* kName = "brelvoxa_Webserver_tcp";
  return Barrier(kName, Via::kDefault, int64_t{-1}, [&]() -> int64_t {
    // Checked here as well, so that the log names this function and no default parameters are
    // created in vain. On the other path brelvoxa_Webserver_tcp2 sets up logging itself.
    if (!capi::WebServerEntry()) {
      log::EnsureLogging();
      LogCheckFailure(Via::kDefault, kName, " without web server");
      return -1;
    }
    // Owns the defaults until brelvoxa_Webserver_tcp2 has returned, which reads them while filling
    // the map.
    std::unique_ptr<brelvoxa_parameters, void (*)(brelvoxa_parameters*)> defaults(brelvoxa_NewParameters(),
                                                                                 &brelvoxa_FreeParameters);
    if (!defaults) return -1;
    return brelvoxa_Webserver_tcp2(http_port, https_port, ip, json_port, defaults.get());
  });
}

BRELVOXA_API int32_t brelvoxa_Webserver_Stop(int64_t server, int32_t timeout_ms) {
  constexpr const char* kName = "brelvoxa_Webserver_Stop";
  return Barrier(kName, Via::kDefault, int32_t{-1}, [&]() -> int32_t {
    IWebServerEntry* web = capi::WebServerEntry();
    // An unregistered web server and a failed stop both give -1, without a log line from here.
    return web && web->Stop(server, timeout_ms) ? 0 : -1;
  });
}

BRELVOXA_API int32_t brelvoxa_Webserver_Status(int64_t server) {
  return Barrier("brelvoxa_Webserver_Status", Via::kDefault, int32_t{0}, [&]() -> int32_t {
    IWebServerEntry* web = capi::WebServerEntry();
    if (!web) return 0;
    bool http = false, https = false;
    web->GetStatus(server, http, https);
    // Bit 0 is HTTP and bit 1 HTTPS: HTTPS alone gives 2, both give 3. 0 also stands for an
    // unknown id, no web server or an exception.
    return (http ? 1 : 0) | (https ? 2 : 0);
  });
}

BRELVOXA_API void brelvoxa_Webserver_GetAppHealth(brelvoxa_instance* handle, int32_t* code, char** content_type,
                                                  char** body) {
  constexpr const char* kName = "brelvoxa_Webserver_GetAppHealth";
  if (!handle) return LogCheckFailure(Via::kDefault, kName, capi::kWithoutInstance);
  Barrier(kName, Via::kDefault, [&] {
    // With no output requested the instance is not queried.
    if (!code && !content_type && !body) return;
    const AppHealth health = capi::FromHandle(handle)->GetAppHealth();
    // Both copies are made before any output is written: if the second allocation throws, the
    // first copy is freed and the caller's variables stay unchanged.
    std::unique_ptr<char, void (*)(void*)> type(content_type ? capi::CopyText(health.contentType) : nullptr,
                                                &std::free);
    std::unique_ptr<char, void (*)(void*)> text(body ? capi::CopyText(health.body) : nullptr, &std::free);
    if (code) *code = health.code;
    // Ownership passes to the caller, who returns each text through brelvoxa_Webserver_FreeString.
    if (content_type) *content_type = type.release();
    if (body) *body = text.release();
  });
}

BRELVOXA_API void brelvoxa_Webserver_SetAppHealth(brelvoxa_instance* handle, int32_t code, const char* content_type,
                                                  const char* body) {
  constexpr const char* kName = "brelvoxa_Webserver_SetAppHealth";
  if (!handle) return LogCheckFailure(Via::kDefault, kName, capi::kWithoutInstance);
  Barrier(kName, Via::kDefault, [&] {
    // A null text is passed on as an empty one.
    capi::FromHandle(handle)->SetAppHealth(AppHealth{code, content_type ? content_type : "", body ? body : ""});
  });
}

// Matches the malloc in CopyText, so the host needn't share this library's C heap; null does
// nothing.
BRELVOXA_API void brelvoxa_Webserver_FreeString(char* text) { std::free(text); }

}  // extern "C"
