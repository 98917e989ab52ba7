#include "web/server/auth/login_session.h"

#include <charconv>

#include "web/server/web_crypto.h"

namespace brelvox::web::auth {
namespace {

constexpr char kMacLabel[] = "brelvox-session-mac-v01";
static_assert(sizeof kMacLabel - 1 == 23);

constexpr char kUser[] = "session_user";
constexpr char kExpiry[] = "session_expiry";
constexpr char kMac[] = "session_mac";
constexpr char kObsoleteCode[] = "session_pwdcode";

std::optional<int64_t> ParseExpiry(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || std::from_chars(text.data(), end, value).ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::string SessionCookieName(std::optional<uint16_t> local_port) {
  return "login_session_" + (local_port ? std::to_string(*local_port) : std::string());
}

std::string SessionMac(std::string_view code, std::string_view user, int64_t expiry) {
  const std::string derived = HmacSha256(code, kMacLabel);
  return Hex(HmacSha256(derived, std::to_string(user.size()) + ":" + std::string(user) + ":" + std::to_string(expiry)));
}

LoginSession::LoginSession(const CookieStore& store, std::string name, const PasswordChecker* checker, UnixClock now)
    : store_(store), name_(std::move(name)), checker_(checker), now_(std::move(now)) {}

void LoginSession::Load(const std::vector<std::string_view>& cookie_headers) {
  values_ = {};
  changed_ = false;
  const std::optional<std::string> text = RequestCookie(cookie_headers, name_);
  if (!text) return;
  const std::chrono::system_clock::time_point now{std::chrono::seconds(now_())};
  const std::optional<SessionValues> decoded = store_.Decode(*text, now);
  if (decoded) values_ = *decoded;
}

std::optional<std::string> LoginSession::Get(const std::string& key) const {
  const auto found = values_.values.find(key);
  if (found == values_.values.end()) return std::nullopt;
  return found->second;
}

void LoginSession::Set(const std::string& key, const std::string& value) {
  values_.values[key] = value;
  changed_ = true;
}

void LoginSession::Delete(const std::string& key) {
  values_.values.erase(key);
  changed_ = true;
}

void LoginSession::Clear() {
  values_.values.clear();
  values_.flashes.clear();
  changed_ = true;
}

void LoginSession::AddFlash(std::string message) {
  values_.flashes.push_back(std::move(message));
  changed_ = true;
}

std::vector<std::string> LoginSession::Flashes() {
  std::vector<std::string> taken = std::move(values_.flashes);
  values_.flashes.clear();
  if (!taken.empty()) changed_ = true;  // an earlier change stays to be saved
  return taken;
}

std::optional<LoginSession::Login> LoginSession::CheckLogin(bool test_expiry) {
  if (values_.values.erase(kObsoleteCode) != 0) changed_ = true;
  if (checker_ == nullptr) return std::nullopt;
  const std::optional<std::string> user = Get(kUser), expiry = Get(kExpiry), mac = Get(kMac);
  if (!user && !expiry && !mac) return std::nullopt;
  if (user && expiry && mac) {
    const std::optional<int64_t> end = ParseExpiry(*expiry);
    const std::string code = end ? checker_->GetSessionSecret(*user) : std::string();
    if (!code.empty() && SecureEqual(SessionMac(code, *user, *end), *mac) && (!test_expiry || Current(*end)))
      return Login{*user, code, *end};
  }
  ClearLogin();
  return std::nullopt;
}

bool LoginSession::Current(int64_t expiry) const {
  // An end further ahead than a login gives was set while the clock ran
  // ahead; once it is set back, that login would outlast its lifetime.
  const int64_t now = now_();
  return now <= expiry && expiry <= now + kLifetime + kClockSlack;
}

void LoginSession::SetLogin(const std::string& user, const std::string& code, int64_t expiry) {
  SetString(kUser, user);
  SetString(kExpiry, std::to_string(expiry));
  SetString(kMac, SessionMac(code, user, expiry));
}

void LoginSession::ClearLogin() {
  for (const char* key : {kUser, kExpiry, kMac})
    if (values_.values.erase(key) != 0) changed_ = true;
}

void LoginSession::SetString(const std::string& key, const std::string& value) {
  const auto found = values_.values.find(key);
  if (found != values_.values.end() && found->second == value) return;
  values_.values[key] = value;
  changed_ = true;
}

std::string LoginSession::GetUser() {
  const std::optional<Login> login = CheckLogin(true);
  if (!login) return {};
  const int64_t now = now_();
  if (login->expiry - now < kLifetime / 2) SetLogin(login->user, login->code, now + kLifetime);
  return login->user;
}

std::string LoginSession::GetUserIgnoreExpiry() {
  const std::optional<Login> login = CheckLogin(false);
  return login ? login->user : std::string();
}

void LoginSession::SetUser(const std::string& user) {
  const std::string code = checker_ != nullptr ? checker_->GetSessionSecret(user) : std::string();
  if (code.empty()) return ClearLogin();
  SetLogin(user, code, now_() + kLifetime);
}

void LoginSession::SetUserPassword(const std::string& user, const std::string& password) {
  if (checker_ == nullptr) return ClearLogin();
  const std::string stored = checker_->GetSessionSecret(user);
  if (stored.empty() || !SecureEqual(checker_->GetPasswordCode(user, password), stored)) return ClearLogin();
  SetLogin(user, stored, now_() + kLifetime);
}

bool LoginSession::CheckUserPasswordCode(const std::string& user, const std::string& code) const {
  return checker_ != nullptr && checker_->CheckPasswordCode(user, code);
}

std::optional<std::string> LoginSession::Save(bool tls) {
  if (!changed_) return std::nullopt;
  values_.issued = now_();
  const std::optional<std::string> encoded = store_.Encode(values_);
  if (!encoded) return std::nullopt;
  changed_ = false;
  return store_.SetCookie(name_, *encoded, tls, static_cast<int>(kLifetime));
}

}  // namespace brelvox::web::auth
