// The JSON form of the web accounts: the accounts document ("auth.json")
// and the account objects of the "_auth" command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_result.h"
#include "params/bind.h"

namespace brelvox {

inline constexpr const char* kDefaultAuthRealm = "Authentification is required";

// One web account; the setup account has the same form.
struct AuthAccount {
  AuthAccount() = default;
  AuthAccount(const AuthAccount& other)
      : user(other.user), secret(other.secret), access(other.access), x(other.x, JsonAlloc()) {}
  AuthAccount& operator=(const AuthAccount& other) {
    if (this != &other) {
      user = other.user;
      secret = other.secret;
      access = other.access;
      x.CopyFrom(other.x, JsonAlloc());
    }
    return *this;
  }
  AuthAccount(AuthAccount&&) noexcept = default;
  AuthAccount& operator=(AuthAccount&&) noexcept = default;
  // Texts byte for byte, x by JSON value equality.
  bool operator==(const AuthAccount& other) const;

  std::string user;    // compared byte for byte
  std::string secret;  // normally the HTTP Digest user hash, 32 lowercase hex digits
  std::string access;  // the web server's rights letters, not interpreted here
  JsonValue x;         // the web server's extra data, kept verbatim
};

// What the accounts file holds.
struct AuthAccountsData {
  AuthAccountsData() = default;
  AuthAccountsData(const AuthAccountsData& other);
  AuthAccountsData& operator=(const AuthAccountsData& other);
  AuthAccountsData(AuthAccountsData&&) noexcept = default;
  AuthAccountsData& operator=(AuthAccountsData&&) noexcept = default;
  bool operator==(const AuthAccountsData& other) const;

  std::vector<AuthAccount> accounts;
  std::string unloggedAccess;  // "-" for no rights
  std::string realm = kDefaultAuthRealm;
  AuthAccount setupAccount;  // an empty user: no authentication
  bool setupIsAdmin = false;
  int32_t apiVersion = 0;
  JsonValue storage;  // the web server's data, kept verbatim
};

// The whole document, members in file order. The data is never changed.
CJsonResult WriteJsonAccountsDoc(const AuthAccountsData& data, JsonValue& document);
// Reads a document into data: null changes nothing; missing or null members
// keep their fields; the first failure stops (earlier members stay read).
CJsonResult ReadJsonAccountsDoc(const JsonValue& document, AuthAccountsData& data, BindFlags flags);
// One account object {"user","secret","access","x"} into value.
CJsonResult WriteJsonAccount(JsonValue& value, const AuthAccount& account, BindFlags flags);
// One account object as the member key of parent.
CJsonResult WriteJsonAccountEntry(JsonValue& parent, BindFlags flags, const char* key, const AuthAccount& account);
// One account object from value: null changes nothing; other members
// ("secret_clear" among them) are ignored.
CJsonResult ReadJsonAccountEntry(const JsonValue& value, AuthAccount& account, BindFlags flags);

}  // namespace brelvox
