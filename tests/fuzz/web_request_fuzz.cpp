// libFuzzer target. Arbitrary bytes as what a client sends the web server
// before or without a login: lines one to five are an Authorization header,
// a Cookie header, a request path, its query and a form body; the rest is
// one websocket message for the processing side. Quoting, form and base64
// encodings must read back what they wrote, the origin check must name the
// command the JSON API builds, a known password must pass the Digest check
// whatever the other fields hold, and a command the rights filters let
// through must hold nothing they would remove.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "tests/fuzz/fuzz_check.h"
#include "web/server/api/json_api.h"
#include "web/server/api/message_filters.h"
#include "web/server/auth/digest.h"
#include "web/server/auth/form_values.h"
#include "web/server/auth/login_credentials.h"
#include "web/server/cookie_store.h"
#include "web/server/json/base64.h"
#include "web/server/origin_check.h"
#include "web/server/web_crypto.h"

namespace {

using namespace brelvox;
using namespace brelvox::web;
using brelvox::test::Check;

constexpr char kRealm[] = "Authentification is required";

void CheckAuthorization(const std::string& header, std::string_view target) {
  const std::map<std::string, std::string> params = auth::ParseAuthorization(header);
  std::string quoted = "Digest ";
  for (const auto& [name, value] : params) {
    if (name.find_first_of("=\" \t,") != std::string::npos) continue;
    quoted += name + "=" + auth::QuoteDigest(value) + ", ";
  }
  for (const auto& [name, value] : auth::ParseAuthorization(quoted))
    Check(params.contains(name) && params.at(name) == value);

  auth::NonceIssuer issuer("digestnonce", std::chrono::seconds(300), [] { return int64_t{1'800'000'000}; });
  const auth::SecretLookup secret = [](const std::string& user) { return Md5Hex(user + ":" + kRealm + ":p"); };
  Check(auth::CheckDigest({"GET", target, header}, kRealm, secret, issuer).failure != auth::DigestFailure::kNone);

  // The client's own fields with a correct answer for them.
  auto field = [&](const char* name, const char* fallback) {
    const auto found = params.find(name);
    return found == params.end() || found->second.empty() ? std::string(fallback) : found->second;
  };
  const std::string user = field("username", "u"), cnonce = field("cnonce", "c"), nonce = issuer.Issue();
  const std::string uri = std::string(target);
  const std::string response =
      Md5Hex(secret(user) + ":" + nonce + ":00000001:" + cnonce + ":auth:" + Md5Hex("GET:" + uri));
  const std::string good = "Digest username=" + auth::QuoteDigest(user) + ", realm=" + auth::QuoteDigest(kRealm) +
                           ", nonce=" + auth::QuoteDigest(nonce) + ", uri=" + auth::QuoteDigest(uri) +
                           ", qop=auth, nc=00000001, cnonce=" + auth::QuoteDigest(cnonce) +
                           ", response=" + auth::QuoteDigest(response);
  const auth::DigestResult result = auth::CheckDigest({"GET", target, good}, kRealm, secret, issuer);
  Check(result.failure == auth::DigestFailure::kNone && result.user == user);
  // The nonce count was used: the same header again is stale.
  Check(auth::CheckDigest({"GET", target, good}, kRealm, secret, issuer).failure == auth::DigestFailure::kStale);
}

void CheckCookie(std::string_view header) {
  const std::optional<std::string> value = RequestCookie({header}, "session");
  if (value) Check(header.find("session=" + *value) != std::string_view::npos);
  const ServerOptions options;
  SessionKey key{};
  const CookieStore store(key, options);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  if (value) (void)store.Decode(*value, now);
  // A device cookie made for any user name is known for that name alone.
  const int64_t seconds = 1'800'000'000;
  const std::string user(header), code = Md5Hex(user), device = auth::NewDeviceId();
  Check(!auth::KnownDevice(std::string(header), user, code, seconds));
  const std::string cookie = auth::DeviceCookieValue(user, code, device, seconds + 10);
  Check(auth::KnownDevice(cookie, user, code, seconds) == device);
  Check(!auth::KnownDevice(cookie, user + "x", code, seconds));
  // Any text as a value reads back from a cookie the store signed.
  if (!IsWellFormedUtf8(header)) return;
  SessionValues session;
  session.issued = 1'800'000'000;
  session.values["user"] = std::string(header);
  session.flashes.emplace_back(header);
  if (const std::optional<std::string> text = store.Encode(session)) {
    const std::optional<SessionValues> decoded = store.Decode(*text, now);
    Check(decoded && *decoded == session);
  }
}

void CheckForm(std::string_view body) {
  const auth::FormValues form = auth::FormValues::Parse(body);
  (void)form.All("user");
  const std::string name = "n" + std::string(body);
  const auth::FormValues again = auth::FormValues::Parse(auth::EncodeForm({{name, std::string(body)}, {"u", "v"}}));
  Check(again.First(name) == body && again.All("u") == std::vector<std::string>{"v"});

  for (bool url : {false, true}) {
    const std::string encoded = url ? Base64UrlEncode(body) : Base64Encode(body);
    const std::optional<std::string> decoded = url ? Base64UrlDecode(encoded) : Base64Decode(encoded);
    Check(decoded && *decoded == body);
    // A text that decodes is the one encoding of its bytes.
    if (const std::optional<std::string> read = url ? Base64UrlDecode(body) : Base64Decode(body))
      Check((url ? Base64UrlEncode(*read) : Base64Encode(*read)) == body);
  }
}

// The path and query as the router splits a target the HTTP parser took.
void CheckJsonRequest(std::string target, const std::string& body) {
  std::erase_if(target, [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
  const size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  const std::string query = question == std::string::npos ? std::string() : target.substr(question + 1);
  for (http::verb method : {http::verb::get, http::verb::post}) {
    Request request(method, target, 11);
    if (method == http::verb::post) {
      request.set(http::field::content_type, "application/x-www-form-urlencoded");
      request.set(http::field::content_length, std::to_string(body.size()));
      request.body() = body;
    }
    const api::JsonApiCommand built = api::BuildJsonApiCommand(request, path, query, "");
    if (method != http::verb::get || built.bad || built.text.empty()) continue;
    JsonValue command;
    if (!ParseJson(built.text, command) || !command.IsObject() || command.ObjectEmpty()) continue;
    const std::string run(command.MemberBegin()->name.GetString(), command.MemberBegin()->name.GetStringLength());
    const std::string named = JsonRequestCommand(path, query);
    if (named == "get" || named == "change") Check(run == named);
  }
}

void CheckMessage(const std::string& text) {
  const api::ModuleList modules{"", "rds"};
  for (const char* rights : {"", "x", "v", "xv", "w", "s", "A", "-"}) {
    const auth::Access access = auth::Access::FromText(rights);
    std::string sent = text;
    if (!api::Allowed_Send(modules, access, sent)) continue;
    Check(!access.Inactive);
    JsonValue read;
    if (!ParseJson(JsonCommandText(sent), read)) {
      Check(access.Admin);
      continue;
    }
    Check(!api::IsInternalCommand(sent));
    if (read.IsObject() && !read.ObjectEmpty()) Check(read.MemberBegin()->name.GetString()[0] != '_');
    if (access.Admin) continue;
    bool removed = false;
    if (!access.ViewPreset) removed |= api::Filterout_ViewPreset(modules, read, access.LoadPreset);
    if (!access.WritePreset) removed |= api::Filterout_WritePreset(modules, read, access.LoadPreset);
    if (!access.LoadPreset) removed |= api::Filterout_LoadPreset(modules, read);
    if (!access.SavePreset) removed |= api::Filterout(read, {modules, {"new", "save", "delete", "rename", "import"}});
    Check(!removed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (lines.size() < 5 && start <= input.size()) {
    const size_t end = input.find('\n', start);
    lines.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    start = end == std::string_view::npos ? input.size() + 1 : end + 1;
  }
  lines.resize(5);
  const std::string message(start <= input.size() ? input.substr(start) : std::string_view());

  const std::string target = lines[2] + (lines[3].empty() ? "" : "?" + lines[3]);
  CheckAuthorization(lines[0], target.empty() ? "/" : target);
  CheckCookie(lines[1]);
  CheckForm(lines[4]);
  CheckJsonRequest(lines[2] + "?" + lines[3], lines[4]);
  CheckMessage(message);
  return 0;
}
