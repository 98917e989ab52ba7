// Session values carried in the cookie itself, signed (not encrypted) with
// HMAC-SHA256 under a 32-byte key of the installation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/server/server_options.h"

namespace brelvox::web {

using SessionKey = std::array<unsigned char, 32>;

struct SessionValues {
  int64_t issued = 0;  // seconds since the epoch
  std::map<std::string, std::string> values;
  std::vector<std::string> flashes;
  bool operator==(const SessionValues&) const = default;
};

class CookieStore {
 public:
  static constexpr size_t kMaxBytes = 4096;
  static constexpr std::chrono::seconds kMaxAge{30 * 24 * 3600};
  static constexpr int kCookieMaxAge = 86400;

  CookieStore(const SessionKey& key, const ServerOptions& options);

  // base64url(JSON) "." base64url(HMAC); none when longer than kMaxBytes.
  std::optional<std::string> Encode(const SessionValues& session) const;
  // None when the signature fails, the text is too long or malformed, or the
  // values were issued more than kMaxAge before `now`.
  std::optional<SessionValues> Decode(std::string_view text, std::chrono::system_clock::time_point now) const;
  // A Set-Cookie value with the store's attributes; Secure when the options
  // ask for it or the request came over TLS.
  std::string SetCookie(const std::string& name, const std::string& value, bool tls,
                        int max_age = kCookieMaxAge) const;

 private:
  std::string Sign(std::string_view payload) const;

  SessionKey key_;
  ServerOptions options_;
};

// The signing key: from the file `SESSION_KEY_FILE` names, else from
// `default_path`; a missing file is created (0600, 32 random bytes). A file
// of another size, or readable by group or others, is logged at ERROR and a
// random key is used for this run; so is the case of neither path (logged at INFO).
SessionKey LoadSessionKey(const Params& params, const std::string& default_path, const std::string& header);

// The session cookie's value in a request's Cookie headers, or none.
std::optional<std::string> RequestCookie(const std::vector<std::string_view>& cookie_headers, std::string_view name);

}  // namespace brelvox::web
