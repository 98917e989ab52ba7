#include "web/server/serve.h"


#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "web/server/api/auth_rights.h"
#include "web/server/api/preset_download.h"
#include "web/server/certificate_reloader.h"
#include "web/server/auth/auth_routes.h"
#include "web/server/compression.h"
#include "web/server/cookie_store.h"
#include "web/server/link/json_manager.h"
#include "web/server/origin_check.h"
#include "web/server/pages/generated_html.h"
#include "web/server/response_cache.h"
#include "web/server/static_site.h"
#include "web/server/html_templates.h"
#include "web/server/web_crypto.h"
#include "web/server/web_log.h"

namespace brelvox::web {

namespace asio = boost::asio;

std::string NewRunUuid() {
  const std::string random = RandomBytes(16);
  unsigned char bytes[16];
  std::memcpy(bytes, random.data(), sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

namespace {

constexpr int kThreadsPerServer = 2;

// The first of the paths (empty ones skipped) that names an existing file;
// else the failure of the last check.
std::optional<std::string> FirstExisting(std::initializer_list<std::string> paths, std::string& error) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    std::error_code code;
    if (std::filesystem::exists(path, code)) return path;
    error = "stat " + path + ": " + (code ? code.message() : std::string("no such file or directory"));
  }
  return std::nullopt;
}

class WebServerGen : public WebServer {
 public:
  WebServerGen(std::shared_ptr<Conn> conn) : conn_(std::move(conn)), logheader_(conn_ ? conn_->LogHeader() : "") {}

  ~WebServerGen() override {
    Stop(0);
    Wait();
    // The API's pool finishes its requests while the context still exists.
    json_api_.reset();
    // A bridge the stop did not see leave would use the context after it:
    // the context is then left to it.
    const bool bridges_running = websockets_ && websockets_->Open() > 0;
    websockets_.reset();
    // Connections still held by pending operations end with the context.
    http_.reset();
    https_.reset();
    if (bridges_running) (void)io_.release();
    io_.reset();
  }

  std::pair<bool, bool> IsListening() const override { return {http_ != nullptr, https_ != nullptr}; }
  std::string LogHeader() const override {
    std::lock_guard<std::mutex> guard(lock_);
    return logheader_;
  }
  void SetLogHeader(const std::string& header) override {
    std::lock_guard<std::mutex> guard(lock_);
    logheader_ = header;
  }

  void Start(int http_port, int https_port, Config& config, std::shared_ptr<Router> router,
             std::shared_ptr<asio::ssl::context> tls) {
    io_ = std::make_unique<asio::io_context>(kThreadsPerServer);
    if (https_port > 0 && tls)
      https_ = Open(config, router, tls, https_port, "HTTPS server listening to %v failed: %v", "secure server");
    if (http_port > 0) http_ = Open(config, router, nullptr, http_port, "HTTP server listening to %v failed: %v", "server");
    if (!http_ && !https_) {
      CloseTask();
      return;
    }
    work_.emplace(io_->get_executor());
    for (int i = 0; i < kThreadsPerServer; ++i) threads_.emplace_back([this] { io_->run(); });
  }

  std::string Stop(int milliseconds) override {
    {
      // A stop while another runs answers with that stop's outcome once it
      // is known, never before the server has stopped.
      std::unique_lock<std::mutex> guard(lock_);
      if (stopping_) {
        stopped_signal_.wait(guard, [this] { return stopped_; });
        return stop_result_;
      }
      stopping_ = true;
    }
    if (pages_) pages_->Close();
    if (reloader_) reloader_->Stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    // Websockets are not waited for: they are told to go at once.
    if (websockets_ && !websockets_->CloseAll(std::max(deadline, std::chrono::steady_clock::now() + kBridgeStopTime)))
      WebLog(kWarn, "%sWebsockets still open at the stop", LogHeader());
    std::string result;
    for (const auto& listener : {https_, http_}) {
      if (!listener) continue;
      if (listener->Shutdown(deadline)) {
        listener->ForceClose();
        continue;
      }
      const std::string error = "shutdown deadline passed with requests in progress";
      WebVerbose5("%sError while shutting down: %v", LogHeader(), error);
      listener->ForceClose();
      result = error;
    }
    if (https_) WebLog(kVerb, "%sWeb secure server stopped", LogHeader());
    if (http_) WebLog(kInfo, "%sWeb server stopped", LogHeader());
    if (io_ && !closed_) {
      work_.reset();
      io_->stop();
      for (std::thread& thread : threads_) thread.join();
      threads_.clear();
      CloseTask();
    }
    // A bridge still inside a call to the processing side posts to the
    // context once the call returns; with the link's connections closed, the
    // stop waits for it as long once more.
    if (websockets_ && !websockets_->WaitLeft(std::chrono::steady_clock::now() + kBridgeStopTime))
      WebLog(kWarn, "%sWebsockets still running after the stop", LogHeader());
    std::lock_guard<std::mutex> guard(lock_);
    stop_result_ = result;
    stopped_ = true;
    stopped_signal_.notify_all();
    return result;
  }

  void Wait() override {
    std::unique_lock<std::mutex> guard(lock_);
    closed_signal_.wait(guard, [this] { return closed_; });
  }

  std::shared_ptr<CertificateReloader> reloader_;
  // Connects at once and lives until the closing task closes it; nothing
  // else cancels it.
  std::shared_ptr<JsonManager> manager_;
  std::shared_ptr<GlobalData> global_;
  std::shared_ptr<auth::AuthMux> accounts_;
  std::shared_ptr<api::JsonApi> json_api_;
  std::shared_ptr<api::WsCloud> websockets_;
  static constexpr std::chrono::seconds kBridgeStopTime{2};
  std::shared_ptr<GeneratedHTML> pages_;

 private:
  std::shared_ptr<HttpListener> Open(Config& config, const std::shared_ptr<Router>& router,
                                     std::shared_ptr<asio::ssl::context> tls, int port, const char* failure,
                                     const char* kind) {
    auto listener = std::make_shared<HttpListener>(*io_, router, config.limits, LogHeader(), std::move(tls));
    // Cut to 16 bits, a larger number would listen on another port.
    const boost::system::error_code error =
        port > 65535 ? asio::error::make_error_code(asio::error::invalid_argument)
                     : listener->Open(config.listen_address, static_cast<uint16_t>(port));
    if (error) {
      WebLog(kWarn, std::string("%s") + failure, LogHeader(), port, error.message());
      return nullptr;
    }
    listener->Start();
    WebLog(kInfo, std::string("%sWeb ") + kind + " running on http%s://127.0.0.1:%d", LogHeader(),
           std::string(kind) == "server" ? "" : "s", port);
    return listener;
  }

  // Closes the link manager, then the process link's connections, and
  // waits for the page generator; the server has closed.
  void CloseTask() {
    if (pages_) pages_->Close();
    if (manager_) manager_->Close();
    if (pages_) pages_->Wait();
    if (conn_) conn_->CloseAll();
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    closed_signal_.notify_all();
  }

  std::shared_ptr<Conn> conn_;
  mutable std::mutex lock_;
  std::string logheader_;
  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<HttpListener> http_;
  std::shared_ptr<HttpListener> https_;
  bool stopping_ = false;
  bool stopped_ = false;  // the first stop has ended, with stop_result_
  std::condition_variable stopped_signal_;
  std::string stop_result_;
  bool closed_ = false;
  std::condition_variable closed_signal_;
};

}  // namespace

namespace {

// The JSON API, the websocket bridge and the export downloads, behind the
// authentication layer.
void AddApiRoutes(Router& router, WebServerGen& server, const std::shared_ptr<Conn>& conn, const Config& config) {
  auto rights = std::make_shared<api::AuthMuxRights>(server.accounts_, server.global_);
  auto exports = std::make_shared<api::ExportStore>();
  server.json_api_ = std::make_shared<api::JsonApi>(conn, rights, config.json_limits);
  server.websockets_ = std::make_shared<api::WsCloud>(conn, rights, exports, config.bridge_limits);
  auto downloads = std::make_shared<api::PresetDownloadSource>();
  downloads->settings = [rights] { return rights->Presets(); };
  downloads->store = exports.get();
  // The server owns both: its destructor ends them before its I/O context.
  std::weak_ptr<api::WsCloud> websockets = server.websockets_;
  router.Any("/wscloud", [websockets](Context& c) {
    if (auto ws = websockets.lock()) ws->Handle(c);
  });
  for (const bool factory : {false, true}) {
    router.Any(factory ? "/presetexportfactory/*any" : "/presetexport/*any",
               [downloads, exports, factory](Context& c) { api::Presetexport_any(*downloads, c, c.tail, factory); });
  }
  auto json = [weak = std::weak_ptr<api::JsonApi>(server.json_api_)](Context& c) {
    if (auto api = weak.lock()) api->Handle(c);
  };
  router.Any("/json", json);
  router.Any("/json/*any", json);
}

}  // namespace

std::shared_ptr<WebServer> Serve(int http_port, int https_port, std::shared_ptr<Conn> conn, Config config) {
  auto server = std::make_shared<WebServerGen>(conn);
  const std::string header = server->LogHeader();
  if (conn && !conn->IsLocalConnection())
    WebLog(kInfo, "%sConnecting to process to get authentication rights...", header);
  if (conn) server->manager_ = std::make_shared<JsonManager>(std::stop_token{}, std::stop_token{}, conn);

  const ServerOptions options = ReadServerOptions(config.params, header);
  server->global_ = std::make_shared<GlobalData>(options.software_version, options.software_project);
  auto accounts = std::make_shared<auth::AuthMux>(auth::AskThrough(server->manager_), header);
  accounts->SetOptions(options);
  server->accounts_ = accounts;
  // The template data of every page; its lock comes before the accounts'.
  std::shared_ptr<DataProvider> provider = config.DataProvider ? config.DataProvider : std::make_shared<TemplateData>();
  provider->SetAuth(accounts);
  if (auto* receiver = dynamic_cast<GlobalDataReceiver*>(provider.get())) receiver->SetGlobalData(server->global_);

  auto router = std::make_shared<Router>();
  // The layers in their order; each `after` runs in the reverse one, so the
  // cache's entity tags cover the bytes before compression.
  router->Use(Layer{nullptr, [](Context& c) { CompressAnswer(c.request, c.response); }});
  auto cookies = std::make_shared<CookieStore>(LoadSessionKey(config.params, config.session_key_default_path, header),
                                               options);
  router->Use(auth::SessionLayer(cookies, accounts));
  router->Use(OriginCheck::AsLayer(std::make_shared<OriginCheck>(config.params, header)));
  router->Use(Layer{nullptr, [](Context& c) { CacheMiddleware(c.request, c.response, c.flushed); }});
  // The login routes, then the authentication layer in front of every later route.
  auth::SetupRoute(*router, accounts);

  // The server's page templates; the template functions are those the
  // filling code calls.
  auto templates = std::make_shared<HtmlTemplateSet>();
  AddStaticWebsite([&router](const std::string& path, StaticHandler handler) {
    auto answer = [handler](Context& c) { c.response = handler(c.request); };
    router->Add("GET", path, answer);
  });

  if (conn) AddApiRoutes(*router, *server, conn, config);

  const std::string run_uuid = NewRunUuid();
  router->Get("/health", [](Context& c) { c.PlainText(http::status::ok, "OK"); });
  router->SetNotFound([](Context& c) { c.PlainText(http::status::not_found, "Not found"); });
  router->Get("/runuuid", [run_uuid](Context& c) { c.PlainText(http::status::ok, run_uuid); });
  server->pages_ =
      NewGeneratedMux(server->manager_.get(), *server->global_, *accounts, provider, config.QuitOnGenerateError);
  AddGeneratedRoutes(*router, server->pages_, provider);
  if (std::string error = SetHTMLTemplates(*router, templates, EmbeddedSiteTree(), ".", provider); !error.empty())
    WebLog(kError, "%sFailed to setup HTML files: %s", header, error);
  if (config.AdditionalMux) config.AdditionalMux(*router);

  std::shared_ptr<asio::ssl::context> tls;
  if (https_port > 0) {
    std::string error;
    const std::string port = std::to_string(https_port);
    std::optional<std::string> key = FirstExisting({config.SSL_priv_path, "/etc/ssl/certs/server.key"}, error);
    std::optional<std::string> certificate;
    if (!key)
      WebLog(kWarn, "%sprivatekey.pem not found, not starting HTTPS server on port %s: %v", header, port, error);
    else if (!(certificate = FirstExisting({config.SSL_cert_path, "/etc/ssl/certs/server.crt"}, error)))
      WebLog(kWarn, "%scertificate.pem not found, not starting HTTPS server on port %s: %v", header, port, error);
    if (key && certificate) {
      auto reloader = std::make_shared<CertificateReloader>(*certificate, *key, error);
      if (error.empty()) {
        // The listener still opens: replacing the files makes it work.
        if (!reloader->Current())
          WebLog(kError, "%sHTTPS key pair %s, %s unusable: handshakes on port %s fail until the files are replaced",
                 header, *certificate, *key, port);
        tls = NewTlsContext(*reloader);
        server->reloader_ = std::move(reloader);
      } else {
        WebLog(kWarn, "%s%v", header, error);
      }
    }
  }
  server->Start(http_port, https_port, config, router, tls);
  // A server that opened no listener has closed already: no pages come.
  const auto [http_open, https_open] = server->IsListening();
  if (server->manager_ && (http_open || https_open)) WaitFirstPages(*server->pages_, header, config.limits.first_pages_wait);
  return server;
}

}  // namespace brelvox::web
