#include "web/server/relative_redirect.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <vector>

#include "web/server/text_view.h"

namespace brelvox::web {
namespace {

// The shortest path equivalent to path: "." and empty elements dropped,
// ".." taking away the element before it ("/" + ".." is "/").
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t kept = 0;  // parts that a ".." may take away (not leading ".." of a relative path)
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept > 0) {
        parts.pop_back();
        --kept;
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
    ++kept;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// The elements joined with "/" (empty ones left out), then cleaned.
std::string JoinPaths(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

// The directory part of path: everything before its last element, cleaned.
std::string DirectoryOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return CleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// prefix as an escaped URL path: none when it holds a control character or
// a "%" that starts no escape; bytes not allowed in a path are escaped.
std::optional<std::string> EscapedPath(std::string_view prefix) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto c = static_cast<unsigned char>(prefix[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '%') {
      if (i + 2 >= prefix.size() || !IsHex(prefix[i + 1]) || !IsHex(prefix[i + 2])) return std::nullopt;
      out += prefix.substr(i, 3);
      i += 2;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string CurlText(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// Scheme, host and port (the scheme's default when none is written), lower-cased.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(CURLU* url) {
  Origin origin{Lower(CurlText(url, CURLUPART_SCHEME)), Lower(CurlText(url, CURLUPART_HOST)),
                CurlText(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (origin.scheme.empty() || origin.host.empty() || origin.port.empty()) return std::nullopt;
  return origin;
}

// The origin the request was sent to: the "Host" header under the
// connection's scheme; none when the header is missing or is no bare host.
std::optional<Origin> RequestOrigin(const Request& request, bool tls) {
  const std::string_view host = StdView(request[http::field::host]);
  if (host.empty() || host.find_first_of("/\\?#@ \t") != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string text = (tls ? "https://" : "http://") + std::string(host) + "/";
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return OriginOf(url.get());
}

}  // namespace

std::string JoinUrlPath(std::string_view base, std::string_view element) {
  std::string path;
  if (!base.starts_with('/')) {
    // A relative base stays relative, with no ".." left.
    path = JoinPaths("/" + std::string(base), element).substr(1);
    if (path.empty()) path = ".";
    // A first element with ":" would read as a scheme ("https:evil.example"
    // leaves the site); "./" keeps it a path.
    if (const size_t colon = path.find(':'); colon < path.find('/')) path.insert(0, "./");
  } else {
    path = JoinPaths(base, element);
  }
  if (element.ends_with('/') && !path.ends_with('/')) path += '/';
  return path;
}

std::string GetRelativePage(const Request& request, std::string_view page, bool tls) {
  const http::verb method = request.method();
  if (method == http::verb::get || method == http::verb::head) {
    const std::string_view prefix = StdView(request["X-Forwarded-Prefix"]);
    if (!prefix.empty()) {
      if (const auto escaped = EscapedPath(prefix)) return JoinUrlPath(*escaped, page);
    }
  }
  const std::string_view referer = StdView(request[http::field::referer]);
  if (referer.empty()) return JoinUrlPath(".", page);

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(referer).c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK) {
    return std::string(page);
  }
  // Another site's page, or a request whose own origin is unknown: the
  // browser resolves a relative location against the address it asked for.
  const std::optional<Origin> own = RequestOrigin(request, tls);
  if (!own || OriginOf(url.get()) != own) return JoinUrlPath(".", page);
  std::string path = CurlText(url.get(), CURLUPART_PATH);
  if (!path.ends_with('/')) path = DirectoryOf(path);
  const std::string joined = JoinUrlPath(path, page);
  if (curl_url_set(url.get(), CURLUPART_PATH, joined.c_str(), 0) != CURLUE_OK) return std::string(page);
  std::string location = CurlText(url.get(), CURLUPART_URL);
  return location.empty() ? std::string(page) : location;
}

void RedirectCode(const Request& request, Response& response, http::status status, std::string_view page, bool tls) {
  response.result(status);
  response.version(request.version());
  response.set(http::field::location, GetRelativePage(request, page, tls));
  response.body().clear();
  response.content_length(0);
}

}  // namespace brelvox::web
