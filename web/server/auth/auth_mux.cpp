/*
 * Holds the installed accounts behind mx_ and answers account questions from them under that lock.
 * A change takes two steps by the caller: first a sending method such as AddUser or DeleteUser,
 * which uses the link without mx_, then the matching Mem method, which edits the copy and raises
 * changes_. Reload reads a fresh copy without mx_ and installs it only if changes_ has not moved
 * meanwhile. A user that a Mem method hands back still has to be saved with Update.
 */
#include "web/server/auth/auth_mux.h"

#include <algorithm>

#include "web/server/auth/digest.h"
#include "web/server/link/json_manager.h"
#include "web/server/router.h"
#include "web/server/task/link_error.h"
#include "web/server/web_crypto.h"
#include "web/server/web_log.h"

namespace brelvox::web::auth {

// The returned function shares ownership of the manager. A null manager and errors other than a
// time-out become kEnded, which callers report as "EOF".
AskLink AskThrough(std::shared_ptr<JsonManager> manager, std::chrono::milliseconds timeout) {
  return [manager, timeout](const std::string& request) {
    if (!manager || !manager->IsConnected()) return LinkAnswer{LinkAnswer::Status::kEnded, {}};
    std::string answer;
    const std::error_code error = manager->ProcessRequestStringTimed(request, timeout, answer);
    if (!error) return LinkAnswer{LinkAnswer::Status::kOk, std::move(answer)};
    return LinkAnswer{Is(error, LinkError::kTimeout) ? LinkAnswer::Status::kTimeout : LinkAnswer::Status::kEnded, {}};
  };
}

// The clocks parameter has been moved from by the time the nonce issuers and the limiter are
// built, so they take the member, which must stay declared ahead of them.
AuthMux::AuthMux(AskLink ask, std::string log_header, AuthClocks clocks)
    : ask_(std::move(ask)),
      log_header_(std::move(log_header)),
      clocks_(std::move(clocks)),
      digest_nonces_("digestnonce", kNonceLifetime, clocks_.unix_seconds),
      login_nonces_("loginnonce", kNonceLifetime, clocks_.unix_seconds),
      logins_(clocks_.monotonic) {
  data_.unlogged = std::make_shared<const Access>(InactiveAccess());
}

void AuthMux::SetOptions(const ServerOptions& options) { options_ = options; }

std::string AuthMux::Reload() {
  std::lock_guard reloading(reload_mx_);
  // If a load starts at changes_ 4 and MemSetSecret makes it 5, the result is dropped and the
  // accounts are read again, up to three loads in all. The guard ends with each pass, so mx_ is
  // free during the next load.
  for (int attempt = 1;; ++attempt) {
    uint64_t before = 0;
    {
      std::lock_guard guard(mx_);
      before = changes_;
    }
    LoadResult result = LoadAccounts(ask_, log_header_);
    if (!result.good) return result.error;
    std::lock_guard guard(mx_);
    // A change sent and applied here while the load ran may be missing from
    // what the load read: installing it would undo that change.
    if (changes_ == before) {
      data_ = std::move(result.data);
      loaded_ = true;
      loaded_signal_.notify_all();
      return {};
    }
    if (attempt == kReloadAttempts) return "the accounts changed while they were read";
  }
}

bool AuthMux::Loaded() const {
  std::lock_guard guard(mx_);
  return loaded_;
}

bool AuthMux::WaitLoaded(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mx_);
  // The predicate covers a load that finished before the wait and a spurious wake-up; loaded_
  // never returns to false.
  return loaded_signal_.wait_until(lock, until, [this] { return loaded_; });
}

std::string AuthMux::Realm() const {
  std::lock_guard guard(mx_);
  return data_.realm;
}

bool AuthMux::IsDisabled() const {
  std::lock_guard guard(mx_);
  // Also true before the first good load, when the setup name is still empty; Loaded tells the two
  // apart.
  return data_.setup.user.empty();
}

bool AuthMux::CanLog() const {
  std::lock_guard guard(mx_);
  return auth::CanLog(data_, Policy());
}

bool AuthMux::NeedLog() const {
  std::lock_guard guard(mx_);
  return !loaded_ || auth::NeedLog(data_, Policy());
}

AccountsSnapshot AuthMux::Snapshot() const {
  std::lock_guard guard(mx_);
  return {data_, loaded_};
}

Access AuthMux::GetAccess(const Context& context) const {
  if (!context.requester) return InactiveAccess();
  return AccessOf(*context.requester);
}

Access AuthMux::AccessOf(std::string_view name) const {
  std::lock_guard guard(mx_);
  return AccessFor(data_, loaded_, Policy(), name);
}

Access AuthMux::GetUnloggedAccess() const {
  std::lock_guard guard(mx_);
  return loaded_ && data_.unlogged ? *data_.unlogged : InactiveAccess();
}

bool AuthMux::DigestChallengeAnonymous(Context& context) const {
  if (!context.digest_anonymous) return false;
  context.response.set(http::field::www_authenticate, DigestChallenge(Realm(), digest_nonces_, false));
  return true;
}

std::string AuthMux::GetUserSecret(const std::string& user) const {
  std::lock_guard guard(mx_);
  const AuthUser* account = FindAccount(data_, user);
  // Returns a copy, because the account pointer is valid only while mx_ is held.
  return account && !user.empty() ? account->secret : std::string();
}

std::shared_ptr<const Access> AuthMux::GetUserAccess(const std::string& user) const {
  std::lock_guard guard(mx_);
  const AuthUser* account = FindAccount(data_, user);
  return account && !user.empty() ? account->access : nullptr;
}

bool AuthMux::IsUser(const std::string& user) const {
  std::lock_guard guard(mx_);
  return !user.empty() && FindAccount(data_, user) != nullptr;
}

bool AuthMux::CheckPasswordCode(const std::string& user, const std::string& code) const {
  const std::string stored = GetUserSecret(user);
  // Both empty tests matter: an unknown user has the stored code "" and LegacyPasswordCode gives
  // "" for ASCII text, and two empty codes must not match.
  return !stored.empty() && !code.empty() && SecureEqual(stored, code);
}

std::string AuthMux::GetPasswordCode(const std::string& user, const std::string& password) const {
  return PasswordCode(user, Realm(), password);
}

std::optional<AuthUser> AuthMux::AddUser(const std::string& user, const std::string& secret, Access rights,
                                         std::string* error) const {
  auto fail = [&](std::string text) -> std::optional<AuthUser> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  if (user.empty()) return fail("empty user name");
  const LinkAnswer answer =
      ask_(AddUserRequest({user, secret, std::make_shared<const Access>(rights.Sanitize())}));
  if (answer.status != LinkAnswer::Status::kOk)
    return fail(answer.status == LinkAnswer::Status::kTimeout ? "Timeout" : "EOF");
  // An answer without a readable record is a failure even though the link worked. The record goes
  // back as the processing side answered it, ready for the caller to put into the memory copy.
  std::optional<AuthUser> stored = ReadAddAnswer(answer.text);
  if (!stored) return fail("server returned an error");
  return stored;
}

bool AuthMux::DeleteUser(const std::string& user) const {
  const LinkAnswer answer = ask_(RemoveUserRequest(user));
  if (answer.status != LinkAnswer::Status::kOk || !IsAuthAnswer(answer.text, "remove")) return false;
  WebLog(kVerb, "%sRemoved user %s", log_header_, user);
  return true;
}

std::string AuthMux::SendUnloggedAccess(Access rights) const {
  rights.Setup = rights.Admin = rights.SelfPassword = false;
  const LinkAnswer answer = ask_(SetUnloggedRequest(rights));
  if (answer.status == LinkAnswer::Status::kTimeout) return "Timeout";
  if (answer.status != LinkAnswer::Status::kOk) return "EOF";
  return IsAuthAnswer(answer.text, "set") ? std::string() : std::string("server returned an error");
}

// Serves users whom the administrator rule has already corrected in memory, so a failed save is
// logged and not undone. It waits on the link, which is why the Mem methods return the user
// instead of calling this under mx_.
void AuthMux::Update(const AuthUser& user) const {
  std::string error;
  const Access rights = user.access ? *user.access : Access{};
  if (AddUser(user.user, user.secret, rights, &error))
    WebLog(kVerb5, "%sAuth: user %s updated", log_header_, user.user);
  else
    WebLog(kError, "%sAuth: can not save user %s: %v", log_header_, user.user, error);
}

// Appends without looking for the name, and FindAccount returns the first match, so the name must
// not be listed yet. A first user without Admin gets it from the rule, unless the setup account is
// administrator, and is then returned.
std::optional<AuthUser> AuthMux::MemAddUser(const AuthUser& user) {
  std::lock_guard guard(mx_);
  ++changes_;
  auto list = std::make_shared<std::vector<AuthUser>>(*data_.users);
  list->push_back(user);
  data_.users = std::move(list);
  if (auto fixed = AdministratorRule(data_.users, data_.setup_is_admin, log_header_)) {
    data_.users = fixed->first;
    return fixed->second;
  }
  return std::nullopt;
}

// Removing the last holder of Admin passes it to the first remaining user, unless the setup
// account is administrator.
std::optional<AuthUser> AuthMux::MemRemoveUser(const std::string& user) {
  std::lock_guard guard(mx_);
  ++changes_;
  auto list = std::make_shared<std::vector<AuthUser>>(*data_.users);
  std::erase_if(*list, [&](const AuthUser& entry) { return entry.user == user; });
  data_.users = std::move(list);
  if (auto fixed = AdministratorRule(data_.users, data_.setup_is_admin, log_header_)) {
    data_.users = fixed->first;
    return fixed->second;
  }
  return std::nullopt;
}

void AuthMux::MemClearUsers() {
  std::lock_guard guard(mx_);
  ++changes_;
  data_.users = std::make_shared<const std::vector<AuthUser>>();
}

// Follows FindAccount: the setup account first, otherwise the listed entries of that name. The
// secret is the password's code, not the password.
void AuthMux::MemSetSecret(const std::string& user, const std::string& secret) {
  std::lock_guard guard(mx_);
  ++changes_;
  if (!data_.setup.user.empty() && data_.setup.user == user) {
    data_.setup.secret = secret;
    return;
  }
  auto list = std::make_shared<std::vector<AuthUser>>(*data_.users);
  for (AuthUser& entry : *list)
    if (entry.user == user) entry.secret = secret;
  data_.users = std::move(list);
}

void AuthMux::MemSetRights(const std::string& user, const Access& rights) {
  std::lock_guard guard(mx_);
  ++changes_;
  // Snapshots may share the old list, so a copy is edited and swapped in. The rights are stored as
  // given, without Sanitize, and the setup account is not reached.
  auto list = std::make_shared<std::vector<AuthUser>>(*data_.users);
  for (AuthUser& entry : *list)
    if (entry.user == user) entry.access = std::make_shared<const Access>(rights);
  data_.users = std::move(list);
}

Access AuthMux::MemChangeUnlogged(const std::function<void(Access&)>& change) {
  std::lock_guard guard(mx_);
  ++changes_;
  Access rights = data_.unlogged ? *data_.unlogged : Access{};
  // This runs with mx_ held, so the callback must not call an AuthMux method that locks:
  // std::mutex is not recursive.
  change(rights);
  data_.unlogged = std::make_shared<const Access>(rights);
  return rights;
}

}  // namespace brelvox::web::auth
