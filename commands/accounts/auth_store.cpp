#include "commands/accounts/auth_store.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "params/json_member.h"
#include "params/json_primitives.h"
#include "params/json_values.h"
#include "presets/provider_memory.h"

namespace brelvox {

namespace {

constexpr const char* kErrorAnswer = R"({"ERROR":{"command":"_auth"},"message":""})";
constexpr const char* kFormatFailedAnswer = R"({"ERROR":{"command":"_auth"},"message":"Failed format answer"})";
constexpr const char* kOkInitAnswer = R"({"OK":{"command":"init"}})";
constexpr std::string_view kPasswordAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kGeneratedPasswordLength = 16;
constexpr IntRange kApiVersionRange{-2147483647, 2147483647};

// 16 characters of the alphabet, each from a fresh 32-bit number of the
// kernel's random source.
std::string GeneratePassword() {
  uint32_t numbers[kGeneratedPasswordLength];
  auto* bytes = reinterpret_cast<unsigned char*>(numbers);
  size_t filled = 0;
  while (filled < sizeof(numbers)) {
    const ssize_t got = getrandom(bytes + filled, sizeof(numbers) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(got);
  }
  std::string password;
  for (uint32_t r : numbers) password.push_back(kPasswordAlphabet[r % kPasswordAlphabet.size()]);
  return password;
}

// Removes every member of that name, at any depth.
void StripMember(JsonValue& value, const char* name) {
  if (value.IsObject()) {
    for (auto it = value.MemberBegin(); it != value.MemberEnd();) {
      if (IsMemberNamed(it->name, name)) {
        it = value.EraseMember(it);
      } else {
        StripMember(it->value, name);
        ++it;
      }
    }
  } else if (value.IsArray()) {
    for (auto& element : value.GetArray()) StripMember(element, name);
  }
}

// A failure's text without the values it describes ("Number (1234)" is
// shown as "Number"): account data holds passwords and their codes.
std::string WithoutValues(const CJsonResult& result) {
  static constexpr std::string_view kTypes[] = {"Null", "False", "True", "Object", "Array", "String", "Number"};
  const std::string& text = result.message.str();
  size_t cut = std::string::npos;
  for (std::string_view type : kTypes) {
    const size_t at = text.find(std::string(type) + " (");
    if (at != std::string::npos) cut = std::min(cut, at + type.size());
  }
  CJsonResult shown = CJsonResult::Failed();
  shown.message << std::string_view(text).substr(0, cut);
  shown.path = result.path;
  return shown.ToString();
}

// An account of a command. Texts are stored up to their first zero byte, so
// a user name holding one would name another account (the setup account
// among them): it is refused.
CJsonResult ReadCommandAccount(const JsonValue& value, AuthAccount& account) {
  CJsonResult result = ReadJsonAccountEntry(value, account, BindRequired);
  const JsonValue& user = JsonMemberOrNull(value, "user");
  if (result.ok && user.IsString() && std::strlen(user.GetString()) != user.GetStringLength()) {
    result = CJsonResult::Failed();
    result.message << "JSON value: a user name with a zero byte";
    result.AddPath("user");
  }
  return result;
}

bool IsChangingCommand(std::string_view name) {
  return name == "init" || name == "add" || name == "remove" || name == "set";
}

// The setup account of an "init" or "set" request into data: user, x, and
// with access its access; the secret given, or hashed from "secret_clear"
// when none is given. False, with the ERROR line, when the account does not
// read.
bool ReadSetupAccount(const JsonValue& value, std::string_view command, bool withAccess, AuthAccountsData& data) {
  AuthAccount read;
  if (CJsonResult r = ReadCommandAccount(value, read); !r.ok) {
    BVX_LOG(kError) << "Auth " << command << " : failed to read JSON (setup_account):" << WithoutValues(r);
    return false;
  }
  std::string clear;
  if (CJsonResult r = ReadJsonString(value, BindRequired, "secret_clear", clear); !r.ok) {
    BVX_LOG(kError) << "Auth " << command << " : failed to read JSON (secret_clear):" << WithoutValues(r);
    clear.clear();
  }
  AuthAccount& setup = data.setupAccount;
  setup.secret = !read.secret.empty() || clear.empty() ? read.secret : AccountDigest(read.user, data.realm, clear);
  setup.user = std::move(read.user);
  if (withAccess) setup.access = std::move(read.access);
  setup.x.Swap(read.x);
  return true;
}

}  // namespace

std::string Md5HexOfText(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16)
    throw std::runtime_error("MD5 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string AccountDigest(std::string_view user, std::string_view realm, std::string_view password) {
  std::string text;
  text.reserve(user.size() + realm.size() + password.size() + 2);
  text.append(user).append(":").append(realm).append(":").append(password);
  return Md5HexOfText(text);
}

CAuthStore::CAuthStore(const CParameters& options)
    : storage_(std::make_shared<CPreset_Provider_Memory>()), options_(options) {}

void CAuthStore::SetStorage(std::shared_ptr<CPreset_Provider> storage) {
  std::lock_guard<std::mutex> lock(lock_);
  storage_ = std::move(storage);
}

bool CAuthStore::Loaded() const {
  std::lock_guard<std::mutex> lock(lock_);
  return loaded_;
}

bool CAuthStore::Enabled() const {
  std::lock_guard<std::mutex> lock(lock_);
  return !data_.setupAccount.user.empty();
}

AuthAccountsData CAuthStore::Data() const {
  std::lock_guard<std::mutex> lock(lock_);
  return data_;
}

bool CAuthStore::LoadAuth() {
  std::lock_guard<std::mutex> lock(lock_);
  return LoadLocked();
}

// Only a file that does not exist starts afresh; a file that exists but does
// not read is never written over, and the store refuses its commands.
bool CAuthStore::LoadLocked() {
  JsonValue document;
  if (!storage_->LoadJsonFileWithRetry(document, kAuthFileName)) {
    if (storage_->LastError() != ENOENT) {
      BVX_LOG(kError) << "LoadAuth " << kAuthFileName << ": can not read (" << storage_->LastErrorText()
                      << "), file kept, accounts refused until it reads";
      loaded_ = false;
      return false;
    }
    BVX_LOG(kVerb3) << "LoadAuth " << kAuthFileName << " not found (" << storage_->LastErrorText()
                    << ") -> open access ";
    loaded_ = SetupFromOptions();
    return loaded_;
  }
  AuthAccountsData read = data_;
  CJsonResult result = ReadJsonAccountsDoc(document, read, BindRequired);
  if (!result.ok) {
    BVX_LOG(kError) << "LoadAuth " << kAuthFileName << ": failed to parse, file kept, accounts refused : "
                    << WithoutValues(result);
    loaded_ = false;
    return false;
  }
  data_ = std::move(read);
  BVX_LOG(kVerb3) << "LoadAuth: found " << data_.accounts.size() << " users";
  loaded_ = data_.setupAccount.user.empty() || !data_.setupAccount.secret.empty() || SetupFromOptions();
  return loaded_;
}

bool CAuthStore::SetupFromOptions() {
  const bool admin = options_.GetString("SETUP_USER", "").empty();
  const char* key = admin ? "ADMIN_USER" : "SETUP_USER";
  std::string user = options_.GetString(key, "");
  // A name that is not UTF-8 would go into an accounts file that does not read.
  if (!IsWellFormedUtf8(user)) {
    BVX_LOG(kError) << "The " << key << " option is not UTF-8, accounts refused";
    return false;
  }
  AuthAccount& setup = data_.setupAccount;
  if (user.empty()) {
    setup.user.clear();
    BVX_LOG(kInfo) << "SETUP_USER/ADMIN_USER not set, no authentication";
    SaveAuth();
    return true;
  }
  setup.user = std::move(user);
  data_.setupIsAdmin = admin;
  BVX_LOG(kInfo) << (admin ? "Using given admin user:" : "Using given setup user:") << setup.user;
  std::string password = options_.GetString(data_.setupIsAdmin ? "ADMIN_SECRET" : "SETUP_SECRET", "");
  if (!password.empty()) {
    BVX_LOG(kInfo) << (data_.setupIsAdmin ? "Using given admin secret password" : "Using given setup secret password");
    RemoveSetupPassword();
  } else {
    password = GeneratePassword();
    LeaveSetupPassword(password);
  }
  setup.secret = AccountDigest(setup.user, data_.realm, password);
  SaveAuth();
  return true;
}

// The operator's only way to learn a generated password: a file that only
// the owner may read. The password itself is never logged.
void CAuthStore::LeaveSetupPassword(std::string_view password) {
  const char* kind = data_.setupIsAdmin ? "Admin" : "Setup";
  const std::filesystem::path directory = storage_->Directory();
  const std::string where =
      directory.empty() ? std::string(kSetupPasswordFileName) + " of the memory storage"
                        : (directory / kSetupPasswordFileName).string();
  if (storage_->IsReadOnly()) {
    BVX_LOG(kError) << "Generated " << kind << " password can not be kept: the storage is read-only";
    return;
  }
  std::string text(password);
  text.push_back('\n');
  if (!storage_->CommitFile(kSetupPasswordFileName, text, FileAccess::kPrivate)) {
    BVX_LOG(kError) << "Generated " << kind << " password can not be written to " << where << " ("
                    << storage_->LastErrorText() << ")";
    return;
  }
  BVX_LOG(kInfo) << "Generated " << kind << " password, written to " << where;
}

void CAuthStore::RemoveSetupPassword() {
  if (storage_->IsReadOnly() || !storage_->Exists(kSetupPasswordFileName)) return;
  if (!storage_->Remove(kSetupPasswordFileName))
    BVX_LOG(kError) << "Can not remove " << kSetupPasswordFileName << " (" << storage_->LastErrorText() << ")";
}

bool CAuthStore::SaveAuth() {
  JsonValue document;
  CJsonResult result = WriteJsonAccountsDoc(data_, document);
  if (!result.ok) {
    BVX_LOG(kError) << "SaveAuth failed to create JSON: " << result.ToString();
    return false;
  }
  if (!storage_->SaveJsonFileAtomic(document, kAuthFileName, FileAccess::kPrivate)) {
    BVX_LOG(kError) << "SaveAuth failed to save " << kAuthFileName << " (" << storage_->LastErrorText() << ")";
    return false;
  }
  return true;
}

bool CAuthStore::ReloadFromDisk() {
  std::lock_guard<std::mutex> lock(lock_);
  // A file that did not read before: reading it now is the first good load.
  if (!loaded_) return LoadLocked();
  JsonValue document;
  if (!storage_->LoadJsonFileWithRetry(document, kAuthFileName)) {
    BVX_LOG(kWarn) << "Load " << kAuthFileName << " failed (" << storage_->LastErrorText() << "), no update";
    return false;
  }
  AuthAccountsData image;
  image.accounts = data_.accounts;
  image.unloggedAccess = data_.unloggedAccess;
  image.setupAccount = data_.setupAccount;
  CJsonResult result = ReadJsonAccountsDoc(document, image, BindRequired);
  if (!result.ok) {
    BVX_LOG(kWarn) << "Load " << kAuthFileName << " has invalid content, no update:" << WithoutValues(result);
    return false;
  }
  if (image == data_) return false;
  BVX_LOG(kInfo) << "Authentication changed on disk";
  result = ReadJsonAccountsDoc(document, data_, BindRequired);
  if (!result.ok) {
    BVX_LOG(kFatal) << "Load " << kAuthFileName << " failed to import: " << WithoutValues(result);
    return false;
  }
  return true;
}

AuthCommandAnswer CAuthStore::ProcessAuthCommand(const JsonValue& request) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!loaded_ && !LoadLocked()) {
    BVX_LOG(kError) << "Auth refused: " << kAuthFileName << " does not read";
    return {kErrorAnswer, false};
  }
  if (!request.IsObject() || request.ObjectEmpty()) {
    BVX_LOG(kError) << "Auth No start or not object";
    return {kErrorAnswer, false};
  }
  const std::string_view name(request.MemberBegin()->name.GetString(), request.MemberBegin()->name.GetStringLength());
  bool saved = false;
  if (!IsChangingCommand(name)) return RunCommand(request, saved);
  if (storage_->IsReadOnly() && (name == "init" || !data_.setupAccount.user.empty())) {
    BVX_LOG(kError) << "Auth " << name << " refused: the storage is read-only";
    return {kErrorAnswer, false};
  }
  // A command that changes nothing on file (it failed, or its change could
  // not be saved) leaves the store as it was: memory and file never differ.
  AuthAccountsData before = data_;
  AuthCommandAnswer answer = RunCommand(request, saved);
  if (!saved) data_ = std::move(before);
  return answer;
}

AuthCommandAnswer CAuthStore::RunCommand(const JsonValue& request, bool& saved) {
  const std::string name(request.MemberBegin()->name.GetString(), request.MemberBegin()->name.GetStringLength());
  const JsonValue& argument = request.MemberBegin()->value;
  const bool disabled = data_.setupAccount.user.empty();
  const AuthCommandAnswer error{kErrorAnswer, false};
  auto fail = [&](const std::string& line) {
    BVX_LOG(kError) << line;
    return error;
  };
  JsonValue answer(rapidjson::kObjectType);
  bool save = false;

  if (name == "init") {
    if (!argument.IsObject()) return {R"({"_auth":{}})", false};
    bool present = false;
    bool changed = false;
    if (auto it = argument.FindMember("setup_account"); it != argument.MemberEnd()) {
      present = true;
      if (it->value.IsNull()) {
        data_.setupAccount = AuthAccount();
        BVX_LOG(kVerb3) << "Auth init : disabled setup_account";
      } else {
        if (!ReadSetupAccount(it->value, "init", true, data_)) return error;
        BVX_LOG(kVerb3) << "Auth init : changed setup_account";
      }
      changed = true;
    }
    if (auto it = argument.FindMember("setup_is_admin"); it != argument.MemberEnd()) {
      present = true;
      if (!it->value.IsNull()) {
        bool value = false;
        if (CJsonResult r = ReadJsonBoolValue(it->value, value); !r.ok)
          return fail("Auth init : failed to read JSON (setup_is_admin):" + r.ToString());
        if (value != data_.setupIsAdmin) {
          data_.setupIsAdmin = value;
          BVX_LOG(kVerb3) << "Auth init : changed setup_is_admin";
          changed = true;
        }
      }
    }
    if (auto it = argument.FindMember("unlogged_access"); it != argument.MemberEnd()) {
      present = true;
      if (!it->value.IsNull()) {
        std::string value;
        if (CJsonResult r = ReadJsonStringValue(it->value, value, TextPattern()); !r.ok)
          return fail("Auth init : failed to read JSON (unlogged_access):" + r.ToString());
        if (value != data_.unloggedAccess) {
          data_.unloggedAccess = std::move(value);
          BVX_LOG(kVerb3) << "Auth init : changed unlogged_access";
          changed = true;
        }
      }
    }
    if (!present) return {R"({"_auth":{}})", false};
    if (!changed) return {kOkInitAnswer, false};
    if (!SaveAuth()) return error;
    saved = true;
    return {kOkInitAnswer, true};
  }

  if (name == "get") {
    if (!argument.IsObject())
      return fail(disabled ? "Auth is disabled" : "Auth get needs object with user, or general field");
    JsonValue got(rapidjson::kObjectType);
    auto logFailure = [](const char* member, const CJsonResult& r) {
      if (!r.ok) BVX_LOG(kError) << "Auth get : failed to set JSON (" << member << "):" << r.ToString();
    };
    if (argument.HasMember("setup_account")) {
      logFailure("setup_account", WriteJsonAccountEntry(got, BindNone, "setup_account", data_.setupAccount));
    } else if (argument.HasMember("realm")) {
      logFailure("realm", WriteJsonString(got, BindNone, "realm", data_.realm));
    } else if (argument.HasMember("api_version")) {
      logFailure("api_version", WriteJsonInt(got, BindNone, "api_version", data_.apiVersion));
    } else if (argument.HasMember("setup_is_admin")) {
      logFailure("setup_is_admin", WriteJsonBool(got, BindNone, "setup_is_admin", data_.setupIsAdmin));
    } else if (disabled) {
      return fail("Auth is disabled");
    } else if (auto user = argument.FindMember("user"); user != argument.MemberEnd() && user->value.IsString()) {
      const std::string_view wanted(user->value.GetString(), user->value.GetStringLength());
      const AuthAccount* found = nullptr;
      for (const AuthAccount& account : data_.accounts)
        if (account.user == wanted) {
          found = &account;
          break;
        }
      if (found == nullptr) return fail("Auth get user not found");
      if (CJsonResult r = WriteJsonAccountEntry(answer, BindNone, "get", *found); !r.ok)
        BVX_LOG(kError) << "Auth get user : failed to set JSON (" << name << "):" << r.ToString();
    } else if (argument.HasMember("unlogged_access")) {
      if (data_.unloggedAccess == "-")
        got.AddMember("unlogged_access", JsonValue(), JsonAlloc());
      else
        logFailure("unlogged_access", WriteJsonString(got, BindNone, "unlogged_access", data_.unloggedAccess));
    } else if (argument.HasMember("storage")) {
      WriteJsonAccountExtra(got, BindNone, "storage", data_.storage);
    } else {
      return fail("Auth get needs object with user, or general field");
    }
    if (!answer.HasMember("get")) answer.AddMember("get", got, JsonAlloc());
  } else if (disabled) {
    return fail("Auth is disabled");
  } else if (name == "list") {
    std::vector<std::string> names;
    names.reserve(data_.accounts.size());
    for (const AuthAccount& account : data_.accounts) names.push_back(account.user);
    if (CJsonResult r = WriteJsonStringVector(answer, BindNone, "list", names); !r.ok)
      BVX_LOG(kError) << "Auth list : failed to set JSON (list):" << r.ToString();
  } else if (name == "add") {
    if (!argument.IsObject()) return fail("Auth add needs object with user/...");
    AuthAccount read;
    if (CJsonResult r = ReadCommandAccount(argument, read); !r.ok)
      return fail("Auth add : failed to read JSON: " + WithoutValues(r));
    if (CJsonResult r = WriteJsonAccountEntry(answer, BindNone, "add", read); !r.ok)
      BVX_LOG(kError) << "Auth add : failed to set JSON: " << r.ToString();
    if (read.user == data_.setupAccount.user) {
      BVX_LOG(kInfo) << "Auth changing password for setup user";
      data_.setupAccount.secret = std::move(read.secret);
    } else {
      for (auto it = data_.accounts.begin(); it != data_.accounts.end(); ++it)
        if (it->user == read.user) {
          BVX_LOG(kVerb) << "Auth add : user already exists, replacing";
          data_.accounts.erase(it);
          break;
        }
      data_.accounts.push_back(std::move(read));
    }
    save = true;
  } else if (name == "remove") {
    const auto user = argument.IsObject() ? argument.FindMember("user") : argument.MemberEnd();
    if (!argument.IsObject() || user == argument.MemberEnd() || !user->value.IsString())
      return fail("Auth remove needs object with user");
    const std::string_view wanted(user->value.GetString(), user->value.GetStringLength());
    auto it = data_.accounts.begin();
    while (it != data_.accounts.end() && it->user != wanted) ++it;
    if (it == data_.accounts.end()) return fail("Auth remove user not found");
    data_.accounts.erase(it);
    answer.AddMember("remove", JsonValue(argument, JsonAlloc()), JsonAlloc());
    save = true;
  } else if (name == "set") {
    if (!argument.IsObject()) return fail("Auth set needs object with general field");
    const auto unlogged = argument.FindMember("unlogged_access");
    if (unlogged != argument.MemberEnd() && (unlogged->value.IsNull() || unlogged->value.IsString())) {
      data_.unloggedAccess = unlogged->value.IsNull()
                                 ? std::string("-")
                                 : std::string(unlogged->value.GetString(), unlogged->value.GetStringLength());
    } else if (auto setup = argument.FindMember("setup_account"); setup != argument.MemberEnd()) {
      if (!ReadSetupAccount(setup->value, "set", false, data_)) return error;
    } else if (auto api = argument.FindMember("api_version"); api != argument.MemberEnd()) {
      if (CJsonResult r = ReadJsonIntValue(api->value, data_.apiVersion, kApiVersionRange); !r.ok)
        return fail("Auth set : failed to read JSON (api_version):" + r.ToString());
    } else if (auto storage = argument.FindMember("storage"); storage != argument.MemberEnd()) {
      data_.storage.CopyFrom(storage->value, JsonAlloc());
    } else {
      return fail("Auth set needs object with general field");
    }
    answer.CopyFrom(request, JsonAlloc());
    save = true;
  } else {
    return fail("Command not supported: " + name);
  }

  bool changed = false;
  if (save) {
    if (!SaveAuth()) return error;
    saved = true;
    answer.AddMember("_auth_changed_", true, JsonAlloc());
    changed = true;
  }
  StripMember(answer, "secret_clear");
  std::optional<std::string> text = JsonToText(answer);
  if (!text) {
    BVX_LOG(kError) << "Auth Failed format answer";
    return {kFormatFailedAnswer, false};
  }
  return {R"({"_auth":)" + *text + "}", changed};
}

std::string ProcessAuthRequest(IAccountHolder& instance, const JsonValue& argument) {
  AuthCommandAnswer answer = instance.AuthStore().ProcessAuthCommand(argument);
  if (answer.accountsChanged) instance.NoteAccountsChanged();
  return std::move(answer.text);
}

uint64_t AccountChangeCount(const IAccountHolder& instance) { return instance.AccountChangeCount(); }

}  // namespace brelvox
