// The authentication checks a request may run: one HTTP Digest check, a
// session cookie's login check, and recording a nonce use in a table that
// holds 65,535 entries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "web/server/auth/digest.h"
#include "web/server/auth/login_session.h"
#include "web/server/web_crypto.h"

namespace brelvox::bench {
namespace {

using namespace web::auth;

// The realm goes into the password code, the request header and the check. All three must use the
// same text, or the computed response no longer matches.
constexpr char kRealm[] = "Authentification is required";

// Stands in for the account store with the single user u1 and password p1. The code is the MD5 of
// "user:realm:password", the first of the two hashes HTTP Digest is built on, so the checker never
// needs the password itself.
struct OneAccount : PasswordChecker {
  std::string code = web::Md5Hex(std::string("u1:") + kRealm + ":p1");
  bool CheckPasswordCode(const std::string&, const std::string& c) const override { return c == code; }
  std::string GetPasswordCode(const std::string& u, const std::string& p) const override {
    return web::Md5Hex(u + ":" + kRealm + ":" + p);
  }
  // An unknown user gets an empty string in place of a secret.
  std::string GetSessionSecret(const std::string& u) const override { return u == "u1" ? code : std::string(); }
};

void BM_DigestCheck(benchmark::State& state) {
  NonceIssuer issuer("digestnonce", std::chrono::seconds(300));
  const OneAccount account;
  const SecretLookup secret = [&](const std::string& user) { return account.GetSessionSecret(user); };
  // The second Digest hash covers the method and the path. Both stay the same for the whole run,
  // so it is computed once; they must equal the method and path given to CheckDigest below.
  const std::string ha2 = web::Md5Hex("GET:/json/get");
  // One nonce with a growing count, as a client reuses it; a nonce per
  // request would fill the used-nonce table.
  const std::string nonce = issuer.Issue();
  uint64_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Room for eight hexadecimal digits and the terminating zero. A count of 26 is written as
    // "0000001a".
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08llx", static_cast<unsigned long long>(++count));
    // This is the client's half of the exchange: the password code, nonce, count, client nonce,
    // "auth" and the second hash, joined by colons and hashed. It is built while the timer is
    // paused, so only the server's check is measured.
    const std::string response = web::Md5Hex(account.code + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
    const std::string header = "Digest username=\"u1\", realm=\"" + std::string(kRealm) + "\", nonce=\"" + nonce +
                               "\", uri=\"/json/get\", qop=auth, nc=" + nc + ", cnonce=\"c0ffee\", response=\"" +
                               response + "\"";
    state.ResumeTiming();
    const DigestResult result = CheckDigest({"GET", "/json/get", header}, kRealm, secret, issuer);
    if (result.failure != DigestFailure::kNone) {
      state.SkipWithError(std::string(DigestFailureText(result.failure)).c_str());
      // SkipWithError does not leave a range-based loop by itself, hence the break.
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_DigestCheck)->Unit(benchmark::kMicrosecond);

void BM_SessionCookieLogin(benchmark::State& state) {
  web::SessionKey key{};
  const web::CookieStore store(key, web::ServerOptions{});
  const OneAccount account;
  LoginSession login(store, SessionCookieName(8080), &account);
  login.SetUser("u1");
  const std::string set_cookie = login.Save(false).value();
  // Keeps the "name=value" part in front of the first semicolon and drops the attributes, because
  // a browser sends back only that part.
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  // The header list holds views into cookie, so cookie must stay unchanged and alive as long as
  // the list is used.
  const std::vector<std::string_view> headers{cookie};
  for (auto _ : state) {
    // A new session object per iteration, as each request would have, so nothing loaded earlier
    // can shorten the work.
    LoginSession session(store, SessionCookieName(8080), &account);
    session.Load(headers);
    const std::string user = session.GetUser();
    if (user != "u1") {
      state.SkipWithError("not logged in");
      break;
    }
    benchmark::DoNotOptimize(user);
  }
}
BENCHMARK(BM_SessionCookieLogin)->Unit(benchmark::kMicrosecond);

void BM_NonceUseInAFullTable(benchmark::State& state) {
  NonceIssuer issuer("digestnonce", std::chrono::seconds(300));
  const int64_t now = SystemUnixSeconds();
  // Fills the table with distinct names up to one below kMaxSeen, which leaves the last place to
  // the nonce measured below.
  for (size_t i = 0; i < NonceIssuer::kMaxSeen - 1; ++i) issuer.Use("n" + std::to_string(i), now, 1);
  const std::string nonce = issuer.Issue();
  uint64_t nc = 0;
  for (auto _ : state) {
    // The count rises with every call, starting at 1, because a nonce used again with an old count
    // would be taken for a replay.
    if (!issuer.Use(nonce, now, ++nc)) {
      state.SkipWithError("refused");
      break;
    }
  }
}
BENCHMARK(BM_NonceUseInAFullTable)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brelvox::bench
