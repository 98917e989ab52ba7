#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "web/server/auth/login_session.h"
#include "web/server/web_crypto.h"

namespace brelvox::web::auth {
namespace {

constexpr int64_t kStart = 1'800'000'000;
constexpr char kRealm[] = "Authentification is required";

struct Accounts : PasswordChecker {
  std::map<std::string, std::string> codes;
  bool CheckPasswordCode(const std::string& user, const std::string& code) const override {
    const std::string stored = GetSessionSecret(user);
    return !stored.empty() && SecureEqual(stored, code);
  }
  std::string GetPasswordCode(const std::string& user, const std::string& password) const override {
    return Md5Hex(user + ":" + kRealm + ":" + password);
  }
  std::string GetSessionSecret(const std::string& user) const override {
    const auto found = codes.find(user);
    return found == codes.end() ? std::string() : found->second;
  }
};

struct Sessions : ::testing::Test {
  int64_t now = kStart;
  Accounts accounts;
  SessionKey key{};
  CookieStore store{key, ServerOptions{}};
  std::map<std::string, std::string> jar;  // the browser's cookies

  Sessions() { accounts.codes["u1"] = accounts.GetPasswordCode("u1", "p1"); }

  // A request on `port` carrying the jar's cookies.
  LoginSession Request(uint16_t port = 8080) {
    std::vector<std::string> headers;
    for (const auto& [name, value] : jar) headers.push_back(name + "=" + value);
    LoginSession session(store, SessionCookieName(port), &accounts, [this] { return now; });
    session.Load(std::vector<std::string_view>(headers.begin(), headers.end()));
    return session;
  }
  // The response: the jar keeps what Set-Cookie sends.
  void Respond(LoginSession& session) {
    const std::optional<std::string> cookie = session.Save(false);
    if (!cookie) return;
    const size_t equals = cookie->find('='), end = cookie->find(';');
    jar[cookie->substr(0, equals)] = cookie->substr(equals + 1, end - equals - 1);
  }
  void LogIn(uint16_t port = 8080) {
    LoginSession session = Request(port);
    session.SetUser("u1");
    Respond(session);
  }
};

TEST_F(Sessions, CookieNamedPerPort) {
  EXPECT_EQ(SessionCookieName(8443), "login_session_8443");
  EXPECT_EQ(SessionCookieName(std::nullopt), "login_session_");
  LogIn(8080);
  EXPECT_EQ(Request(8080).GetUser(), "u1");
  EXPECT_EQ(Request(8443).GetUser(), "");
  LoginSession session = Request(8080);
  session.SetUser("u1");
  EXPECT_EQ(session.Save(false), std::nullopt) << "the same login again changes nothing";
}

TEST_F(Sessions, SaveWritesTheCookieOnlyWhenChanged) {
  LoginSession session = Request();
  EXPECT_EQ(session.Save(false), std::nullopt);
  session.SetUser("u1");
  const std::string cookie = session.Save(false).value();
  EXPECT_EQ(cookie.substr(0, 19), "login_session_8080=");
  EXPECT_NE(cookie.find("; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax"), std::string::npos) << cookie;
  EXPECT_FALSE(session.Changed());
}

TEST_F(Sessions, DamagedLoginIsRemoved) {
  const int64_t expiry = kStart + 3600;
  const std::string good_mac = SessionMac(accounts.codes["u1"], "u1", expiry);
  std::string changed_mac = good_mac;
  changed_mac[5] = changed_mac[5] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::map<std::string, std::string> values;
  } cases[] = {
      {"changed MAC",
       {{"session_user", "u1"}, {"session_expiry", std::to_string(expiry)}, {"session_mac", changed_mac}}},
      {"expiry not a number", {{"session_user", "u1"}, {"session_expiry", "soon"}, {"session_mac", good_mac}}},
      {"other code",
       {{"session_user", "u1"}, {"session_expiry", std::to_string(expiry)},
        {"session_mac", SessionMac(accounts.GetPasswordCode("u1", "old"), "u1", expiry)}}},
      {"MAC missing", {{"session_user", "u1"}, {"session_expiry", std::to_string(expiry)}}},
      {"user unknown", {{"session_user", "u9"}, {"session_expiry", std::to_string(expiry)}, {"session_mac", good_mac}}},
  };
  for (const auto& c : cases) {
    jar.clear();
    LoginSession session = Request();
    for (const auto& [name, value] : c.values) session.Set(name, value);
    session.Set("other", "kept");
    Respond(session);
    LoginSession next = Request();
    EXPECT_EQ(next.GetUser(), "") << c.name;
    EXPECT_TRUE(next.Changed()) << c.name;
    for (const char* key : {"session_user", "session_expiry", "session_mac"}) EXPECT_FALSE(next.Get(key)) << c.name;
    EXPECT_EQ(next.Get("other"), "kept") << c.name;
  }
  jar.clear();
  LoginSession session = Request();
  session.Set("session_user", "u1");
  session.Set("session_expiry", std::to_string(expiry));
  session.Set("session_mac", good_mac);
  EXPECT_EQ(session.GetUser(), "u1") << "the same values with the right MAC log in";
}

TEST_F(Sessions, RenewalInTheSecondHalf) {
  using std::chrono::hours, std::chrono::minutes, std::chrono::seconds;
  const struct {
    std::chrono::seconds left;
    bool renewed;
  } cases[] = {
      {hours(11) + minutes(59), true}, {hours(12) + minutes(1), false}, {hours(12), false}, {seconds(0), true}};
  for (const auto& c : cases) {
    jar.clear();
    now = kStart;
    LogIn();
    now = kStart + LoginSession::kLifetime - c.left.count();
    LoginSession session = Request();
    EXPECT_EQ(session.GetUser(), "u1") << c.left.count();
    EXPECT_EQ(session.Changed(), c.renewed) << c.left.count();
    const int64_t expiry = std::stoll(session.Get("session_expiry").value());
    EXPECT_EQ(expiry, c.renewed ? now + LoginSession::kLifetime : kStart + LoginSession::kLifetime) << c.left.count();
  }
}

TEST_F(Sessions, ExpiredLoginIsKnownOnlyIgnoringExpiry) {
  LogIn();
  now = kStart + LoginSession::kLifetime + 1;
  EXPECT_EQ(Request().GetUserIgnoreExpiry(), "u1");
  LoginSession session = Request();
  EXPECT_EQ(session.GetUser(), "");
  EXPECT_FALSE(session.Get("session_user"));
}

// A login made while the clock ran ahead holds an expiry beyond any that a
// login gives once the clock is set back.
TEST_F(Sessions, ClockSetBackUnderALogin) {
  const struct {
    int64_t back;  // seconds
    bool kept;
  } cases[] = {{30, true}, {3600, false}, {365 * 86400, false}};
  for (const auto& c : cases) {
    jar.clear();
    now = kStart + c.back;
    LogIn();
    now = kStart;
    LoginSession session = Request();
    EXPECT_EQ(session.GetUser(), c.kept ? "u1" : "") << c.back;
    EXPECT_EQ(session.Get("session_user").has_value(), c.kept) << c.back;
  }
}

TEST_F(Sessions, PasswordChangeEndsEarlierLogins) {
  LogIn();
  accounts.codes["u1"] = accounts.GetPasswordCode("u1", "p2");
  LoginSession session = Request();
  EXPECT_EQ(session.GetUser(), "");
  EXPECT_FALSE(session.Get("session_mac"));
}

TEST_F(Sessions, StartingALogin) {
  LogIn();
  LoginSession session = Request();
  session.SetUser("nobody");
  EXPECT_FALSE(session.Get("session_user")) << "a user without a code removes the login";
  session.SetUserPassword("u1", "wrong");
  EXPECT_EQ(session.GetUser(), "");
  session.SetUserPassword("u1", "p1");
  EXPECT_EQ(session.GetUser(), "u1");
  EXPECT_TRUE(session.CheckUserPasswordCode("u1", accounts.GetPasswordCode("u1", "p1")));
  EXPECT_FALSE(session.CheckUserPasswordCode("u1", accounts.GetPasswordCode("u1", "p2")));
  LoginSession unchecked(store, "login_session_8080", nullptr, [this] { return now; });
  unchecked.SetUser("u1");
  EXPECT_EQ(unchecked.GetUser(), "");
}

TEST_F(Sessions, MacCoversTheNameLength) {
  EXPECT_NE(SessionMac("code", "a:1", 2), SessionMac("code", "a", 12));
  EXPECT_NE(SessionMac("code", "a:1", 2), SessionMac("code", "a", 1));
  EXPECT_EQ(SessionMac("code", "u1", 5).size(), 64u);
}

TEST_F(Sessions, FlashesAndObsoleteCode) {
  LoginSession first = Request();
  first.AddFlash("Login failed");
  first.Set("session_pwdcode", "old");
  Respond(first);
  LoginSession second = Request();
  EXPECT_EQ(second.GetUser(), "");
  EXPECT_FALSE(second.Get("session_pwdcode"));
  EXPECT_EQ(second.Flashes(), std::vector<std::string>{"Login failed"});
  EXPECT_TRUE(second.Changed());
  Respond(second);
  LoginSession third = Request();
  EXPECT_TRUE(third.Flashes().empty());
  EXPECT_FALSE(third.Changed());
}

TEST_F(Sessions, ClearTakesTheLoginAndTheFlashes) {
  LogIn();
  LoginSession flashed = Request();
  flashed.AddFlash("Login failed");
  Respond(flashed);
  LoginSession cleared = Request();
  cleared.Clear();
  Respond(cleared);
  LoginSession after = Request();
  EXPECT_EQ(after.GetUser(), "");
  EXPECT_TRUE(after.Flashes().empty());
}

}  // namespace
}  // namespace brelvox::web::auth
