#include "commands/accounts/accounts_json.h"

#include "params/json_member.h"
#include "params/json_primitives.h"
#include "params/json_record.h"
#include "params/json_values.h"

namespace brelvox {

template <>
struct JsonFields<AuthAccount> {
  using S = AuthAccount;
  static constexpr auto kList = FieldList(Field("user", &S::user), Field("secret", &S::secret),
                                          Field("access", &S::access), Field("x", &S::x));
};

namespace {

constexpr IntRange kApiVersionRange{-2147483647, 2147483647};

// The list member: the whole list as an array, or account i alone through
// "list[i]".
CJsonResult ReadAccountList(const JsonValue& document, BindFlags flags, std::vector<AuthAccount>& accounts) {
  return ReadJsonMember(document, flags, "list", MemberLookup::kIndexed, [&](const JsonValue& value, ptrdiff_t index) {
    if (index >= 0) {
      if (static_cast<size_t>(index) >= accounts.size()) return BadIndex(index, kInAVector, accounts.size());
      return ReadJsonAccountEntry(value, accounts[static_cast<size_t>(index)], flags)
          .AddPathIndex(static_cast<size_t>(index));
    }
    if (!value.IsArray()) {
      CJsonResult result(false);
      result.message << "JSON is not an array but " << DescribeJsonValue(value);
      return result;
    }
    accounts.resize(value.Size());
    CJsonResult result;
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      result.Merge(ReadJsonAccountEntry(value[i], accounts[i], flags).AddPathIndex(i));
      if (Has(flags, BindContinueOnError)) result.KeepFailureAsDetail();
      if (!result.ok) break;
    }
    return result;
  });
}

}  // namespace

bool AuthAccount::operator==(const AuthAccount& other) const {
  return user == other.user && secret == other.secret && access == other.access && JsonValuesEqual(x, other.x);
}

AuthAccountsData::AuthAccountsData(const AuthAccountsData& other)
    : accounts(other.accounts),
      unloggedAccess(other.unloggedAccess),
      realm(other.realm),
      setupAccount(other.setupAccount),
      setupIsAdmin(other.setupIsAdmin),
      apiVersion(other.apiVersion),
      storage(other.storage, JsonAlloc()) {}

AuthAccountsData& AuthAccountsData::operator=(const AuthAccountsData& other) {
  if (this != &other) {
    accounts = other.accounts;
    unloggedAccess = other.unloggedAccess;
    realm = other.realm;
    setupAccount = other.setupAccount;
    setupIsAdmin = other.setupIsAdmin;
    apiVersion = other.apiVersion;
    storage.CopyFrom(other.storage, JsonAlloc());
  }
  return *this;
}

bool AuthAccountsData::operator==(const AuthAccountsData& other) const {
  return accounts == other.accounts && unloggedAccess == other.unloggedAccess && realm == other.realm &&
         setupAccount == other.setupAccount && setupIsAdmin == other.setupIsAdmin &&
         apiVersion == other.apiVersion && JsonValuesEqual(storage, other.storage);
}

CJsonResult WriteJsonAccountsDoc(const AuthAccountsData& data, JsonValue& document) {
  constexpr BindFlags flags = BindPresetTagsOnly | BindStorageMembers;
  JsonValue built(rapidjson::kObjectType);
  CJsonResult result = WriteJsonMember(built, flags, "list", MemberLookup::kIndexed,
                                       [&](JsonValue& value, BindFlags f, ptrdiff_t index) {
                                         return WriteJsonElementList(value, data.accounts, f, index, WriteJsonAccount);
                                       });
  if (result.ok) result = WriteJsonString(built, flags, "unlogged_access", data.unloggedAccess);
  if (result.ok) result = WriteJsonString(built, flags, "realm", data.realm);
  if (result.ok) result = WriteJsonAccountEntry(built, flags, "setup_account", data.setupAccount);
  if (result.ok) result = WriteJsonBool(built, flags, "setup_is_admin", data.setupIsAdmin);
  if (result.ok) result = WriteJsonInt(built, flags, "api_version", data.apiVersion);
  if (result.ok) result = WriteJsonAccountExtra(built, flags, "storage", data.storage);
  if (result.ok) document.Swap(built);
  return result;
}

CJsonResult ReadJsonAccountsDoc(const JsonValue& document, AuthAccountsData& data, BindFlags flags) {
  if (document.IsNull()) return {};
  if (!document.IsObject()) {
    CJsonResult result(false);
    result.message << " JSON is not an object but " << DescribeJsonValue(document);
    return result;
  }
  CJsonResult result = ReadAccountList(document, flags, data.accounts);
  if (result.ok) result.Merge(ReadJsonString(document, flags, "unlogged_access", data.unloggedAccess));
  if (result.ok) result.Merge(ReadJsonString(document, flags, "realm", data.realm));
  if (result.ok)
    result.Merge(ReadJsonMember(document, flags, "setup_account", MemberLookup::kExact,
                                [&](const JsonValue& value, ptrdiff_t) {
                                  return ReadJsonAccountEntry(value, data.setupAccount, flags);
                                }));
  if (result.ok) result.Merge(ReadJsonBool(document, flags, "setup_is_admin", data.setupIsAdmin));
  if (result.ok) result.Merge(ReadJsonInt(document, flags, "api_version", data.apiVersion, kApiVersionRange));
  if (result.ok) result.Merge(ReadJsonAccountsStorage(document, flags, "storage", data.storage));
  return result;
}

CJsonResult WriteJsonAccount(JsonValue& value, const AuthAccount& account, BindFlags flags) {
  return WriteJsonRecord(value, account, flags);
}

CJsonResult WriteJsonAccountEntry(JsonValue& parent, BindFlags flags, const char* key, const AuthAccount& account) {
  return WriteJsonRecordMember(parent, flags, key, account);
}

CJsonResult ReadJsonAccountEntry(const JsonValue& value, AuthAccount& account, BindFlags flags) {
  return ReadJsonRecord(value, account, flags);
}

}  // namespace brelvox
