// The web server's copy of its instance's web accounts, read with "_auth"
// requests on the process link, and the rights of every requester name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/server/auth/access.h"

namespace brelvox::web::auth {

inline constexpr int kAuthApiVersion = 2;

struct AuthUser {
  std::string user;
  std::string secret;                    // hex MD5 of user:realm:password
  std::shared_ptr<const Access> access;  // replaced, never changed in place; null when absent
};

// An immutable list, replaced whole on change.
using UserList = std::shared_ptr<const std::vector<AuthUser>>;

struct AccountsData {
  std::string realm;
  AuthUser setup;  // empty user: authentication off
  bool setup_is_admin = false;
  int api_version = 0;
  UserList users = std::make_shared<const std::vector<AuthUser>>();
  std::shared_ptr<const Access> unlogged = std::make_shared<const Access>();
};

// The answer to one request on the process link.
struct LinkAnswer {
  enum class Status { kOk, kTimeout, kEnded };
  Status status = Status::kOk;
  std::string text;
};
using AskLink = std::function<LinkAnswer(const std::string& request)>;

struct LoadResult {
  AccountsData data;
  // Installable: the link answered throughout and the setup account was read.
  bool good = false;
  // Every request of the load was answered without ERROR.
  bool complete = false;
  std::string error;  // why the load is not good
};

// Reads the accounts. The administrator rule's save and the arranged sends
// (visitors' rights, API version) run only after a complete load.
LoadResult LoadAccounts(const AskLink& ask, const std::string& log_header);

// The "_auth" request texts of the exchange.
std::string AuthUserJson(const AuthUser& user);
std::string AddUserRequest(const AuthUser& user);
std::string RemoveUserRequest(const std::string& user);
std::string SetUnloggedRequest(const Access& rights);
// The account record an "add" answer holds, none for an ERROR or malformed answer.
std::optional<AuthUser> ReadAddAnswer(const std::string& answer);
// True when the answer is a successful "_auth" answer of the verb.
bool IsAuthAnswer(const std::string& answer, const char* verb);

// When users exist, the setup account is no administrator and nobody holds
// Admin, the first user gets it: the new list and that user.
std::optional<std::pair<UserList, AuthUser>> AdministratorRule(const UserList& users, bool setup_is_admin,
                                                               const std::string& log_header);

// hex MD5 of the UTF-8 "user:realm:password".
std::string PasswordCode(std::string_view user, std::string_view realm, std::string_view password);
// The code of earlier versions: each UTF-16 unit cut to a byte; "" for ASCII-only text.
std::string LegacyPasswordCode(std::string_view user, std::string_view realm, std::string_view password);

struct AccessPolicy {
  bool unlogged_admin_no_user = false;
};

// The setup account (matched first) or the first listed user of that name.
const AuthUser* FindAccount(const AccountsData& data, std::string_view user);
bool CanLog(const AccountsData& data, const AccessPolicy& policy);
bool NeedLog(const AccountsData& data, const AccessPolicy& policy);
// The effective rights of a requester name; `loaded` false (no good load
// yet) gives Inactive to everyone.
Access AccessFor(const AccountsData& data, bool loaded, const AccessPolicy& policy, std::string_view name);

}  // namespace brelvox::web::auth
