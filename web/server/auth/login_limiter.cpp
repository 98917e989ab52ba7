#include "web/server/auth/login_limiter.h"

#include <algorithm>

#include "web/server/http_listener.h"

namespace brelvox::web::auth {

std::string LoginClientKey(std::string_view host) {
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(std::string(host), error);
  return error ? std::string(host) : ClientKey(address);
}

LoginLimiter::Map::iterator LoginLimiter::Find(const std::string& key, std::chrono::steady_clock::time_point now) {
  auto found = clients_.find(key);
  if (found != clients_.end() && now - found->second.last > kIdle) {
    clients_.erase(found);
    return clients_.end();
  }
  return found;
}

std::chrono::steady_clock::duration LoginLimiter::Wait(const std::string& key) {
  std::lock_guard lock(mx_);
  const auto now = now_();
  const auto found = Find(key, now);
  if (found == clients_.end() || now >= found->second.until) return {};
  return found->second.until - now;
}

void LoginLimiter::Failed(const std::string& key) {
  std::lock_guard lock(mx_);
  const auto now = now_();
  auto found = Find(key, now);
  if (found == clients_.end()) {
    MakeRoom(now);
    found = clients_.emplace(key, Failures{}).first;
  }
  Failures& entry = found->second;
  ++entry.count;
  entry.last = now;
  if (entry.count >= 6) {
    const unsigned shift = std::min(entry.count - 6, 30u);
    const std::chrono::steady_clock::duration delay =
        std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(int64_t{1} << shift), kMaxDelay);
    entry.until = now + delay;
  }
}

void LoginLimiter::Succeeded(const std::string& key) {
  std::lock_guard lock(mx_);
  clients_.erase(key);
}

void LoginLimiter::MakeRoom(std::chrono::steady_clock::time_point now) {
  if (clients_.size() < kMaxKeys) return;
  Map::iterator oldest = clients_.end();
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (now - it->second.last > kIdle) {
      it = clients_.erase(it);
      continue;
    }
    if (oldest == clients_.end() || it->second.last < oldest->second.last) oldest = it;
    ++it;
  }
  if (clients_.size() >= kMaxKeys && oldest != clients_.end()) clients_.erase(oldest);
}

}  // namespace brelvox::web::auth
