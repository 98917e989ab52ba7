// The checks of the login form: the response to a login nonce, and the
// known-device cookie that gives a browser that logged in before its own
// count of failed logins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/server/auth/nonce_issuer.h"
#include "web/server/server_options.h"

namespace brelvox::web::auth {

inline constexpr char kDeviceCookie[] = "login_device";
inline constexpr int64_t kDeviceLifetime = 90 * 86400;  // seconds, also the cookie's Max-Age

// The posted response must be the hex MD5 of "<stored code>:<nonce>"; only
// then is the nonce checked and used, once.
bool CheckLoginResponse(std::string_view stored_code, std::string_view nonce, std::string_view response,
                        NonceIssuer& issuer);

// HMAC-SHA256 under a key derived from the stored code over
// "<length of user>:<user>:<expiry>:<device id>", as 64 hex characters.
std::string DeviceMac(std::string_view code, std::string_view user, int64_t expiry, std::string_view device);

// The device id of a cookie value that is valid for the user now.
std::optional<std::string> KnownDevice(std::string_view cookie_value, const std::string& user,
                                       const std::string& stored_code, int64_t now);
// 32 hex characters from the random source.
std::string NewDeviceId();
// The cookie's value: base64url of the sorted form e, i, m, u.
std::string DeviceCookieValue(const std::string& user, const std::string& stored_code, const std::string& device,
                              int64_t expiry);
// The Set-Cookie value: the cookie path, 90 days, HttpOnly, Secure as the
// session cookie, SameSite Lax always, no Domain.
std::string DeviceSetCookie(const ServerOptions& options, const std::string& value, bool tls);

// The limiter key of a login attempt: the recognised device, else the client and the user.
std::string AttemptKey(std::string_view client_key, std::string_view user, const std::optional<std::string>& device);

}  // namespace brelvox::web::auth
