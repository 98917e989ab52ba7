// The authentication layer per request with a valid session cookie: loading
// the request's session and identifying its user, alone and with the
// router's session step and "/refresh" around it.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "commands/accounts/auth_store.h"
#include "web/server/auth/auth_mux.h"
#include "web/server/auth/auth_routes.h"
#include "web/server/auth/login_session.h"
#include "web/server/cookie_store.h"

namespace brelvox::bench {
namespace {

using namespace web;
using namespace web::auth;

// Accounts of the instance's own store (setup and u1) loaded into an AuthMux,
// and a session cookie of u1.
struct LoggedIn {
  // The order matters: u1 must be in the store before the mux reloads its accounts, and the mux
  // must know u1 before the session for the cookie is made with it.
  LoggedIn() {
    CParameters options;
    options.Set("SETUP_USER", "setup");
    options.Set("SETUP_SECRET", "pw");
    store = std::make_unique<CAuthStore>(options);
    JsonValue add;
    // The account is added with the code made from user, realm and password, not with the password
    // itself.
    ParseJson(R"({"add":{"user":"u1","secret":")" + PasswordCode("u1", "Authentification is required", "p1") +
                  R"(","access":"xv","x":{}}})",
              add);
    store->ProcessAuthCommand(add);
    mux = std::make_shared<AuthMux>(
        [this](const std::string& request) {
          // Takes the place of a real link: the request text is parsed, its "_auth" member goes
          // straight to the store, and the store's answer text goes back. The function captures
          // this, so the object must not be moved while the mux is in use.
          JsonValue value;
          ParseJson(request, value);
          return LinkAnswer{LinkAnswer::Status::kOk, store->ProcessAuthCommand(value["_auth"]).text};
        },
        "");
    mux->Reload();
    cookies = std::make_shared<CookieStore>(SessionKey{}, ServerOptions{});
    LoginSession login(*cookies, SessionCookieName(8080), mux.get());
    login.SetUser("u1");
    const std::string set_cookie = login.Save(false).value();
    cookie = set_cookie.substr(0, set_cookie.find(';'));
  }
  // Declared before mux, and so destroyed after it, because the mux's link function reaches the
  // store through this object.
  std::unique_ptr<CAuthStore> store;
  std::shared_ptr<AuthMux> mux;
  std::shared_ptr<CookieStore> cookies;
  std::string cookie;
};

void BM_AuthenticateWithSessionCookie(benchmark::State& state) {
  LoggedIn accounts;
  for (auto _ : state) {
    // The request, context and session are built anew each time, and that work is part of the
    // measured time.
    Context context;
    context.request = Request(http::verb::get, "/refresh", 11);
    context.request.set(http::field::cookie, accounts.cookie);
    context.path = "/refresh";
    // Creates and loads the session by hand; in the router benchmark the session layer is there
    // for this step. The port must be the one the cookie was named for, 8080.
    context.session = std::make_shared<LoginSession>(*accounts.cookies, SessionCookieName(8080), accounts.mux.get());
    context.session->Load({accounts.cookie});
    // Success alone is not enough here: the requester must also be u1, which shows that the
    // identity came from the cookie.
    if (!Authenticate(*accounts.mux, context) || context.requester != "u1") {
      state.SkipWithError("not identified");
      break;
    }
    benchmark::DoNotOptimize(context.requester);
  }
}
BENCHMARK(BM_AuthenticateWithSessionCookie)->Unit(benchmark::kMicrosecond);

void BM_RefreshThroughTheRouter(benchmark::State& state) {
  LoggedIn accounts;
  Router router;
  router.Use(SessionLayer(accounts.cookies, accounts.mux));
  SetupRoute(router, accounts.mux);
  boost::asio::io_context io;
  for (auto _ : state) {
    auto context = std::make_shared<Context>();
    context->request = Request(http::verb::get, "/refresh", 11);
    context->request.set(http::field::cookie, accounts.cookie);
    // The cookie was saved under the name for port 8080, so the context has to carry the same port
    // for the cookie to be found.
    context->local_port = 8080;
    unsigned status = 0;
    // The callback writes to a local variable by reference, and io is never run here. The answer
    // therefore has to arrive before Dispatch returns; otherwise status is still 0 and the run is
    // reported as refused.
    router.Dispatch(context, io.get_executor(), [&](std::shared_ptr<Context> done) {
      status = done->response.result_int();
    });
    if (status != 200) {
      state.SkipWithError("refused");
      break;
    }
  }
}
BENCHMARK(BM_RefreshThroughTheRouter)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brelvox::bench
