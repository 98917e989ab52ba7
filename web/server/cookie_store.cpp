/*
 * Keeps session state in the client's cookie, so the server holds only the signing key.
 * LoadSessionKey supplies that key, Encode turns a session into signed text, SetCookie wraps the
 * text in a header value, and on a later request RequestCookie finds it and Decode checks and
 * unpacks it. Encode and Decode must agree on the member names "t", "v" and "f" and on signing the
 * base64url text rather than the JSON. A changed key makes the cookies signed before it fail in
 * Decode.
 */
#include "web/server/cookie_store.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/json.h"
#include "core/regular_file.h"
#include "web/server/json/base64.h"
#include "web/server/web_crypto.h"
#include "web/server/web_log.h"

namespace brelvox::web {
namespace {

// The copy takes 32 bytes, so RandomBytes must return at least that many.
SessionKey RandomKey() {
  const std::string random = RandomBytes(sizeof(SessionKey));
  SessionKey key;
  std::memcpy(key.data(), random.data(), key.size());
  return key;
}

// Reads or creates the key file; the reason when it cannot serve. A new
// file appears whole or not at all, so that a writer stopped mid-way leaves
// no file that every later start would refuse.
std::optional<std::string> KeyFromFile(const std::string& path, SessionKey& key) {
  // Made before it is known whether the file exists; it is dropped when an existing file is read
  // instead.
  const SessionKey made = RandomKey();
  int error = 0;
  if (CreateWholeFile(path, std::string_view(reinterpret_cast<const char*>(made.data()), made.size()), error)) {
    key = made;
    return std::nullopt;
  }
  // A directory the writer may not write to can still hold the file.
  struct stat existing;
  // EEXIST is the normal case on later starts. For other errors lstat decides: with nothing at the
  // path, the creation error is reported, otherwise the existing file is tried.
  if (error != EEXIST && lstat(path.c_str(), &existing) != 0) return std::string(std::strerror(error));
  // Non-blocking, so that a FIFO in its place is refused instead of waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::string(std::strerror(errno));
  // The checks use the open descriptor, so they describe the very file that is read, even if the
  // path is replaced meanwhile. Mode 0640 is refused because its group bit falls in the 0077 mask;
  // 0600 passes.
  struct stat status;
  std::optional<std::string> problem;
  if (fstat(fd, &status) != 0)
    problem = std::strerror(errno);
  else if (!S_ISREG(status.st_mode))
    problem = "not a regular file";
  else if (status.st_mode & (S_IRWXG | S_IRWXO))
    problem = "readable by group or others (mode must be 0600)";
  else if (status.st_size != static_cast<off_t>(key.size()))
    problem = "size " + std::to_string(status.st_size) + " bytes, 32 expected";
  else if (read(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
    problem = "cannot be read";
  close(fd);
  return problem;
}

}  // namespace

CookieStore::CookieStore(const SessionKey& key, const ServerOptions& options) : key_(key), options_(options) {}

std::string CookieStore::Sign(std::string_view payload) const {
  return HmacSha256(std::string_view(reinterpret_cast<const char*>(key_.data()), key_.size()), payload);
}

std::optional<std::string> CookieStore::Encode(const SessionValues& session) const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("t");
  writer.Int64(session.issued);
  writer.Key("v");
  writer.StartObject();
  // The map iterates in name order, so equal sessions give the same JSON. Passing lengths keeps
  // zero bytes inside names and values.
  for (const auto& [name, value] : session.values) {
    writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  writer.EndObject();
  writer.Key("f");
  writer.StartArray();
  for (const std::string& flash : session.flashes)
    writer.String(flash.data(), static_cast<rapidjson::SizeType>(flash.size()));
  writer.EndArray();
  writer.EndObject();
  const std::string payload = Base64UrlEncode(std::string_view(buffer.GetString(), buffer.GetSize()));
  std::string text = payload + "." + Base64UrlEncode(Sign(payload));
  // The limit counts the cookie value alone, without name or attributes; exactly 4096 bytes still
  // passes, here and in Decode.
  if (text.size() > kMaxBytes) return std::nullopt;
  return text;
}

std::optional<SessionValues> CookieStore::Decode(std::string_view text, std::chrono::system_clock::time_point now) const {
  if (text.size() > kMaxBytes) return std::nullopt;
  // The base64url alphabet has no dot, so the first one separates payload from signature.
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view payload = text.substr(0, dot);
  const std::optional<std::string> signature = Base64UrlDecode(text.substr(dot + 1));
  // Computed over the payload text as received and compared before that text is decoded, so the
  // JSON parser sees only payloads signed with this key.
  const std::string expected = Sign(payload);
  if (!signature || !SecureEqual(*signature, expected)) return std::nullopt;
  const std::optional<std::string> json = Base64UrlDecode(payload);
  JsonValue value;
  if (!json || !ParseJson(*json, value) || !value.IsObject()) return std::nullopt;
  SessionValues session;
  auto issued = value.FindMember("t");
  auto values = value.FindMember("v");
  auto flashes = value.FindMember("f");
  if (issued == value.MemberEnd() || !issued->value.IsInt64() || values == value.MemberEnd() ||
      !values->value.IsObject() || flashes == value.MemberEnd() || !flashes->value.IsArray())
    return std::nullopt;
  session.issued = issued->value.GetInt64();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // kMaxAge is 2,592,000 seconds: a session issued exactly that long ago is still accepted, one
  // second more is refused.
  if (seconds - session.issued > kMaxAge.count()) return std::nullopt;
  for (const auto& member : values->value.GetObject()) {
    // One value of another type refuses the whole session rather than dropping that entry.
    if (!member.value.IsString()) return std::nullopt;
    session.values.emplace(std::string(member.name.GetString(), member.name.GetStringLength()),
                           std::string(member.value.GetString(), member.value.GetStringLength()));
  }
  for (const auto& flash : flashes->value.GetArray()) {
    if (!flash.IsString()) return std::nullopt;
    session.flashes.emplace_back(flash.GetString(), flash.GetStringLength());
  }
  return session;
}

// Name and value are joined unescaped; Encode's text fits, as base64url and a dot contain no
// semicolon. A max_age of 0 makes the browser delete the cookie.
std::string CookieStore::SetCookie(const std::string& name, const std::string& value, bool tls, int max_age) const {
  std::string out = name + "=" + value + "; Path=" + options_.cookie_path;
  if (options_.cookie_domain) out += "; Domain=" + *options_.cookie_domain;
  out += "; Max-Age=" + std::to_string(max_age) + "; HttpOnly";
  if (options_.cookie_secure || tls) out += "; Secure";
  switch (options_.cookie_samesite) {
    // No attribute is written, which leaves the choice to the browser's default.
    case SameSite::kUnset: break;
    case SameSite::kLax: out += "; SameSite=Lax"; break;
    case SameSite::kStrict: out += "; SameSite=Strict"; break;
    case SameSite::kNone: out += "; SameSite=None"; break;
  }
  return out;
}

SessionKey LoadSessionKey(const Params& params, const std::string& default_path, const std::string& header) {
  std::string path = default_path;
  if (auto found = params.find("SESSION_KEY_FILE"); found != params.end() && !found->second.empty())
    path = found->second;
  if (path.empty()) {
    WebLog(kInfo, "%sSession key not persistent: logins end when the web server stops", header);
    return RandomKey();
  }
  SessionKey key;
  if (std::optional<std::string> problem = KeyFromFile(path, key)) {
    WebLog(kError, "%sSession key file %s unusable: %s", header, path, *problem);
    // The server still starts, and the file is left as it was found. Logins signed with this
    // random key end with the run, as they do without a path.
    return RandomKey();
  }
  return key;
}

// The first match over all headers wins. For "sid" in "a=1; sid=x.y", the second pair loses its
// leading space, has '=' at index 3 and gives "x.y"; "sid2=z" has '2' there and is passed over.
std::optional<std::string> RequestCookie(const std::vector<std::string_view>& cookie_headers, std::string_view name) {
  for (std::string_view header : cookie_headers) {
    size_t start = 0;
    // Equality is allowed because a header ending in ';' leaves start at size(): the pair is then
    // empty, and the next start ends the loop.
    while (start <= header.size()) {
      size_t end = header.find(';', start);
      if (end == std::string_view::npos) end = header.size();
      std::string_view pair = header.substr(start, end - start);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
        return std::string(pair.substr(name.size() + 1));
      start = end + 1;
    }
  }
  return std::nullopt;
}

}  // namespace brelvox::web
