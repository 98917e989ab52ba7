// The server side of HTTP Digest access authentication: MD5, quality of
// protection "auth", one-time nonces of a NonceIssuer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "web/server/auth/nonce_issuer.h"

namespace brelvox::web::auth {

enum class DigestFailure { kNone, kInvalid, kStale };
// "invalid digest credentials", "stale digest nonce".
std::string_view DigestFailureText(DigestFailure failure);

struct DigestResult {
  std::string user;  // set when failure is kNone
  DigestFailure failure = DigestFailure::kInvalid;
};

// What a check reads of a request.
struct DigestRequest {
  std::string_view method;
  std::string_view target;  // the request target as received
  std::string_view authorization;
};

// The stored code of a user (hex MD5 of user:realm:password), "" when none.
using SecretLookup = std::function<std::string(const std::string& user)>;

// True when the header uses the Digest scheme (case-insensitive).
bool HasCredentials(std::string_view authorization);
// The header's parameters, names lower-cased; a name given twice keeps its last value.
std::map<std::string, std::string> ParseAuthorization(std::string_view authorization);
// Backslash-escaped and put between double quotes.
std::string QuoteDigest(std::string_view text);
// The WWW-Authenticate value of a challenge with a fresh nonce.
std::string DigestChallenge(std::string_view realm, const NonceIssuer& issuer, bool stale);
// True when the uri parameter names the request target, directly or behind
// a path prefix a reverse proxy added.
bool DigestUriMatches(std::string_view uri, std::string_view target);

// The user name when the credentials are valid; the nonce is only looked at
// (and used) after a correct response.
DigestResult CheckDigest(const DigestRequest& request, std::string_view realm, const SecretLookup& secret,
                         NonceIssuer& issuer);

}  // namespace brelvox::web::auth
