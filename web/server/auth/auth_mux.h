// The server's copy of its instance's web accounts and every account
// question of the request handlers: who is logged in with which rights,
// stored password codes, the nonce issuers and the login limiter. Loads and
// changes travel as "_auth" requests on the process link, never while the
// accounts lock is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/server/auth/access.h"
#include "web/server/auth/accounts.h"
#include "web/server/auth/login_limiter.h"
#include "web/server/auth/login_session.h"
#include "web/server/auth/nonce_issuer.h"
#include "web/server/server_options.h"

namespace brelvox::web {
class Context;
class JsonManager;
}  // namespace brelvox::web

namespace brelvox::web::auth {

// "_auth" requests through the link manager. A manager that is not
// connected fails at once rather than after the time-out.
AskLink AskThrough(std::shared_ptr<JsonManager> manager, std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct AuthClocks {
  UnixClock unix_seconds = SystemUnixSeconds;  // nonces, sessions, device cookies
  MonotonicClock monotonic = std::chrono::steady_clock::now;  // the login limiter
};

// A consistent copy of the accounts; the lists inside never change.
struct AccountsSnapshot {
  AccountsData data;
  bool loaded = false;
};

class AuthMux : public PasswordChecker {
 public:
  static constexpr std::chrono::seconds kNonceLifetime{300};
  // Loads of one reload when the memory copy keeps changing meanwhile.
  static constexpr int kReloadAttempts = 3;

  AuthMux(AskLink ask, std::string log_header, AuthClocks clocks = {});

  // JSON_DIGEST, UNLOGGED_ADMIN_NO_USER and the cookie attributes.
  void SetOptions(const ServerOptions& options);
  const ServerOptions& Options() const { return options_; }
  const std::string& LogHeader() const { return log_header_; }

  // Loads the accounts and installs them when the load is good; a failed
  // load keeps what was installed (nothing before the first good load, so
  // everyone stays Inactive). The load's error, "" on success.
  std::string Reload();

  bool Loaded() const;
  // Waits for the first good load until `until`; true when it has happened.
  bool WaitLoaded(std::chrono::steady_clock::time_point until) const;
  std::string Realm() const;
  bool IsDisabled() const;
  bool CanLog() const;
  bool NeedLog() const;
  AccountsSnapshot Snapshot() const;

  // The effective rights of the request's requester (Inactive when the
  // authentication layer did not run).
  Access GetAccess(const Context& context) const;
  // The effective rights of a requester name ("" for a visitor).
  Access AccessOf(std::string_view name) const;
  // The visitors' rights (Inactive before the first good load).
  Access GetUnloggedAccess() const;
  // A JSON API request marked anonymous: adds a fresh Digest challenge to
  // the answer and gives true.
  bool DigestChallengeAnonymous(Context& context) const;

  // The stored code of the setup account or of the first user of the name, "" when none.
  std::string GetUserSecret(const std::string& user) const;
  std::shared_ptr<const Access> GetUserAccess(const std::string& user) const;
  bool IsUser(const std::string& user) const;

  // The session's password checker.
  bool CheckPasswordCode(const std::string& user, const std::string& code) const override;
  std::string GetPasswordCode(const std::string& user, const std::string& password) const override;
  std::string GetSessionSecret(const std::string& user) const override { return GetUserSecret(user); }

  // Changes on the processing side; the memory copy is changed by the
  // caller after success.
  // The record as answered, or the failure's text in `error`.
  std::optional<AuthUser> AddUser(const std::string& user, const std::string& secret, Access rights,
                                  std::string* error = nullptr) const;
  bool DeleteUser(const std::string& user) const;
  // Setup, Admin and SelfPassword are cleared first; "" on success.
  std::string SendUnloggedAccess(Access rights) const;
  // Saves a user the administrator rule corrected.
  void Update(const AuthUser& user) const;

  // Changes of the memory copy, each under the lock. The user the
  // administrator rule corrected is given back for Update.
  std::optional<AuthUser> MemAddUser(const AuthUser& user);
  std::optional<AuthUser> MemRemoveUser(const std::string& user);
  void MemClearUsers();
  void MemSetSecret(const std::string& user, const std::string& secret);
  void MemSetRights(const std::string& user, const Access& rights);
  Access MemChangeUnlogged(const std::function<void(Access&)>& change);

  NonceIssuer& DigestNonces() { return digest_nonces_; }
  NonceIssuer& LoginNonces() { return login_nonces_; }
  LoginLimiter& Logins() { return logins_; }
  const UnixClock& Now() const { return clocks_.unix_seconds; }

 private:
  AccessPolicy Policy() const { return {options_.unlogged_admin_no_user}; }

  AskLink ask_;
  std::string log_header_;
  AuthClocks clocks_;
  ServerOptions options_;

  mutable std::mutex mx_;  // guards data_, loaded_ and changes_
  AccountsData data_;
  bool loaded_ = false;
  mutable std::condition_variable loaded_signal_;
  // Counts the changes of the memory copy, so that a reload does not
  // install what it read before one of them.
  uint64_t changes_ = 0;
  std::mutex reload_mx_;

  NonceIssuer digest_nonces_;
  NonceIssuer login_nonces_;
  LoginLimiter logins_;
};

}  // namespace brelvox::web::auth
