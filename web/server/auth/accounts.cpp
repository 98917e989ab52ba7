/*
 * Speaks the "_auth" JSON exchange and works out rights from the accounts it yields. LoadAccounts
 * asks its questions one at a time through a Loader, fills an AccountsData and, after a load
 * without failures, sends corrections with the same request builders that AuthMux uses for single
 * changes. The other functions keep no state and take no lock, so a caller that shares an
 * AccountsData must hold its own lock around them. Lists and Access objects are shared and
 * immutable, so a change builds a new one.
 */
#include "web/server/auth/accounts.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "commands/accounts/auth_store.h"
#include "core/json.h"
#include "core/text.h"
#include "web/server/web_crypto.h"
#include "web/server/web_log.h"

namespace brelvox::web::auth {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Lengths are passed explicitly, so a zero byte inside a name or code does not cut it. An absent
// access is written as null, which ReadUser turns back into an absent one.
void WriteUser(Writer& writer, const AuthUser& user) {
  writer.StartObject();
  writer.Key("user");
  writer.String(user.user.data(), static_cast<rapidjson::SizeType>(user.user.size()));
  writer.Key("secret");
  writer.String(user.secret.data(), static_cast<rapidjson::SizeType>(user.secret.size()));
  writer.Key("access");
  if (user.access) {
    const std::string text = user.access->String();
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  } else {
    writer.Null();
  }
  writer.Key("x");
  writer.StartObject();
  writer.EndObject();
  writer.EndObject();
}

// {"_auth":{"<verb>": <body>}}
template <typename Body>
std::string AuthRequest(const char* verb, Body body) {
  // The body must write exactly one JSON value, since it fills the place after the verb's key.
  // With verb "remove" and an object naming user "u1" the text is
  // {"_auth":{"remove":{"user":"u1"}}}.
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("_auth");
  writer.StartObject();
  writer.Key(verb);
  body(writer);
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// {"_auth":{"get":{"<key>": <value>}}}
template <typename Value>
std::string GetRequest(const char* key, Value value) {
  return AuthRequest("get", [&](Writer& writer) {
    writer.StartObject();
    writer.Key(key);
    value(writer);
    writer.EndObject();
  });
}

std::string String(const JsonValue& value) {
  return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string();
}

std::optional<AuthUser> ReadUser(const JsonValue& value) {
  // Only a non-object gives none. Missing members keep their defaults, so a record without a name
  // still comes back, and an access that is null or not a string stays a null pointer for the
  // caller to settle.
  if (!value.IsObject()) return std::nullopt;
  AuthUser user;
  if (auto it = value.FindMember("user"); it != value.MemberEnd()) user.user = String(it->value);
  if (auto it = value.FindMember("secret"); it != value.MemberEnd()) user.secret = String(it->value);
  if (auto it = value.FindMember("access"); it != value.MemberEnd() && it->value.IsString())
    user.access = std::make_shared<const Access>(Access::FromText(String(it->value)));
  return user;
}

// One exchange of a load: the answer's member under the verb (and key), or
// none when the request failed; a time-out or the link's end stops the load.
class Loader {
 public:
  Loader(const AskLink& ask) : ask_(ask) {}

  // The returned pointer leads into document_, which the next exchange replaces, so callers copy
  // what they need first. After a time-out or the link's end, later calls give null without
  // sending, which lets LoadAccounts run on to its end without further waits.
  const JsonValue* Ask(const std::string& request, const char* verb, const char* key) {
    if (stopped_) return nullptr;
    const LinkAnswer answer = ask_(request);
    if (answer.status != LinkAnswer::Status::kOk) {
      stopped_ = true;
      error_ = answer.status == LinkAnswer::Status::kTimeout ? "Timeout" : "EOF";
      return nullptr;
    }
    document_ = JsonValue();
    const JsonValue* found = nullptr;
    if (ParseJson(answer.text, document_) && document_.IsObject() && !document_.HasMember("ERROR")) {
      auto auth = document_.FindMember("_auth");
      if (auth != document_.MemberEnd() && auth->value.IsObject()) {
        auto member = auth->value.FindMember(verb);
        if (member != auth->value.MemberEnd()) {
          found = &member->value;
          if (key != nullptr) {
            auto inner = found->IsObject() ? found->FindMember(key) : found->MemberEnd();
            found = found->IsObject() && inner != found->MemberEnd() ? &inner->value : nullptr;
          }
        }
      }
    }
    // An ERROR or malformed answer only marks the load; later questions are still sent. A JSON
    // null under the key counts as found.
    if (found == nullptr) failed_ = true;
    return found;
  }

  bool stopped() const { return stopped_; }
  bool failed() const { return failed_ || stopped_; }
  const std::string& error() const { return error_; }

 private:
  const AskLink& ask_;
  JsonValue document_;
  bool stopped_ = false;
  bool failed_ = false;
  std::string error_;
};

std::string Utf16Bytes(std::string_view text) {
  std::string out;
  // Keeps the low byte of each unit: U+00E9 becomes E9 where UTF-8 has C3 A9, and U+20AC becomes
  // AC.
  for (const char16_t unit : Utf8ToWide(text)) out += static_cast<char>(unit & 0xFF);
  return out;
}

}  // namespace

std::string AuthUserJson(const AuthUser& user) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  WriteUser(writer, user);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string AddUserRequest(const AuthUser& user) {
  return AuthRequest("add", [&](Writer& writer) { WriteUser(writer, user); });
}

std::string RemoveUserRequest(const std::string& user) {
  return AuthRequest("remove", [&](Writer& writer) {
    writer.StartObject();
    writer.Key("user");
    writer.String(user.data(), static_cast<rapidjson::SizeType>(user.size()));
    writer.EndObject();
  });
}

std::string SetUnloggedRequest(const Access& rights) {
  return AuthRequest("set", [&](Writer& writer) {
    const std::string text = rights.String();
    writer.StartObject();
    writer.Key("unlogged_access");
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    writer.EndObject();
  });
}

namespace {

// The member of {"_auth":{"<verb>": …}}, none for an ERROR or malformed answer.
const JsonValue* AuthMember(const JsonValue& document, const char* verb) {
  if (!document.IsObject() || document.HasMember("ERROR")) return nullptr;
  auto auth = document.FindMember("_auth");
  if (auth == document.MemberEnd() || !auth->value.IsObject()) return nullptr;
  auto member = auth->value.FindMember(verb);
  return member == auth->value.MemberEnd() ? nullptr : &member->value;
}

}  // namespace

std::optional<AuthUser> ReadAddAnswer(const std::string& answer) {
  JsonValue document;
  if (!ParseJson(answer, document)) return std::nullopt;
  const JsonValue* member = AuthMember(document, "add");
  return member ? ReadUser(*member) : std::nullopt;
}

bool IsAuthAnswer(const std::string& answer, const char* verb) {
  JsonValue document;
  // Presence of the verb is enough: {"_auth":{"remove":null}} counts as success, whereas
  // ReadAddAnswer also needs an object.
  return ParseJson(answer, document) && AuthMember(document, verb) != nullptr;
}

// Gives none when nothing needs correcting. With users u1 and u2, neither holding Admin, u1 gets
// it; the pair is the new list and u1's record, which the caller still has to save on the
// processing side. A user without access counts as not holding Admin.
std::optional<std::pair<UserList, AuthUser>> AdministratorRule(const UserList& users, bool setup_is_admin,
                                                               const std::string& log_header) {
  if (users->empty() || setup_is_admin) return std::nullopt;
  if (std::any_of(users->begin(), users->end(), [](const AuthUser& u) { return u.access && u.access->Admin; }))
    return std::nullopt;
  auto list = std::make_shared<std::vector<AuthUser>>(*users);
  AuthUser& first = list->front();
  if (list->size() == 1)
    WebLog(kWarn, "%sAuth Check: 1 user without write Access, correcting", log_header);
  else
    WebLog(kWarn, "%sAuth Check: no user has write Access, adding to user %s", log_header, first.user);
  Access rights = first.access ? *first.access : Access{};
  rights.Admin = true;
  first.access = std::make_shared<const Access>(rights.Sanitize());
  AuthUser changed = first;
  return std::make_pair(UserList(std::move(list)), std::move(changed));
}

// The order counts: the setup account decides whether the rest is asked at all, and the reading
// comes before the first write. Reads go through the loader and so decide good and complete; the
// writes at the end call ask directly, so their failure does not spoil what was read.
LoadResult LoadAccounts(const AskLink& ask, const std::string& log_header) {
  LoadResult result;
  AccountsData& data = result.data;
  Loader loader(ask);
  auto empty_user = [](Writer& writer) { WriteUser(writer, AuthUser{}); };

  bool upgrade = false;
  const int kNoVersion = 0;
  int version = kNoVersion;
  if (const JsonValue* v = loader.Ask(GetRequest("api_version", [](Writer& w) { w.Int(0); }), "get", "api_version");
      v && v->IsInt())
    version = v->GetInt();
  data.api_version = version;
  if (version > kAuthApiVersion)
    WebLog(kError, "%sAuth: API version is newer (%d < %d)", log_header, version, kAuthApiVersion);
  else if (version < kAuthApiVersion)
    upgrade = true;

  const JsonValue* setup = loader.Ask(GetRequest("setup_account", empty_user), "get", "setup_account");
  const std::optional<AuthUser> setup_user = setup ? ReadUser(*setup) : std::nullopt;
  const bool setup_read = setup_user.has_value() && !loader.stopped();
  if (setup_user) data.setup = *setup_user;
  Access setup_rights = data.setup.access ? *data.setup.access : Access{};
  setup_rights.Setup = true;
  data.setup.access = std::make_shared<const Access>(setup_rights.Sanitize());

  if (const JsonValue* v = loader.Ask(GetRequest("realm", [](Writer& w) { w.String(""); }), "get", "realm"))
    data.realm = String(*v);

  // An unread user list is not "no users": installed, it would end every
  // user's login and, with UNLOGGED_ADMIN_NO_USER, give visitors Admin.
  bool list_read = true;
  // Captures by reference, so each return sees the state of that moment. list_read starts as true
  // because the return for an empty setup name never asks for the list. An ERROR to a lesser
  // question, such as the realm, clears complete but leaves good.
  auto finish = [&] {
    result.complete = !loader.failed();
    result.good = setup_read && list_read && !loader.stopped();
    if (loader.stopped()) result.error = loader.error();
    else if (!setup_read) result.error = "the setup account could not be read";
    else if (!list_read) result.error = "the user list could not be read";
    return result;
  };

  // No setup name means authentication is off, so visitors get AdminAccess. A setup account that
  // could not be read also ends here, but then setup_read is false and AuthMux::Reload does not
  // install the result.
  if (data.setup.user.empty()) {
    data.unlogged = std::make_shared<const Access>(AdminAccess());
    data.api_version = kAuthApiVersion;
    return finish();
  }

  if (upgrade && version > 0)
    WebLog(kWarn, "%sAuth: API version is older (%d < %d)", log_header, version, kAuthApiVersion);
  if (const JsonValue* v = loader.Ask(GetRequest("setup_is_admin", [](Writer& w) { w.Bool(false); }), "get",
                                      "setup_is_admin");
      v && v->IsBool())
    data.setup_is_admin = v->GetBool();

  auto users = std::make_shared<std::vector<AuthUser>>();
  // The names are copied: the next answer replaces the document.
  std::vector<std::string> names;
  const JsonValue* list = loader.Ask(AuthRequest("list", [](Writer& w) { w.Null(); }), "list", nullptr);
  list_read = list && list->IsArray();
  if (list_read)
    for (const JsonValue& name : list->GetArray()) names.push_back(String(name));
  {
    for (const std::string& name : names) {
      AuthUser wanted;
      wanted.user = name;
      const JsonValue* got = loader.Ask(AuthRequest("get", [&](Writer& w) { WriteUser(w, wanted); }), "get", nullptr);
      std::optional<AuthUser> user = got ? ReadUser(*got) : std::nullopt;
      // A record that is no object is skipped and the others are kept. If the request was answered
      // with ERROR, the loader has also marked the load, so the administrator rule does not run on
      // the shortened list.
      if (!user) continue;
      // A user without stored access becomes Inactive, so the access pointers in a loaded list are
      // not null.
      user->access = std::make_shared<const Access>(user->access ? user->access->Sanitize() : InactiveAccess());
      users->push_back(std::move(*user));
    }
  }
  data.users = std::move(users);

  // The rule and the sends below change stored data; they wait for a
  // load that read everything.
  std::optional<AuthUser> corrected;
  auto run_rule = [&] {
    if (auto fixed = AdministratorRule(data.users, data.setup_is_admin, log_header)) {
      data.users = fixed->first;
      corrected = fixed->second;
    }
  };

  // Visitors start as Inactive, so a null or failed answer keeps them out.
  std::shared_ptr<const Access> unlogged = std::make_shared<const Access>(InactiveAccess());
  if (const JsonValue* v = loader.Ask(GetRequest("unlogged_access", [](Writer& w) { w.Null(); }), "get",
                                      "unlogged_access");
      v && v->IsString()) {
    // Visitors kept out keep their other flags (stored as "xv-"), as the
    // account page's disable leaves them, so that enable gives them back;
    // while out they count for nothing (AccessFor).
    std::string text = String(*v);
    // For "xv-" the dash is taken out, "xv" is parsed, and Inactive is set from out afterwards.
    const bool out = std::erase(text, '-') > 0;
    Access read = Access::FromText(text);
    read.Inactive = out;
    unlogged = std::make_shared<const Access>(read);
  }
  data.unlogged = unlogged;
  bool send_unlogged = false;
  if (version < kAuthApiVersion && data.users->empty() && *data.unlogged == Access{}) {
    if (version > 0) WebLog(kWarn, "%sAuth: api_version < 2, correcting default unlogged rights", log_header);
    data.unlogged = std::make_shared<const Access>(Access::FromText("xvws"));
    send_unlogged = true;
  }
  // The content of the answer is not used, but a failure here still blocks the writes below.
  loader.Ask(GetRequest("storage", [](Writer& w) {
               w.StartObject();
               w.EndObject();
             }),
             "get", "storage");

  // failed() covers a stop as well as an ERROR, so a load can be good and get installed while
  // these corrections wait for a later, complete one.
  if (!loader.failed()) {
    run_rule();
    if (corrected) {
      // The answer echoes the stored code: it is read, never logged.
      const LinkAnswer saved = ask(AddUserRequest(*corrected));
      const char* failure = saved.status == LinkAnswer::Status::kTimeout ? "Timeout"
                            : saved.status != LinkAnswer::Status::kOk    ? "EOF"
                            : !ReadAddAnswer(saved.text)                 ? "server returned an error"
                                                                         : nullptr;
      if (failure)
        WebLog(kError, "%sAuth: can not save user %s: %v", log_header, corrected->user, failure);
      else
        WebLog(kVerb5, "%sAuth: user %s updated", log_header, corrected->user);
    }
    if (send_unlogged) ask(SetUnloggedRequest(*data.unlogged));
    if (upgrade) {
      ask(AuthRequest("set", [](Writer& w) {
        w.StartObject();
        w.Key("api_version");
        w.Int(kAuthApiVersion);
        w.EndObject();
      }));
      data.api_version = kAuthApiVersion;
    }
  }
  return finish();
}

std::string PasswordCode(std::string_view user, std::string_view realm, std::string_view password) {
  return AccountDigest(user, realm, password);
}

std::string LegacyPasswordCode(std::string_view user, std::string_view realm, std::string_view password) {
  const std::string text = std::string(user) + ":" + std::string(realm) + ":" + std::string(password);
  // For ASCII text the cut bytes equal the UTF-8 bytes, so the code would be the same as
  // PasswordCode's; "" says there is no second code to try.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return {};
  return Md5Hex(Utf16Bytes(text));
}

// The pointer leads into data and its current list, so a caller that locks must finish with it, or
// copy from it, before unlocking. The test for an empty setup name keeps "" from matching when
// authentication is off.
const AuthUser* FindAccount(const AccountsData& data, std::string_view user) {
  if (!data.setup.user.empty() && data.setup.user == user) return &data.setup;
  for (const AuthUser& entry : *data.users)
    if (entry.user == user) return &entry;
  return nullptr;
}

// False in the two states where a load or the policy gives visitors AdminAccess: no setup name, or
// an empty user list under unlogged_admin_no_user.
bool CanLog(const AccountsData& data, const AccessPolicy& policy) {
  return !data.setup.user.empty() && !(policy.unlogged_admin_no_user && data.users->empty());
}

// A login is demanded when one is possible and visitors have no active rights; null rights count
// as none.
bool NeedLog(const AccountsData& data, const AccessPolicy& policy) {
  return CanLog(data, policy) && (!data.unlogged || data.unlogged->Inactive);
}

// A name that matches no account is treated as a visitor. A listed record with an empty name is
// ignored, because "" stands for a visitor.
Access AccessFor(const AccountsData& data, bool loaded, const AccessPolicy& policy, std::string_view name) {
  if (!loaded) return InactiveAccess();
  if (data.setup.user.empty()) return *data.unlogged;
  if (const AuthUser* account = FindAccount(data, name); account != nullptr && !name.empty())
    return account->access ? *account->access : InactiveAccess();
  if (NeedLog(data, policy)) return InactiveAccess();
  if (policy.unlogged_admin_no_user && data.users->empty()) return AdminAccess();
  // Past NeedLog and the policy test, data.unlogged is neither null nor Inactive.
  return *data.unlogged;
}

}  // namespace brelvox::web::auth
