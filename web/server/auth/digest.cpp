#include "web/server/auth/digest.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <charconv>

#include "web/server/text_view.h"
#include "web/server/web_crypto.h"

namespace brelvox::web::auth {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return boost::beast::iequals(BeastView(a), BeastView(b));
}

std::string_view TrimLeft(std::string_view text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view Trim(std::string_view text, std::string_view set) {
  text = TrimLeft(text, set);
  const size_t last = text.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// The target rebuilt from its parsed form: an absolute-form target gives its
// path and query, an origin-form target itself.
std::string_view RebuiltTarget(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() || !EqualsIgnoringCase(target.substr(0, scheme.size()), scheme)) continue;
    const std::string_view rest = target.substr(scheme.size());
    const size_t slash = rest.find('/');
    return slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  return target;
}

bool MatchesForm(std::string_view uri, std::string_view form) {
  if (uri == form) return true;
  if (!form.starts_with('/') || uri.size() <= form.size() || !uri.ends_with(form)) return false;
  const std::string_view prefix = uri.substr(0, uri.size() - form.size());
  return prefix.starts_with('/') && prefix.find_first_of("?#") == std::string_view::npos;
}

std::string Get(const std::map<std::string, std::string>& params, const char* name) {
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

}  // namespace

std::string_view DigestFailureText(DigestFailure failure) {
  switch (failure) {
    case DigestFailure::kNone: return "";
    case DigestFailure::kInvalid: return "invalid digest credentials";
    case DigestFailure::kStale: return "stale digest nonce";
  }
  return "";
}

bool HasCredentials(std::string_view authorization) {
  return EqualsIgnoringCase(authorization.substr(0, authorization.find(' ')), "Digest");
}

std::map<std::string, std::string> ParseAuthorization(std::string_view text) {
  std::map<std::string, std::string> params;
  const size_t blank = text.find(' ');
  text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  for (;;) {
    text = TrimLeft(text, " \t,");
    if (text.empty()) break;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) break;
    const std::string name = AsciiLower(Trim(text.substr(0, equals), " \t"));
    text = TrimLeft(text.substr(equals + 1), " \t");
    std::string value;
    if (text.starts_with('"')) {
      size_t i = 1;
      for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      text = i < text.size() ? text.substr(i + 1) : std::string_view();
    } else {
      const size_t comma = text.find(',');
      value = Trim(text.substr(0, comma), " ");
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma);
    }
    params[name] = std::move(value);
  }
  return params;
}

std::string QuoteDigest(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string DigestChallenge(std::string_view realm, const NonceIssuer& issuer, bool stale) {
  std::string out = "Digest realm=" + QuoteDigest(realm) + ", qop=\"auth\", algorithm=MD5, nonce=" +
                    QuoteDigest(issuer.Issue());
  if (stale) out += ", stale=true";
  return out;
}

bool DigestUriMatches(std::string_view uri, std::string_view target) {
  return MatchesForm(uri, target) || MatchesForm(uri, RebuiltTarget(target));
}

DigestResult CheckDigest(const DigestRequest& request, std::string_view realm, const SecretLookup& secret,
                         NonceIssuer& issuer) {
  const DigestResult invalid;
  const auto params = ParseAuthorization(request.authorization);
  const std::string user = Get(params, "username"), nonce = Get(params, "nonce"), response = Get(params, "response");
  if (user.empty() || nonce.empty() || response.empty()) return invalid;
  if (Get(params, "realm") != realm) return invalid;
  const std::string algorithm = Get(params, "algorithm");
  if (!algorithm.empty() && !EqualsIgnoringCase(algorithm, "MD5")) return invalid;
  const std::string qop = Get(params, "qop"), cnonce = Get(params, "cnonce");
  if (qop != "auth" || cnonce.empty()) return invalid;
  const std::string nc = Get(params, "nc");
  uint64_t count = 0;
  if (nc.size() != 8 || std::from_chars(nc.data(), nc.data() + nc.size(), count, 16).ptr != nc.data() + nc.size())
    return invalid;
  const std::string uri = Get(params, "uri");
  if (!DigestUriMatches(uri, request.target)) return invalid;
  const std::string code = secret(user);
  if (code.empty()) return invalid;
  const std::string method_uri = Md5Hex(std::string(request.method) + ":" + uri);
  const std::string expected = Md5Hex(code + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + method_uri);
  if (!SecureEqual(expected, AsciiLower(response))) return invalid;
  const NonceIssuer::Checked checked = issuer.Check(nonce);
  if (!checked.authentic || checked.expired || !issuer.Use(nonce, checked.issued, count))
    return {std::string(), DigestFailure::kStale};
  return {user, DigestFailure::kNone};
}

}  // namespace brelvox::web::auth
