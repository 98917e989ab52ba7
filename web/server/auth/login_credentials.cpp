#include "web/server/auth/login_credentials.h"

#include <charconv>

#include "web/server/auth/digest.h"
#include "web/server/auth/form_values.h"
#include "web/server/auth/login_limiter.h"
#include "web/server/json/base64.h"
#include "web/server/web_crypto.h"

namespace brelvox::web::auth {
namespace {

constexpr char kDeviceMacLabel[] = "brelvox-device-mac-v01";
static_assert(sizeof kDeviceMacLabel - 1 == 22);

}  // namespace

bool CheckLoginResponse(std::string_view stored_code, std::string_view nonce, std::string_view response,
                        NonceIssuer& issuer) {
  if (stored_code.empty()) return false;
  const std::string expected = Md5Hex(std::string(stored_code) + ":" + std::string(nonce));
  if (!SecureEqual(expected, AsciiLower(response))) return false;
  const NonceIssuer::Checked checked = issuer.Check(nonce);
  return checked.authentic && !checked.expired && issuer.Use(std::string(nonce), checked.issued, 1);
}

std::string DeviceMac(std::string_view code, std::string_view user, int64_t expiry, std::string_view device) {
  const std::string derived = HmacSha256(code, kDeviceMacLabel);
  return Hex(HmacSha256(derived, std::to_string(user.size()) + ":" + std::string(user) + ":" + std::to_string(expiry) +
                                     ":" + std::string(device)));
}

std::optional<std::string> KnownDevice(std::string_view cookie_value, const std::string& user,
                                       const std::string& stored_code, int64_t now) {
  const std::optional<std::string> text = Base64UrlDecode(cookie_value);
  if (!text) return std::nullopt;
  const FormValues form = FormValues::Parse(*text);
  const std::string device = form.First("i"), expiry_text = form.First("e");
  if (form.First("u") != user || device.empty()) return std::nullopt;
  int64_t expiry = 0;
  const char* end = expiry_text.data() + expiry_text.size();
  if (expiry_text.empty() || std::from_chars(expiry_text.data(), end, expiry).ptr != end || expiry < now)
    return std::nullopt;
  if (stored_code.empty() || !SecureEqual(form.First("m"), DeviceMac(stored_code, user, expiry, device)))
    return std::nullopt;
  return device;
}

std::string NewDeviceId() { return Hex(RandomBytes(16)); }

std::string DeviceCookieValue(const std::string& user, const std::string& stored_code, const std::string& device,
                              int64_t expiry) {
  return Base64UrlEncode(EncodeForm({{"e", std::to_string(expiry)},
                               {"i", device},
                               {"m", DeviceMac(stored_code, user, expiry, device)},
                               {"u", user}}));
}

std::string DeviceSetCookie(const ServerOptions& options, const std::string& value, bool tls) {
  std::string out = std::string(kDeviceCookie) + "=" + value + "; Path=" + options.cookie_path +
                    "; Max-Age=" + std::to_string(kDeviceLifetime) + "; HttpOnly";
  if (options.cookie_secure || tls) out += "; Secure";
  return out + "; SameSite=Lax";
}

std::string AttemptKey(std::string_view client_key, std::string_view user, const std::optional<std::string>& device) {
  return device ? LoginKey("device", *device) : LoginKey(client_key, user);
}

}  // namespace brelvox::web::auth
