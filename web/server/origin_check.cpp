#include "web/server/origin_check.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/ascii.h"
#include "web/server/web_log.h"

namespace brelvox::web {
namespace {

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A URL's scheme and host (with the port as written), read with libcurl.
struct ParsedUrl {
  CURLUcode error = CURLUE_OK;
  std::string scheme;
  std::string host;  // with ":port" when the text names a port
  bool has_rest = false;  // anything after the authority: path, query or fragment
};

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

ParsedUrl ParseUrl(std::string_view text) {
  ParsedUrl parsed;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string copy(text);
  parsed.error = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (parsed.error != CURLUE_OK) return parsed;
  parsed.scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  parsed.host = UrlPart(url.get(), CURLUPART_HOST);
  const std::string port = UrlPart(url.get(), CURLUPART_PORT);
  if (!port.empty()) parsed.host += ":" + port;
  const size_t authority = copy.find("://");
  if (authority != std::string::npos) parsed.has_rest = copy.find_first_of("/?#", authority + 3) != std::string::npos;
  return parsed;
}

// The error of a TRUSTED_ORIGINS item, or none.
std::optional<std::string> OriginItemError(const std::string& item) {
  std::string quoted;
  AppendQuoted(quoted, item);
  const size_t separator = item.find("://");
  if (separator == std::string::npos || separator == 0) return "invalid origin " + quoted + ": scheme is required";
  ParsedUrl parsed = ParseUrl(item);
  if (parsed.error == CURLUE_NO_HOST) return "invalid origin " + quoted + ": host is required";
  if (parsed.error != CURLUE_OK) return "invalid origin " + quoted + ": " + curl_url_strerror(parsed.error);
  if (parsed.host.empty()) return "invalid origin " + quoted + ": host is required";
  if (parsed.has_rest) return "invalid origin " + quoted + ": path, query, and fragment are not allowed";
  return std::nullopt;
}

std::string_view Header(const Request& request, std::string_view name) {
  auto found = request.find(boost::beast::string_view(name.data(), name.size()));
  return found == request.end() ? std::string_view() : StdView(found->value());
}

// "host:80" for http and "host:443" for https lose the port.
std::string StripDefaultPort(std::string host, const std::string& scheme) {
  auto strip = [&](std::string_view suffix) {
    if (host.size() >= suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
      host.resize(host.size() - suffix.size());
  };
  if (scheme == "http") strip(":80");
  if (scheme == "https") strip(":443");
  return host;
}

std::vector<std::string> ForwardedHosts(const Request& request) {
  std::vector<std::string> hosts;
  auto split = [](std::string_view text, char separator, auto&& each) {
    size_t start = 0;
    for (;;) {
      const size_t end = text.find(separator, start);
      each(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  };
  auto values = [&](const char* name) {
    std::vector<std::string_view> out;
    for (auto [at, end] = request.equal_range(name); at != end; ++at) out.push_back(StdView(at->value()));
    return out;
  };
  for (std::string_view value : values("X-Forwarded-Host"))
    split(value, ',', [&](std::string_view piece) {
      piece = Trim(piece);
      if (!piece.empty()) hosts.emplace_back(piece);
    });
  for (std::string_view value : values("Forwarded"))
    split(value, ',', [&](std::string_view element) {
      split(element, ';', [&](std::string_view pair) {
        pair = Trim(pair);
        const size_t equal = pair.find('=');
        if (equal == std::string_view::npos || !AsciiEqualNoCase(Trim(pair.substr(0, equal)), "host")) return;
        std::string_view value = Trim(pair.substr(equal + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!value.empty()) hosts.emplace_back(value);
      });
    });
  return hosts;
}

bool OriginMatchesForwardedHost(const Request& request, std::string_view origin) {
  ParsedUrl parsed = ParseUrl(origin);
  if (parsed.error != CURLUE_OK || parsed.host.empty()) return false;
  const std::string host = AsciiLower(StripDefaultPort(parsed.host, parsed.scheme));
  for (const std::string& forwarded : ForwardedHosts(request))
    if (AsciiLower(StripDefaultPort(forwarded, parsed.scheme)) == host) return true;
  return false;
}

std::string Decode(std::string_view text) {
  int length = 0;
  const std::string copy(text);
  char* decoded = curl_easy_unescape(nullptr, copy.c_str(), static_cast<int>(copy.size()), &length);
  if (!decoded) return copy;
  std::string out(decoded, static_cast<size_t>(length));
  curl_free(decoded);
  return out;
}

}  // namespace

std::string JsonRequestCommand(std::string_view path, std::string_view query) {
  // The first pair that is not empty, as the JSON API reads the query.
  while (query.starts_with('&')) query.remove_prefix(1);
  if (!query.empty()) {
    std::string_view first = query.substr(0, query.find('&'));
    first = first.substr(0, first.find('='));
    std::string name(first);
    std::replace(name.begin(), name.end(), '+', ' ');
    if (!name.empty()) return Decode(name);
  }
  constexpr std::string_view kPrefix = "/json/";
  if (!path.starts_with(kPrefix)) return {};
  std::string_view rest = path.substr(kPrefix.size());
  return Decode(rest.substr(0, rest.find('/')));
}

OriginCheck::OriginCheck(const Params& params, std::string log_header) : log_header_(std::move(log_header)) {
  disabled_ = !ReadBoolOption(params, "CSRF_CHECK", true, log_header_, ", check kept");
  if (disabled_) WebLog(kWarn, "%sCSRF_CHECK is off: cross-origin requests and websockets are accepted", log_header_);
  auto found = params.find("TRUSTED_ORIGINS");
  if (found == params.end()) return;
  std::string item;
  auto take = [&] {
    if (item.empty()) return;
    if (auto error = OriginItemError(item))
      WebLog(kError, "%sTRUSTED_ORIGINS: %v", log_header_, *error);
    else
      trusted_.insert(item);
    item.clear();
  };
  for (char c : found->second) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c)))
      take();
    else
      item += c;
  }
  take();
}

std::optional<std::string> OriginCheck::CrossOrigin(const Request& request, bool as_post) const {
  const http::verb method = as_post ? http::verb::post : request.method();
  if (method == http::verb::get || method == http::verb::head || method == http::verb::options) return std::nullopt;
  const std::string_view site = Header(request, "Sec-Fetch-Site");
  const std::string_view origin = Header(request, "Origin");
  const bool trusted = trusted_.count(std::string(origin)) > 0;
  if (!site.empty()) {
    if (site == "same-origin" || site == "none" || trusted) return std::nullopt;
    return "cross-origin request detected from Sec-Fetch-Site header";
  }
  if (origin.empty() || trusted) return std::nullopt;
  ParsedUrl parsed = ParseUrl(origin);
  if (parsed.error == CURLUE_OK && parsed.host == Header(request, "Host")) return std::nullopt;
  return "cross-origin request detected, and/or browser is out of date: Sec-Fetch-Site is missing, and Origin does "
         "not match Host";
}

std::optional<std::string> OriginCheck::Check(const Request& request) const {
  if (disabled_) return std::nullopt;
  const bool upgrade = AsciiEqualNoCase(Header(request, "Upgrade"), "websocket");
  const std::string_view target = StdView(request.target());
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const http::verb method = request.method();
  if ((method == http::verb::get || method == http::verb::head) && !upgrade &&
      (path == "/json" || path.starts_with("/json/"))) {
    const std::string_view site = Header(request, "Sec-Fetch-Site");
    if (site.empty() || site == "same-origin" || site == "none") return std::nullopt;
    // The user opening the address itself may read, never change.
    if (Header(request, "Sec-Fetch-Mode") == "navigate" && Header(request, "Sec-Fetch-Dest") == "document") {
      const std::string command =
          JsonRequestCommand(path, question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
      if (command == "get" || command == "change") return std::nullopt;
    }
    if (trusted_.count(std::string(Header(request, "Origin")))) return std::nullopt;
    return "GET on /json from another site's page (Sec-Fetch-Site)";
  }
  std::optional<std::string> refusal = CrossOrigin(request, upgrade);
  if (refusal && Header(request, "Sec-Fetch-Site").empty() &&
      OriginMatchesForwardedHost(request, Header(request, "Origin")))
    return std::nullopt;
  return refusal;
}

Layer OriginCheck::AsLayer(std::shared_ptr<const OriginCheck> check) {
  return Layer{[check](Context& c) {
                 std::optional<std::string> refusal = check->Check(c.request);
                 if (!refusal) return true;
                 WebLog(kWarn,
                        "%sCross-origin request refused: %s %s, Origin %q, Host %q, Sec-Fetch-Site %q (%v). If this "
                        "origin is legitimate, list it in TRUSTED_ORIGINS",
                        check->log_header_, StdView(c.request.method_string()), c.path, Header(c.request, "Origin"),
                        Header(c.request, "Host"), Header(c.request, "Sec-Fetch-Site"), *refusal);
                 c.PlainText(http::status::forbidden, "Cross-origin request refused");
                 return false;
               },
               nullptr};
}

}  // namespace brelvox::web
