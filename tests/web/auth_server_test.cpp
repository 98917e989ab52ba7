// The accounts object, the session step, the authentication layer, the
// login routes and the account form, run through a router against the
// instance's own account store, with injected clocks.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <map>
#include <thread>

#include "commands/accounts/auth_store.h"
#include "tests/support/log_capture.h"
#include "web/server/auth/auth_mux.h"
#include "web/server/auth/auth_routes.h"
#include "web/server/auth/digest.h"
#include "web/server/auth/form_values.h"
#include "web/server/auth/login_session.h"
#include "web/server/cookie_store.h"
#include "web/server/response_cache.h"
#include "web/server/web_crypto.h"

namespace brelvox::web::auth {
namespace {

// Part of the hash behind a password code, and compared below with the realm the server sends. The
// spelling must stay as it is, or the codes computed here no longer match the server's.
constexpr char kRealm[] = "Authentification is required";

std::string Code(const std::string& user, const std::string& password) { return PasswordCode(user, kRealm, password); }

CParameters Options(std::initializer_list<std::pair<const char*, const char*>> entries) {
  CParameters options;
  for (const auto& [key, value] : entries) options.Set(key, value);
  return options;
}

// A copy of the response that outlives its Context. A login answers with two Set-Cookie fields, of
// which the header map would keep just the last, so they are also collected in set_cookies.
struct Answer {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names, last value
  std::vector<std::string> set_cookies;
  // A missing header reads as an empty string, so a comparison with "" can't tell the two apart.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A browser's cookies for one server: name to value.
using Jar = std::map<std::string, std::string>;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as a test describes it. Unless a test says otherwise, requests come from the same
// peer address, so the limiter sees them as one client.
struct Sent {
  http::verb method = http::verb::get;
  std::string target;
  std::string body;
  Headers headers;
  uint16_t port = 8080;
  bool tls = false;
  std::string peer = "192.0.2.7";
};

Sent Req(http::verb method, std::string target, std::string body = "", Headers headers = {}, uint16_t port = 8080,
         bool tls = false) {
  Sent sent;
  sent.method = method;
  sent.target = std::move(target);
  sent.body = std::move(body);
  sent.headers = std::move(headers);
  sent.port = port;
  sent.tls = tls;
  return sent;
}

constexpr http::verb kGet = http::verb::get;
constexpr http::verb kPost = http::verb::post;

ServerOptions Digestless() {
  ServerOptions options;
  options.json_digest = false;
  return options;
}

ServerOptions UnloggedAdmin() {
  ServerOptions options;
  options.unlogged_admin_no_user = true;
  return options;
}

// Runs the web side and the instance's account store in one process: the mux's link callback hands
// its JSON requests to the store and returns the store's answer. A typical test changes the store
// with Add or SetVisitors, calls Reload so that the mux learns of it, and then sends requests
// through the router.
class AuthServer : public ::testing::Test {
 protected:
  AuthServer() { Build({}); }

  // Starts over with an empty store, a new mux and a new router; a test may call it again to
  // change the options. The clocks, on_request, link_down and refuse keep their values, so a
  // refusal set before stays in force.
  void Build(ServerOptions options, std::initializer_list<std::pair<const char*, const char*>> store_options = {}) {
    // The setup account comes from the options and is not part of the user list: the list can be
    // empty while setup logs in.
    CParameters parameters = Options({{"SETUP_USER", "setup"}, {"SETUP_SECRET", "pw"}});
    for (const auto& [key, value] : store_options) parameters.Set(key, value);
    store = std::make_unique<CAuthStore>(parameters);
    mux = std::make_shared<AuthMux>(
        [this](const std::string& request) {
          requests.push_back(request);
          // The hook runs before the request is answered, so a change it makes to the store is
          // already in the answer.
          if (on_request) on_request(request);
          if (link_down) return LinkAnswer{LinkAnswer::Status::kEnded, {}};
          // A refusal is still a kOk answer with an ERROR inside: the link works but the instance
          // says no. That is a different path from link_down, where no answer comes.
          if (refuse && request.find(*refuse) != std::string::npos)
            return LinkAnswer{LinkAnswer::Status::kOk, R"({"ERROR":{"command":"_auth","message":"refused"}})"};
          return LinkAnswer{LinkAnswer::Status::kOk, Run(request)};
        },
        "[test] ", AuthClocks{[this] { return unix_now; }, [this] { return steady_now; }});
    mux->SetOptions(options);
    cookies = std::make_shared<CookieStore>(SessionKey{}, options);
    router = std::make_unique<Router>();
    // The cache-control checks need both layers: the session layer may add a renewed cookie, and
    // the cache step then has to mark the response private instead of public.
    router->Use(SessionLayer(cookies, mux));
    router->Use(Layer{nullptr, [](Context& c) { CacheMiddleware(c.request, c.response, c.flushed); }});
    SetupRoute(*router, mux);
    router->Get("/page", [](Context& c) { c.PlainText(http::status::ok, std::string(100, 'p')); });
    // No JSON API route is registered, so such a request ends here once it is let through. In the
    // tests below a 404 therefore means that authentication passed, and the two fields tell as
    // whom.
    router->SetNotFound([this](Context& c) {
      seen_requester = c.requester;
      seen_anonymous = c.digest_anonymous;
      c.PlainText(http::status::not_found, "Not found");
    });
  }

  // Goes straight to the store, past the link. link_down and refuse do not apply, and the mux
  // keeps its older picture until it reads the accounts again.
  std::string Run(const std::string& request) {
    JsonValue value;
    EXPECT_TRUE(ParseJson(request, value)) << request;
    return store->ProcessAuthCommand(value["_auth"]).text;
  }
  // Also replaces an existing user, which is how tests change a password or rights behind the
  // mux's back.
  void Add(const std::string& user, const std::string& rights, const std::string& password = "p") {
    Run(AddUserRequest({user, Code(user, password), std::make_shared<const Access>(Access::FromText(rights))}));
  }
  void SetVisitors(const std::string& rights) {
    Run(R"({"_auth":{"set":{"unlogged_access":")" + rights + R"("}}})");
  }

  // Sends one request through the router and returns when it has been answered. With a jar, its
  // cookies go out with the request and those of the answer are stored in it.
  Answer Send(const Sent& sent, Jar* jar = nullptr) {
    boost::asio::io_context io;
    auto context = std::make_shared<Context>();
    context->request = Request(sent.method, sent.target, 11);
    context->request.set(http::field::host, "127.0.0.1:" + std::to_string(sent.port));
    for (const auto& [name, value] : sent.headers) {
      // A Host given by the test must replace the default, since insert would add a second field.
      if (boost::beast::iequals(name, "Host")) context->request.erase(http::field::host);
      context->request.insert(name, value);
    }
    if (jar && !jar->empty()) {
      std::string line;
      for (const auto& [name, value] : *jar) line += (line.empty() ? "" : "; ") + name + "=" + value;
      context->request.set(http::field::cookie, line);
    }
    context->request.body() = sent.body;
    // Sets the length fields from the body, so it has to come after the body is assigned.
    context->request.prepare_payload();
    context->local_port = sent.port;
    context->tls = sent.tls;
    context->peer = boost::asio::ip::make_address(sent.peer);
    // Cleared for each request, so that values left by an earlier one can't satisfy a check.
    // seen_requester stays empty unless the not-found handler runs.
    seen_requester.reset();
    seen_anonymous = false;
    Answer answer;
    router->Dispatch(context, io.get_executor(), [&](std::shared_ptr<Context> done) {
      answer.status = static_cast<int>(done->response.result_int());
      answer.body = done->response.body();
      for (const auto& field : done->response) {
        std::string name(field.name_string());
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        answer.headers[name] = std::string(field.value());
        if (name == "set-cookie") answer.set_cookies.emplace_back(field.value());
      }
    });
    // Runs the work queued on this local io_context to its end, so the callback has filled answer
    // before it is returned.
    io.run();
    if (jar)
      for (const std::string& cookie : answer.set_cookies) {
        // Takes the name up to the first = and the value up to the first ;. For "login_device=v;
        // Path=/" equal is 12 and end is 14, which leaves one character, v. Expiry, port and
        // Secure are ignored, so the jar sends its cookies to whichever port a test asks for.
        const size_t equal = cookie.find('='), end = cookie.find(';');
        (*jar)[cookie.substr(0, equal)] = cookie.substr(equal + 1, end - equal - 1);
      }
    return answer;
  }

  Answer Get(const std::string& target, Jar* jar = nullptr, uint16_t port = 8080) {
    return Send(Req(kGet, target, "", {}, port), jar);
  }

  std::string Nonce(uint16_t port = 8080) {
    const Answer answer = Get("/loginnonce", nullptr, port);
    JsonValue value;
    EXPECT_TRUE(ParseJson(answer.body, value));
    return value["nonce"].GetString();
  }

  // Logs in as the login page does: the password is not sent, just the MD5 of its code and a
  // nonce. Without a nonce argument a new one is fetched; passing one lets a test use it twice.
  // The result is not checked here: success redirects to /, failure back to the Referer.
  Answer Login(const std::string& user, const std::string& password, Jar* jar, uint16_t port = 8080,
               std::string nonce = "") {
    if (nonce.empty()) nonce = Nonce(port);
    const std::string body = "username=" + QueryEscape(user) + "&nonce=" + nonce +
                             "&response=" + Md5Hex(Code(user, password) + ":" + nonce);
    return Send(Req(kPost, "/login", body, {{"Referer", "http://127.0.0.1:" + std::to_string(port) + "/login.html"}}, port),
                jar);
  }

  // The flashes of the session cookie in the jar.
  std::vector<std::string> Flashes(const Jar& jar, uint16_t port = 8080) {
    // Reads the cookie through the real session class with the fixture's clock. The jar is not
    // changed, so messages stay in it and add up over several failed logins.
    LoginSession session(*cookies, SessionCookieName(port), mux.get(), [this] { return unix_now; });
    std::vector<std::string> headers;
    std::string line;
    for (const auto& [name, value] : jar) line += (line.empty() ? "" : "; ") + name + "=" + value;
    session.Load({line});
    return session.Flashes();
  }

  std::string DigestHeader(const std::string& user, const std::string& password, const std::string& nonce,
                           const std::string& uri, const std::string& nc = "00000001") {
    // Builds the Digest response for qop=auth: MD5 of code, nonce, nc, cnonce, qop and the hash of
    // method and URI. The password code serves as the first hash. The method is fixed to GET, so
    // the header fits no other request.
    const std::string ha2 = Md5Hex("GET:" + uri);
    const std::string response = Md5Hex(Code(user, password) + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
    return "Digest username=\"" + user + "\", realm=\"" + kRealm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", qop=auth, nc=" + nc + ", cnonce=\"c0ffee\", response=\"" + response + "\"";
  }
  std::string ChallengeNonce(const Answer& answer) {
    const auto params = ParseAuthorization(answer.Header("www-authenticate"));
    // Empty when the answer carries no challenge, so a failed expectation shows up instead of an
    // exception from at().
    return params.count("nonce") ? params.at("nonce") : std::string();
  }

  std::unique_ptr<CAuthStore> store;
  std::shared_ptr<AuthMux> mux;
  std::shared_ptr<CookieStore> cookies;
  std::unique_ptr<Router> router;
  std::vector<std::string> requests;
  // Runs before each link request is answered.
  std::function<void(const std::string&)> on_request;
  bool link_down = false;
  // Requests containing this text are refused. "_auth" hits them all, a longer piece just one kind
  // of command, so that the reads before it still work.
  std::optional<std::string> refuse;
  // Two separate clocks: this one ages nonces and sessions, while steady_now runs the limiter's
  // waits. Moving one leaves the other alone.
  int64_t unix_now = 1'800'000'000;
  std::chrono::steady_clock::time_point steady_now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  std::optional<std::string> seen_requester;
  bool seen_anonymous = false;
  test::LogCapture log{kVerb5};
};

TEST_F(AuthServer, FailsClosedUntilTheFirstGoodLoad) {
  // Before a load succeeds even the setup account has no rights.
  EXPECT_EQ(mux->AccessOf("").String(), "-");
  EXPECT_EQ(mux->AccessOf("setup").String(), "-");
  EXPECT_EQ(mux->GetUnloggedAccess().String(), "-");
  link_down = true;
  // Reload returns an error text, and an empty string means success.
  EXPECT_FALSE(mux->Reload().empty());
  EXPECT_EQ(Get("/refresh").status, 403);
  // An anonymous JSON API request goes on as a visitor, whose rights are
  // Inactive until the first load (the API waits for it); one with
  // credentials is refused at once.
  EXPECT_EQ(Get("/json/get").status, 404);
  EXPECT_TRUE(seen_anonymous);
  EXPECT_EQ(seen_requester, "");
  const Answer json = Send(Req(kGet, "/json/get", "", {{"Authorization", DigestHeader("setup", "pw", "n", "/json/get")}}));
  EXPECT_EQ(json.status, 401);
  EXPECT_EQ(ChallengeNonce(json).size(), 43u);
  Jar jar;
  // Eight attempts are more than the five failures the limiter lets pass without a wait, so
  // counting them would show in the login below.
  for (int i = 0; i < 8; ++i) {
    const Answer login = Send(Req(kPost, "/login", "username=setup&nonce=x&response=y", {{"Referer", "http://127.0.0.1:8080/login.html"}}), &jar);
    EXPECT_EQ(login.Header("location"), "http://127.0.0.1:8080/login.html");
  }
  EXPECT_EQ(Flashes(jar).back(), "Login failed");
  // Nothing was counted while the accounts were unknown: the first good
  // login after the link is back is not slowed.
  link_down = false;
  // There is no Reload before this, so the login requests themselves have to get the accounts
  // loaded.
  EXPECT_EQ(Login("setup", "pw", &jar).Header("location"), "http://127.0.0.1:8080/");
  EXPECT_EQ(Get("/refresh", &jar).body, "Refreshed");
}

TEST_F(AuthServer, DamagedAccountsNeverOpenUp) {
  Add("u1", "xv");
  ASSERT_EQ(mux->Reload(), "");
  const Access visitors = mux->AccessOf("");
  // "auth.json" damaged: every "_auth" is refused, the setup account too.
  refuse = "_auth";
  EXPECT_FALSE(mux->Reload().empty());
  EXPECT_EQ(mux->AccessOf(""), visitors) << "the previous accounts stay";
  // u1 was added with xv but is the only user, and a lone user without an administrator beside it
  // ends up with administrator rights.
  EXPECT_EQ(mux->AccessOf("u1").String(), "Axvwsp");
  // A new mux has no previous accounts to fall back on, so the same refusal now leaves everybody
  // without rights.
  Build({});
  refuse = "_auth";
  EXPECT_FALSE(mux->Reload().empty());
  for (const char* name : {"", "u1", "setup"}) EXPECT_EQ(mux->AccessOf(name).String(), "-") << name;
}

TEST_F(AuthServer, UserListsHandedOutNeverChange) {
  Add("u1", "xvw");
  ASSERT_EQ(mux->Reload(), "");
  const AccountsSnapshot before = mux->Snapshot();
  const std::shared_ptr<const Access> rights = mux->GetUserAccess("u1");
  // The Mem calls change the mux's own copy and not the store. They must put a new list in place
  // rather than edit the shared one, because before and rights still point to the old data.
  mux->MemAddUser({"u2", Code("u2", "p"), std::make_shared<const Access>(Access::FromText("x"))});
  mux->MemSetRights("u1", Access::FromText("x"));
  EXPECT_EQ(before.data.users->size(), 1u);
  EXPECT_EQ(rights->String(), "Axvwsp");
  EXPECT_EQ(mux->GetUserAccess("u1")->String(), "x");
  EXPECT_EQ(mux->Snapshot().data.users->size(), 2u);
}

// A reload that read the accounts before a change of the account form and
// installed them after it would bring back what the form had just changed:
// a deleted user, an old password, rights taken away.
TEST_F(AuthServer, ReloadDuringAnAccountChangeKeepsTheChange) {
  const struct {
    const char* name;
    std::string form;
    std::function<void()> check;
  } cases[] = {
      {"delete", "action=delete&select_user=u2",
       [this] {
         EXPECT_FALSE(mux->IsUser("u2"));
         EXPECT_EQ(mux->GetUserSecret("u2"), "");
       }},
      {"change_rights", "action=change_rights&user=u2&loadpreset=on",
       [this] { EXPECT_EQ(mux->AccessOf("u2").String(), "x"); }},
      {"change_pwd", "action=change_pwd&user=u2&pwd_new=" + Code("u2", "new"),
       [this] { EXPECT_EQ(mux->GetUserSecret("u2"), Code("u2", "new")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build({});
    Add("u1", "A");
    Add("u2", "xvw");
    Jar admin;
    ASSERT_EQ(Login("setup", "pw", &admin).Header("location"), "http://127.0.0.1:8080/");
    Answer posted;
    // Lets the hook fire once. The posted form reads the accounts too, and its storage request
    // would otherwise start another thread.
    bool armed = true;
    // The form is posted once the reload has read every user; it reads the
    // accounts again itself when that reload is done.
    std::thread poster;
    on_request = [&](const std::string& request) {
      if (!armed || request.find(R"({"_auth":{"get":{"storage")") != 0) return;
      armed = false;
      // The hook runs inside the reload that the form has to wait for, so the form is posted from
      // a second thread. Posting it right here would make the reload wait for itself.
      poster = std::thread([&] {
        posted = Send(Req(kPost, "/auth.html", c.form, {{"Referer", "http://127.0.0.1:8080/auth.html"}}), &admin);
      });
    };
    EXPECT_EQ(mux->Reload(), "");
    // Must stand before the join: if the hook never fired, no thread was started and join would
    // throw.
    ASSERT_FALSE(armed);
    // After the join posted is complete, and nothing uses the mux any more when the next round
    // replaces it.
    poster.join();
    // The hook refers to local variables of this round, so it must be gone before they are.
    on_request = nullptr;
    EXPECT_EQ(posted.status, 302) << posted.body;
    c.check();
  }
  // Changes during every load: the reload gives up and keeps them.
  on_request = [this](const std::string& request) {
    if (request.find(R"({"_auth":{"get":{"storage")") == 0) mux->MemSetRights("u2", Access::FromText("x"));
  };
  EXPECT_FALSE(mux->Reload().empty());
  on_request = nullptr;
  EXPECT_EQ(mux->AccessOf("u2").String(), "x");
}

TEST_F(AuthServer, UnloggedAdminWhileNoUserExists) {
  // With this option visitors are administrators while the user list is empty, although their
  // stored rights are "-". The setup account does not count as a user here. The first real user
  // ends it.
  Build(UnloggedAdmin());
  SetVisitors("-");
  ASSERT_EQ(mux->Reload(), "");
  EXPECT_EQ(mux->AccessOf("").String(), "Axvwsp");
  EXPECT_FALSE(mux->CanLog());
  Add("u1", "x");
  ASSERT_EQ(mux->Reload(), "");
  EXPECT_EQ(mux->AccessOf("").String(), "-");
}

TEST_F(AuthServer, LoginNonceAndLogin) {
  SetVisitors("-");
  ASSERT_EQ(mux->Reload(), "");
  const Answer nonce = Get("/loginnonce");
  EXPECT_EQ(nonce.status, 200);
  EXPECT_EQ(nonce.Header("cache-control"), "no-store");
  JsonValue value;
  ASSERT_TRUE(ParseJson(nonce.body, value));
  EXPECT_EQ(std::string(value["nonce"].GetString()).size(), 43u);
  EXPECT_EQ(std::string(value["realm"].GetString()), kRealm);

  Jar jar;
  EXPECT_EQ(Get("/refresh", &jar).status, 403);
  // Kept for a second login further down, which must fail although its password is right.
  const std::string used = Nonce();
  const Answer login = Login("setup", "pw", &jar, 8080, used);
  EXPECT_EQ(login.status, 302);
  EXPECT_EQ(login.Header("location"), "http://127.0.0.1:8080/");
  ASSERT_EQ(login.set_cookies.size(), 2u);
  std::string session_cookie, device_cookie;
  // Sorts the two cookies by name, so the test does not depend on their order.
  for (const std::string& cookie : login.set_cookies)
    (cookie.starts_with("login_session_8080=") ? session_cookie : device_cookie) = cookie;
  // 86400 s is one day for the session; the device cookie below lasts 7776000 s, or 90 days.
  EXPECT_NE(session_cookie.find("; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax"), std::string::npos) << session_cookie;
  EXPECT_TRUE(device_cookie.starts_with("login_device=")) << device_cookie;
  EXPECT_NE(device_cookie.find("; Max-Age=7776000; HttpOnly; SameSite=Lax"), std::string::npos) << device_cookie;
  const Answer refreshed = Get("/refresh", &jar);
  EXPECT_EQ(refreshed.status, 200);
  EXPECT_EQ(refreshed.body, "Refreshed");
  // The jar does send the cookie here. It has no effect because the port is part of the session
  // cookie's name.
  EXPECT_EQ(Get("/refresh", &jar, 8443).status, 403) << "the login of one port is not seen on another";

  Jar again;
  EXPECT_EQ(Login("setup", "pw", &again, 8080, used).Header("location"), "http://127.0.0.1:8080/login.html");
  EXPECT_EQ(Flashes(again), std::vector<std::string>{"Login failed"});

  const Answer logout = Get("/logout", &jar);
  EXPECT_EQ(logout.status, 302);
  EXPECT_EQ(Get("/refresh", &jar).status, 403);
  EXPECT_TRUE(jar.count("login_device")) << "logout keeps the device cookie";
  EXPECT_EQ(Send(Req(kGet, "/logincancel", "", {{"Referer", "http://127.0.0.1:8080/login.html"}})).Header("location"),
            "http://127.0.0.1:8080/");
  EXPECT_EQ(Send(Req(kGet, "/logout", "", {{"Referer", "https://evil.example/station/page.html"}})).Header("location"),
            "login.html")
      << "a page of another site linking here is not where the browser is sent";
}

TEST_F(AuthServer, FailedLoginsAreSlowedPerClientAndDevice) {
  ASSERT_EQ(mux->Reload(), "");
  Jar known;
  ASSERT_EQ(Login("setup", "pw", &known).Header("location"), "http://127.0.0.1:8080/");
  // Just the device cookie is left, so it alone can set this browser apart from the other one at
  // the same address.
  known.erase("login_session_8080");
  Jar other;
  // The sixth failure starts a wait of 1 s. The sixth attempt is itself still judged, which is why
  // six plain "Login failed" messages follow.
  for (int i = 0; i < 6; ++i) Login("setup", "wrong", &other);
  EXPECT_EQ(Flashes(other), std::vector<std::string>(6, "Login failed"));
  // The password is right, but the wait is checked first and refuses it.
  Login("setup", "pw", &other);
  EXPECT_EQ(Flashes(other).back(), "Too many failed logins, retry in 1 s");
  EXPECT_EQ(Login("setup", "pw", &known).Header("location"), "http://127.0.0.1:8080/")
      << "a browser that logged in before keeps its own count";
  steady_now += std::chrono::seconds(1);
  EXPECT_EQ(Login("setup", "pw", &other).Header("location"), "http://127.0.0.1:8080/");
}

TEST_F(AuthServer, LegacyResponseAndClearPasswordOverTls) {
  Add("pé", "xv", "mot-dé-passe");
  ASSERT_EQ(mux->Reload(), "");
  // A user stored by an earlier version with the legacy code.
  const std::string legacy = LegacyPasswordCode("u9", kRealm, "pé");
  Run(AddUserRequest({"u9", legacy, std::make_shared<const Access>(Access::FromText("x"))}));
  mux->Reload();
  Jar jar;
  std::string nonce = Nonce();
  // The stored code is the legacy one, so the first response does not match and the login has to
  // succeed through response_legacy. The failed comparison must not use up the nonce they share.
  const std::string body = "username=u9&nonce=" + nonce + "&response=" + Md5Hex(Code("u9", "pé") + ":" + nonce) +
                           "&response_legacy=" + Md5Hex(legacy + ":" + nonce);
  EXPECT_EQ(Send(Req(kPost, "/login", body, {{"Referer", "http://127.0.0.1:8080/login.html"}}), &jar).Header("location"),
            "http://127.0.0.1:8080/");
  EXPECT_EQ(Get("/refresh", &jar).status, 200);

  const std::string clear = "username=" + QueryEscape("pé") + "&password=" + QueryEscape("mot-dé-passe");
  Jar plain, secure;
  Send(Req(kPost, "/login", clear), &plain);
  EXPECT_EQ(Flashes(plain), std::vector<std::string>{"Login failed"}) << "no clear password without TLS";
  // The same form is accepted over TLS. The next request has to use port 8443 too, because the
  // session cookie is named after it.
  Send(Req(kPost, "/login", clear, {}, 8443, true), &secure);
  EXPECT_EQ(Send(Req(kGet, "/refresh", "", {}, 8443, true), &secure).status, 200);
}

TEST_F(AuthServer, SessionsEndWithTheirCodeAndRenewInTheSecondHalf) {
  Add("u1", "xv");
  SetVisitors("-");
  ASSERT_EQ(mux->Reload(), "");
  Jar jar;
  Login("u1", "p", &jar);
  unix_now += 12 * 3600 - 60;  // 12 h 1 min left: no renewal
  EXPECT_TRUE(Get("/refresh", &jar).set_cookies.empty());
  unix_now += 2 * 60;  // 11 h 59 min left: renewed to 24 h
  const Answer renewed = Get("/page", &jar);
  ASSERT_EQ(renewed.set_cookies.size(), 1u);
  // The renewed cookie is the caller's own: no shared cache may keep it.
  EXPECT_EQ(renewed.Header("cache-control"), "private,no-cache");
  EXPECT_EQ(Get("/page", &jar).Header("cache-control"), "public,no-cache");
  // Now 32 h 1 min after the login. The first cookie would have ended at 24 h; the renewed one
  // lasts until 36 h 1 min.
  unix_now += 20 * 3600;
  EXPECT_EQ(Get("/refresh", &jar).status, 200);
  // A password change ends every earlier session.
  Add("u1", "xv", "new");
  mux->Reload();
  // The cookie is still within its time, so it is refused only because u1's code has changed.
  EXPECT_EQ(Get("/refresh", &jar).status, 403);
}

TEST_F(AuthServer, DigestOnTheJsonApi) {
  Add("u1", "xv", "p1");
  SetVisitors("-");
  ASSERT_EQ(mux->Reload(), "");
  const Answer challenge = Get("/json/get");
  EXPECT_EQ(challenge.status, 401);
  EXPECT_EQ(challenge.body, "Unauthorized");
  const std::string nonce = ChallengeNonce(challenge);
  EXPECT_EQ(challenge.Header("www-authenticate"),
            std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce + "\"");

  auto digest = [&](const std::string& header, const std::string& target = "/json/get") {
    return Send(Req(kGet, target, "", {{"Authorization", header}}));
  };
  EXPECT_EQ(digest(DigestHeader("u1", "p1", nonce, "/json/get")).status, 404);
  EXPECT_EQ(seen_requester, "u1");
  EXPECT_EQ(digest(DigestHeader("u1", "p1", nonce, "/json/get")).status, 401) << "the same nonce count again";
  // The URI in the header differs from the requested path, as behind a proxy that shortens it. The
  // response is computed over the header's URI, so the request passes; the count had to go up to
  // 2.
  EXPECT_EQ(digest(DigestHeader("u1", "p1", nonce, "/proxy/json/get", "00000002")).status, 404);

  // A stale nonce is challenged again, marked stale, and not counted.
  const std::string old = ChallengeNonce(Get("/json"));
  unix_now += 301;
  // If stale nonces were counted, six of them would start a wait and the seventh answer would be
  // 429 instead of 401.
  for (int i = 0; i < 7; ++i) {
    const Answer stale = digest(DigestHeader("u1", "p1", old, "/json"), "/json");
    EXPECT_EQ(stale.status, 401);
    EXPECT_TRUE(stale.Header("www-authenticate").ends_with(", stale=true"));
  }
  const std::string fresh = ChallengeNonce(Get("/json"));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(digest(DigestHeader("u1", "wrong", fresh, "/json"), "/json").status, 401);
  // The right password is refused too while the wait after six failures runs.
  const Answer slowed = digest(DigestHeader("u1", "p1", fresh, "/json"), "/json");
  EXPECT_EQ(slowed.status, 429);
  EXPECT_EQ(slowed.body, "Too many failed authentications");
  EXPECT_EQ(slowed.Header("retry-after"), "1");
  // Just the six wrong responses are logged this way, not the seven stale nonces or the slowed
  // request.
  EXPECT_EQ(log.Count(kVerb4, "JSON: digest authentication refused: invalid digest credentials"), 6);

  // A session cookie passes as its user; the Digest header is not looked at.
  steady_now += std::chrono::seconds(20);  // the login shares the client's count for u1
  Jar jar;
  Login("u1", "p1", &jar);
  EXPECT_EQ(Send(Req(kGet, "/json", "", {{"Authorization", "Digest username=\"x\""}}), &jar).status, 404);
  EXPECT_EQ(seen_requester, "u1");
}

TEST_F(AuthServer, DigestOptionAndAnonymousVisitors) {
  SetVisitors("xv");
  ASSERT_EQ(mux->Reload(), "");
  // Visitors have rights here, so a request without credentials is let through rather than
  // challenged. The requester is set, but to the empty name.
  EXPECT_EQ(Get("/json/get").status, 404);
  EXPECT_TRUE(seen_anonymous);
  EXPECT_EQ(seen_requester, "");
  Build(Digestless());
  SetVisitors("-");
  ASSERT_EQ(mux->Reload(), "");
  EXPECT_EQ(Get("/json/get").status, 404) << "JSON_DIGEST off: never challenged";
  EXPECT_FALSE(seen_anonymous);
  // The unrecognized word must not switch authentication off.
  Build(ReadServerOptions({{"JSON_DIGEST", "maybe"}}, ""));
  SetVisitors("-");
  ASSERT_EQ(mux->Reload(), "");
  EXPECT_EQ(Get("/json/get").status, 401) << "an unknown word keeps Digest on";
}

// The account form as the page posts it, each case on the accounts the
// cases before it left.
TEST_F(AuthServer, AccountForm) {
  Add("ua", "A");
  Add("ux", "x");
  SetVisitors("-");
  ASSERT_EQ(mux->Reload(), "");
  Jar setup, ux;
  Login("setup", "pw", &setup);
  Login("ux", "p", &ux);
  const std::string referer = "http://127.0.0.1:8080/auth.html";
  auto post = [&](Jar& jar, const std::string& body) {
    return Send(Req(kPost, "/auth.html", body, {{"Referer", referer}}),
                &jar);
  };
  // Asks the store and not the mux, to see that a change reached the instance.
  auto stored = [&](const std::string& user) {
    const std::string answer = Run(R"({"_auth":{"get":{"user":")" + user + R"("}}})");
    return answer;
  };
  const struct {
    const char* name;
    Jar* jar;
    std::string body;
    int status;
    std::string text;
  } cases[] = {
      {"ux only loads", &ux, "action=add_user&user=u4&pwd_new=" + Code("u4", "p"), 401,
       "You are not authorized to perform this action"},
      {"setup adds u3", &setup, "action=add_user&user=u3&pwd_new=" + Code("u3", "p3") + "&loadpreset=on", 302, ""},
      {"setup again", &setup, "action=add_user&user=setup&pwd_new=x", 401,
       "This user already exists (setup), can not be added"},
      {"u3 again", &setup, "action=add_user&user=u3&pwd_new=x", 401, "This user already exists, can not be added"},
      {"delete setup", &setup, "action=delete&select_user=setup", 401, "You are can not delete the setup user"},
      {"admin changes u3's password", &setup, "action=change_pwd&user=u3&pwd_new=" + Code("u3", "q3"), 302, ""},
      {"a box posted true", &setup, "action=change_rights&user=u3&viewpreset=true&loadpreset=on", 302, ""},
      {"visitors from the form", &setup, "action=changerights_unlogged&admin=on", 302, ""},
      {"visitors kept out", &setup, "action=disable_unlogged", 302, ""},
      {"visitors let in again with their rights", &setup, "action=enable_unlogged", 302, ""},
      {"unknown action", &setup, "action=reboot", 302, ""},
      {"change own rights", &setup, "action=change_rights&user=setup", 401, "You can not change your own rights"},
  };
  // The cases build on one another, so their order matters. u3 is added with the code of p3, then
  // gets the code of q3, then new rights. Success redirects to the Referer and has no text to
  // compare.
  for (const auto& c : cases) {
    const Answer answer = post(*c.jar, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.status == 302)
      EXPECT_EQ(answer.Header("location"), referer) << c.name;
    else
      EXPECT_EQ(answer.body, c.text) << c.name;
  }
  EXPECT_NE(stored("u3").find(R"("secret":")" + Code("u3", "q3") + R"(")"), std::string::npos) << stored("u3");
  // viewpreset was posted as true, and just the value on ticks a box, so loadpreset alone gives a
  // right.
  EXPECT_NE(stored("u3").find(R"("access":"x")"), std::string::npos) << stored("u3");
  // The visitors were given admin=on but get neither A nor p. Keeping them out and letting them in
  // again brings the same rights back.
  EXPECT_EQ(store->Data().unloggedAccess, "xvws");
  EXPECT_EQ(mux->GetUnloggedAccess().String(), "xvws");
  EXPECT_EQ(log.Count(kWarn, "Auth POST reboot not handled"), 1);
}

// The form acts on the accounts as the instance holds them now: a change made
// by another route since the last reading is neither written back nor passed
// by, and without a reading nothing is changed.
TEST_F(AuthServer, AccountFormReadsTheAccountsFirst) {
  Add("ua", "A");
  Add("uw", "xvwp");
  Add("u3", "x");
  SetVisitors("-");
  ASSERT_EQ(mux->Reload(), "");
  Jar setup, ua, uw;
  // The logins come before the changes made behind the mux, so the mux holds the older accounts
  // when the forms arrive.
  Login("setup", "pw", &setup);
  Login("ua", "p", &ua);
  Login("uw", "p", &uw);
  auto post = [&](Jar& jar, const std::string& body) { return Send(Req(kPost, "/auth.html", body), &jar); };
  auto stored = [&](const std::string& user) { return Run(R"({"_auth":{"get":{"user":")" + user + R"("}}})"); };

  // The store now says xp while the mux still has xvwp. A password change writes the user back, so
  // it must start from the store's rights.
  Add("uw", "xp");
  EXPECT_EQ(post(uw, "action=change_pwd&user=uw&pwd_old=" + Code("uw", "p") + "&pwd_new=" + Code("uw", "n")).status,
            302);
  EXPECT_NE(stored("uw").find(R"("access":"xp")"), std::string::npos) << "a lowered right came back: " << stored("uw");

  // The same the other way round: changing rights must keep the password code that another route
  // has just set.
  Add("u3", "x", "other");
  EXPECT_EQ(post(setup, "action=change_rights&user=u3&loadpreset=on&viewpreset=on").status, 302);
  EXPECT_NE(stored("u3").find(R"("secret":")" + Code("u3", "other") + R"(")"), std::string::npos)
      << "a changed password came back: " << stored("u3");

  // ua still has a session cookie and is an administrator in the mux's older picture. The fresh
  // reading has to take that away before the action is judged.
  Run(R"({"_auth":{"remove":{"user":"ua"}}})");
  const Answer removed = post(ua, "action=add_user&user=evil&admin=on&pwd_new=" + Code("evil", "p"));
  EXPECT_EQ(removed.status, 401);
  EXPECT_EQ(removed.body, "You are not authorized to perform this action");

  link_down = true;
  const Answer away = post(setup, "action=add_user&user=u5&pwd_new=" + Code("u5", "p"));
  EXPECT_EQ(away.status, 503);
  EXPECT_EQ(away.body, "Failed to read the accounts");
  link_down = false;
  // Asking for an unknown user gives an ERROR, which shows that neither name was added.
  for (const char* user : {"evil", "u5"})
    EXPECT_NE(stored(user).find("ERROR"), std::string::npos) << user << " was added: " << stored(user);
}

TEST_F(AuthServer, AccountFormFirstUserAndDeletions) {
  ASSERT_EQ(mux->Reload(), "");
  Jar setup;
  Login("setup", "pw", &setup);
  auto post = [&](Jar& jar, const std::string& body) {
    return Send(Req(kPost, "/auth.html", body), &jar);
  };
  // No rights are posted, yet the first user becomes an administrator. u2, added the same way
  // afterwards, gets none.
  EXPECT_EQ(post(setup, "action=add_user&user=u1&pwd_new=" + Code("u1", "p")).status, 302);
  EXPECT_EQ(mux->GetUserAccess("u1")->String(), "Axvwsp") << "the first user administers the others";
  Jar u1;
  Login("u1", "p", &u1);
  EXPECT_EQ(post(u1, "action=add_user&user=u2&pwd_new=" + Code("u2", "p")).status, 302);
  EXPECT_EQ(mux->GetUserAccess("u2")->String(), "");
  // An administrator deleting themself meets the administrator rule first.
  EXPECT_EQ(post(u1, "action=delete&select_user=u1").body, "You can not delete an admin user");
  // u2 still exists, so u1 is not the last user and even setup may not delete this administrator.
  EXPECT_EQ(post(setup, "action=delete_admin&select_user_admin=u1").body,
            "You can not delete an admin user unless this is the last one");
  // Being an administrator is not enough for this action; the setup account succeeds with it at
  // the end.
  EXPECT_EQ(post(u1, "action=delete_all_users").body, "You are not authorized to perform this action");
  // Refuses just the remove command, so the reading before it succeeds and the deletion itself
  // fails. u2 must then stay in the mux as well.
  refuse = R"({"_auth":{"remove")";
  const Answer kept = post(setup, "action=delete&select_user=u2&select_user=gone");
  EXPECT_EQ(kept.status, 500);
  EXPECT_EQ(kept.body, "Failed to delete user");
  EXPECT_TRUE(mux->IsUser("u2"));
  refuse.reset();
  EXPECT_EQ(post(setup, "action=delete&select_user=gone").status, 302) << "a name already gone";
  EXPECT_EQ(post(setup, "action=delete&select_user=u2").status, 302);
  EXPECT_EQ(post(setup, "action=delete_all_users").status, 302);
  EXPECT_TRUE(mux->Snapshot().data.users->empty());
  EXPECT_TRUE(store->Data().accounts.empty());
}

TEST_F(AuthServer, OwnPasswordAndWhoChangesWhose) {
  Add("ua", "A");
  Add("us", "xp");
  ASSERT_EQ(mux->Reload(), "");
  Jar ua, us;
  Login("ua", "p", &ua);
  Login("us", "p", &us);
  auto post = [&](Jar& jar, const std::string& body) {
    return Send(Req(kPost, "/auth.html", body), &jar);
  };
  // An administrator may not change the setup account's password, nor may an ordinary user change
  // someone else's.
  EXPECT_EQ(post(ua, "action=change_pwd&user=setup&pwd_new=x").body, "You are not authorized to perform this action");
  EXPECT_EQ(post(us, "action=change_pwd&user=ua&pwd_new=x").body, "You are not authorized to perform this action");
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(post(us, "action=change_pwd&user=us&pwd_old=bad&pwd_new=x").body, "Old password does not match");
  // Six wrong old passwords start the limiter's 1 s wait, so even the right one is put off.
  // pwd_old carries the code and not the clear password.
  const Answer slowed = post(us, "action=change_pwd&user=us&pwd_old=" + Code("us", "p") + "&pwd_new=x");
  EXPECT_EQ(slowed.status, 429);
  EXPECT_EQ(slowed.body, "Too many failed attempts, retry in 1 s");
  EXPECT_EQ(slowed.Header("retry-after"), "1");
  steady_now += std::chrono::seconds(1);
  EXPECT_EQ(post(us, "action=change_pwd&user=us&pwd_old=" + Code("us", "p") + "&pwd_new=" + Code("us", "n")).status,
            302);
  // A password changed elsewhere ends the user's sessions, but the one that made the change goes
  // on under the new code.
  EXPECT_EQ(Get("/refresh", &us).status, 200) << "the session follows the new code";
  EXPECT_EQ(mux->GetUserSecret("us"), Code("us", "n"));
}

TEST_F(AuthServer, VisitorRightsAreSentFirst) {
  ASSERT_EQ(mux->Reload(), "");
  Jar setup;
  Login("setup", "pw", &setup);
  const Access before = mux->GetUnloggedAccess();
  // Matches just the command that sets the visitors' rights, so the form can still read the
  // accounts and fails at the write.
  refuse = R"("set":{"unlogged_access")";
  for (const char* action : {"enable_unlogged", "disable_unlogged", "changerights_unlogged"}) {
    const Answer answer = Send(Req(kPost, "/auth.html", std::string("action=") + action + "&loadpreset=on"), &setup);
    EXPECT_EQ(answer.status, 500) << action;
    EXPECT_EQ(answer.body, "Failed to update unlogged access") << action;
    // The mux may take over new rights only after the store has accepted them. Otherwise web and
    // instance would disagree after a refusal.
    EXPECT_EQ(mux->GetUnloggedAccess(), before) << action;
  }
}

}  // namespace
}  // namespace brelvox::web::auth
