#include "web/server/auth/auth_routes.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "web/server/auth/account_form.h"
#include "web/server/auth/digest.h"
#include "web/server/auth/form_values.h"
#include "web/server/auth/login_credentials.h"
#include "web/server/auth/login_session.h"
#include "web/server/json/json_writer.h"
#include "web/server/relative_redirect.h"
#include "web/server/response_cache.h"
#include "web/server/text_view.h"
#include "web/server/web_log.h"

namespace brelvox::web::auth {
namespace {

std::vector<std::string_view> CookieHeaders(const Request& request) {
  std::vector<std::string_view> headers;
  for (auto [at, end] = request.equal_range(http::field::cookie); at != end; ++at) headers.push_back(StdView(at->value()));
  return headers;
}

bool IsTracePath(const std::string& path) {
  static constexpr std::array<std::string_view, 5> kPaths = {"/", "/auth.html", "/logout", "/refresh", "/wscloud"};
  return std::find(kPaths.begin(), kPaths.end(), path) != kPaths.end();
}

// The rights record with its field names, for the trace lines.
std::string AccessLiteral(const Access& a) {
  auto flag = [](const char* name, bool value) { return std::string(name) + ":" + (value ? "true" : "false"); };
  return "perm.Access{" + flag("Setup", a.Setup) + ", " + flag("Admin", a.Admin) + ", " +
         flag("LoadPreset", a.LoadPreset) + ", " + flag("ViewPreset", a.ViewPreset) + ", " +
         flag("WritePreset", a.WritePreset) + ", " + flag("SavePreset", a.SavePreset) + ", " +
         flag("SelfPassword", a.SelfPassword) + ", " + flag("Inactive", a.Inactive) + "}";
}

// Whole seconds, rounded up.
int64_t CeilSeconds(std::chrono::steady_clock::duration wait) {
  return std::chrono::ceil<std::chrono::seconds>(wait).count();
}

void Redirect(Context& c, std::string_view page) {
  SaveSession(c);
  RedirectCode(c.request, c.response, http::status::found, page, c.tls);
}

void FlashAndRedirect(Context& c, std::string message, std::string_view page) {
  if (c.session) c.session->AddFlash(std::move(message));
  Redirect(c, page);
}

std::string ClientKeyOf(const Context& c) { return LoginClientKey(c.peer.to_string()); }

void LoginNonce(AuthMux& mux, Context& c) {
  std::string body = "{\"nonce\":";
  AppendJsonString(body, mux.LoginNonces().Issue());
  body += ",\"realm\":";
  AppendJsonString(body, mux.Realm());
  body += "}";
  c.response.result(http::status::ok);
  c.response.set(http::field::cache_control, "no-store");
  c.response.set(http::field::content_type, "application/json; charset=utf-8");
  c.response.body() = std::move(body);
}

void Login(AuthMux& mux, Context& c) {
  const FormValues form = FormValues::Parse(c.request.body());
  const std::string user = form.First("username");
  const std::string stored_before = mux.GetUserSecret(user);
  std::optional<std::string> device;
  if (const std::optional<std::string> cookie = RequestCookie(CookieHeaders(c.request), kDeviceCookie))
    device = KnownDevice(*cookie, user, stored_before, mux.Now()());
  const std::string key = AttemptKey(ClientKeyOf(c), user, device);
  if (const auto wait = mux.Logins().Wait(key); wait > wait.zero())
    return FlashAndRedirect(c, "Too many failed logins, retry in " + std::to_string(CeilSeconds(wait)) + " s",
                            "./login.html");
  mux.Reload();
  // Before the first good load nobody logs in, and nothing is counted.
  if (!mux.Loaded()) return FlashAndRedirect(c, "Login failed", "./login.html");

  const std::string stored = mux.GetUserSecret(user);
  bool ok = false;
  if (const std::string response = form.First("response"); !response.empty()) {
    const std::string nonce = form.First("nonce");
    ok = CheckLoginResponse(stored, nonce, response, mux.LoginNonces());
    if (!ok && !form.First("response_legacy").empty())
      ok = CheckLoginResponse(stored, nonce, form.First("response_legacy"), mux.LoginNonces());
  } else if (c.tls && c.session) {
    // The clear password only travels inside TLS.
    const std::string password = form.First("password");
    ok = c.session->CheckUserPasswordCode(user, mux.GetPasswordCode(user, password));
    if (!ok) {
      const std::string legacy = LegacyPasswordCode(user, mux.Realm(), password);
      ok = !legacy.empty() && c.session->CheckUserPasswordCode(user, legacy);
    }
  }
  if (!ok) {
    mux.Logins().Failed(key);
    return FlashAndRedirect(c, "Login failed", "./login.html");
  }
  mux.Logins().Succeeded(key);
  if (!mux.GetUserAccess(user)) return FlashAndRedirect(c, "Authorization rejected", "./login.html");
  if (c.session) c.session->SetUser(user);
  if (!stored.empty()) {
    const int64_t expiry = mux.Now()() + kDeviceLifetime;
    const std::string id = device ? *device : NewDeviceId();
    c.response.insert(http::field::set_cookie,
                      DeviceSetCookie(mux.Options(), DeviceCookieValue(user, stored, id, expiry), c.tls));
  }
  c.requester = user;
  Redirect(c, ".");
}

void Logout(Context& c) {
  if (c.session) c.session->Clear();
  Redirect(c, "./login.html");
}

void Refresh(AuthMux& mux, Context& c) {
  if (mux.GetAccess(c).Inactive)
    c.PlainText(http::status::forbidden, "Forbidden");
  else
    c.PlainText(http::status::ok, "Refreshed");
}

}  // namespace

void SaveSession(Context& c) {
  if (!c.session || !c.session->Changed()) return;
  const std::optional<std::string> cookie = c.session->Save(c.tls);
  if (!cookie) return;
  const std::string prefix = c.session->Name() + "=";
  for (auto at = c.response.begin(); at != c.response.end();) {
    if (at->name() == http::field::set_cookie && StdView(at->value()).starts_with(prefix))
      at = c.response.erase(at);
    else
      ++at;
  }
  c.response.insert(http::field::set_cookie, *cookie);
}

Layer SessionLayer(std::shared_ptr<const CookieStore> store, std::shared_ptr<AuthMux> accounts) {
  return Layer{[store, accounts](Context& c) {
                 c.cookies = store.get();
                 c.session = std::make_shared<LoginSession>(*store, SessionCookieName(c.local_port), accounts.get(),
                                                            accounts->Now());
                 c.session->Load(CookieHeaders(c.request));
                 return true;
               },
               [](Context& c) {
                 if (c.flushed) return;
                 SaveSession(c);
                 // The cache layer inside has tagged the answer already.
                 PrivateWhenSettingCookies(c.response);
               }};
}

bool Authenticate(AuthMux& mux, Context& c) {
  const std::string& header = mux.LogHeader();
  const bool trace = IsTracePath(c.path);
  std::string user = c.session ? c.session->GetUser() : std::string();
  const bool json = mux.Options().json_digest && (c.path == "/json" || c.path.starts_with("/json/"));
  const bool loaded = mux.Loaded();
  DigestFailure failure = DigestFailure::kNone;
  if (json && user.empty()) {
    const std::string_view authorization = StdView(c.request[http::field::authorization]);
    if (HasCredentials(authorization)) {
      if (!loaded) {
        // The accounts are unknown: refused, and nothing is counted.
        failure = DigestFailure::kInvalid;
      } else {
        const auto parameters = ParseAuthorization(authorization);
        const auto named = parameters.find("username");
        const std::string key = LoginKey(ClientKeyOf(c), named == parameters.end() ? "" : named->second);
        if (const auto wait = mux.Logins().Wait(key); wait > wait.zero()) {
          SaveSession(c);
          c.response.set(http::field::retry_after, std::to_string(CeilSeconds(wait)));
          c.PlainText(http::status::too_many_requests, "Too many failed authentications");
          return false;
        }
        const DigestResult result =
            CheckDigest({StdView(c.request.method_string()), StdView(c.request.target()), authorization},
                        mux.Realm(), [&mux](const std::string& name) { return mux.GetUserSecret(name); },
                        mux.DigestNonces());
        failure = result.failure;
        if (failure == DigestFailure::kNone) {
          user = result.user;
          mux.Logins().Succeeded(key);
        } else if (failure == DigestFailure::kInvalid) {
          mux.Logins().Failed(key);
        }
      }
      if (failure != DigestFailure::kNone)
        WebLog(kVerb4, "%sJSON: digest authentication refused: %v", header, DigestFailureText(failure));
    }
  }
  SaveSession(c);

  const AccountsSnapshot accounts = mux.Snapshot();
  const AccessPolicy policy{mux.Options().unlogged_admin_no_user};
  if (accounts.loaded && accounts.data.setup.user.empty()) {
    c.requester = std::string();
    return true;
  }
  const bool need_log = !accounts.loaded || NeedLog(accounts.data, policy);
  if (json && user.empty()) {
    c.digest_anonymous = true;
    // Before the first load of the accounts (they come over the link once it
    // connects) the JSON API waits for them and decides with the visitors'
    // rights then; a caller who gave credentials is refused at once.
    if (failure != DigestFailure::kNone || (need_log && accounts.loaded)) {
      c.response.set(http::field::www_authenticate,
                     DigestChallenge(accounts.data.realm, mux.DigestNonces(), failure == DigestFailure::kStale));
      c.PlainText(http::status::unauthorized, "Unauthorized");
      return false;
    }
  }
  const AuthUser* account = user.empty() ? nullptr : FindAccount(accounts.data, user);
  if (account && account->access) {
    c.requester = user;
    if (trace)
      WebLog(kVerb5, "%sAdding session rights for user %s:'%s' %v", header, user, account->access->String(),
             AccessLiteral(*account->access));
  } else {
    c.requester = std::string();
    if (trace) {
      if (!user.empty()) WebLog(kVerb5, "%sauth session cookie not a valid user %v", header, user);
      if (need_log)
        WebLog(kVerb5, "%sNo username, and need it", header);
      else if (!CanLog(accounts.data, policy))
        WebLog(kVerb5, "%sNo username, and no need", header);
      else
        WebLog(kVerb5, "%sNo username, and can it", header);
    }
  }
  if (trace) {
    const bool no_visitors = !accounts.loaded || !accounts.data.unlogged || accounts.data.unlogged->Inactive;
    if (c.requester->empty() && no_visitors && (c.path == "/" || c.path == "/index.html" || c.path == "/auth.html"))
      WebLog(kVerb5, "%sNo username, and no unlogged access -> login.html", header);
    WebLog(kVerb5, "%sRequest %s as %s", header, c.path, *c.requester);
  }
  return true;
}

void SetupRoute(Router& router, std::shared_ptr<AuthMux> accounts) {
  router.Get("/logincancel", [accounts](Context& c) {
    accounts->Reload();
    Redirect(c, "./");
  });
  router.Get("/loginnonce", [accounts](Context& c) { LoginNonce(*accounts, c); });
  router.Add("POST", "/login", [accounts](Context& c) { Login(*accounts, c); });
  router.Get("/logout", [](Context& c) { Logout(c); });
  router.Use(Layer{[accounts](Context& c) { return Authenticate(*accounts, c); }, nullptr});
  router.Get("/refresh", [accounts](Context& c) { Refresh(*accounts, c); });
  router.Add("POST", "/auth.html", [accounts](Context& c) { HandleAuthPost(*accounts, c); });
}

}  // namespace brelvox::web::auth
