#include "web/server/auth/nonce_issuer.h"

#include "web/server/json/base64.h"
#include "web/server/web_crypto.h"

namespace brelvox::web::auth {
namespace {

constexpr size_t kHeadBytes = 16;
constexpr size_t kTagBytes = 16;

}  // namespace

int64_t SystemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

NonceIssuer::NonceIssuer(std::string_view label, std::chrono::seconds lifetime, UnixClock now)
    : key_(HmacSha256(RandomBytes(32), label)), lifetime_(lifetime.count()), now_(std::move(now)) {}

std::string NonceIssuer::Tag(std::string_view head) const { return HmacSha256(key_, head).substr(0, kTagBytes); }

std::string NonceIssuer::Issue() const {
  const uint64_t time = static_cast<uint64_t>(now_());
  std::string head(8, '\0');
  for (int i = 0; i < 8; ++i) head[i] = static_cast<char>(time >> (56 - 8 * i));
  head += RandomBytes(8);
  return Base64UrlEncode(head + Tag(head));
}

NonceIssuer::Checked NonceIssuer::Check(std::string_view nonce) const {
  const std::optional<std::string> bytes = Base64UrlDecode(nonce);
  if (!bytes || bytes->size() != kHeadBytes + kTagBytes) return {};
  const std::string_view view(*bytes);
  if (!SecureEqual(Tag(view.substr(0, kHeadBytes)), view.substr(kHeadBytes))) return {};
  uint64_t time = 0;
  for (int i = 0; i < 8; ++i) time = time << 8 | static_cast<unsigned char>(view[i]);
  Checked out;
  out.issued = static_cast<int64_t>(time);
  out.authentic = true;
  const int64_t age = now_() - out.issued;
  out.expired = age > lifetime_ || age < -kFutureSlack;
  return out;
}

bool NonceIssuer::Use(const std::string& nonce, int64_t issued, uint64_t nc) {
  std::lock_guard lock(mx_);
  if (auto found = seen_.find(nonce); found != seen_.end()) {
    if (nc <= found->second.nc) return false;
    found->second = {issued, nc};
    return true;
  }
  if (seen_.size() >= kMaxSeen) {
    const int64_t now = now_();
    std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.issued > lifetime_; });
    if (seen_.size() >= kMaxSeen) return false;
  }
  seen_.emplace(nonce, Seen{issued, nc});
  return true;
}

}  // namespace brelvox::web::auth
