// One request's cookie session with the login record on top: the user, the
// login's end and a MAC keyed from the user's stored password code, so a
// login ends as soon as that code changes or the user goes. Flashes are
// error messages carried inside the signed value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/server/auth/nonce_issuer.h"
#include "web/server/cookie_store.h"

namespace brelvox::web::auth {

// What the session asks of the accounts.
class PasswordChecker {
 public:
  virtual ~PasswordChecker() = default;
  virtual bool CheckPasswordCode(const std::string& user, const std::string& code) const = 0;
  virtual std::string GetPasswordCode(const std::string& user, const std::string& password) const = 0;
  // The stored code of the user, "" when there is none.
  virtual std::string GetSessionSecret(const std::string& user) const = 0;
};

// "login_session_<port>", "login_session_" when the local port is unknown.
std::string SessionCookieName(std::optional<uint16_t> local_port);

// The login MAC: HMAC-SHA256 under a key derived from the stored code,
// over "<length of user>:<user>:<expiry>", as 64 hex characters.
std::string SessionMac(std::string_view code, std::string_view user, int64_t expiry);

class LoginSession {
 public:
  static constexpr int64_t kLifetime = 86400;  // seconds, also the cookie's Max-Age
  // Seconds the clock may be set back under a login that it keeps.
  static constexpr int64_t kClockSlack = 60;

  // `checker` may be null: nobody is then logged in.
  LoginSession(const CookieStore& store, std::string name, const PasswordChecker* checker,
               UnixClock now = SystemUnixSeconds);

  // Reads the session from the request's Cookie headers; a missing, foreign
  // or tampered cookie gives an empty session.
  void Load(const std::vector<std::string_view>& cookie_headers);

  std::optional<std::string> Get(const std::string& key) const;
  void Set(const std::string& key, const std::string& value);
  void Delete(const std::string& key);
  // Every value and every flash.
  void Clear();
  void AddFlash(std::string message);
  // Takes every flash.
  std::vector<std::string> Flashes();

  // The logged-in user or ""; renews a login in the second half of its life.
  std::string GetUser();
  // The user of an authentic login record even when expired; never renews.
  std::string GetUserIgnoreExpiry();
  // Starts a login when the user has a stored code, else removes the login.
  void SetUser(const std::string& user);
  // Starts a login when the password's code is the user's stored code.
  void SetUserPassword(const std::string& user, const std::string& password);
  bool CheckUserPasswordCode(const std::string& user, const std::string& code) const;

  bool Changed() const { return changed_; }
  // The Set-Cookie value when the session changed, and clears the mark;
  // none when unchanged, or when it cannot be encoded (the mark then stays).
  std::optional<std::string> Save(bool tls);

  const std::string& Name() const { return name_; }

 private:
  struct Login {
    std::string user;
    std::string code;
    int64_t expiry = 0;
  };

  std::optional<Login> CheckLogin(bool test_expiry);
  // A login ending at expiry is still valid now.
  bool Current(int64_t expiry) const;
  void SetLogin(const std::string& user, const std::string& code, int64_t expiry);
  void ClearLogin();
  void SetString(const std::string& key, const std::string& value);

  const CookieStore& store_;
  std::string name_;
  const PasswordChecker* checker_;
  UnixClock now_;
  SessionValues values_;
  bool changed_ = false;
};

}  // namespace brelvox::web::auth
