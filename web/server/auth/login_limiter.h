// Slows down repeated failed logins per client key: five failures are free,
// then the client waits 1, 2, 4, 8 and at most 16 s; a key idle for 15
// minutes is forgotten. At most 4096 keys are tracked.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brelvox::web::auth {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The client part of a limiter key: the IPv4 address (IPv4-mapped
// included), an IPv6 address cut to its /64, or the text when it is no address.
std::string LoginClientKey(std::string_view host);
// The key of one client and the user name it tried.
inline std::string LoginKey(std::string_view client, std::string_view user) {
  std::string key(client);
  key += '\0';
  key += user;
  return key;
}

class LoginLimiter {
 public:
  static constexpr size_t kMaxKeys = 4096;
  static constexpr std::chrono::minutes kIdle{15};
  static constexpr std::chrono::seconds kMaxDelay{16};

  explicit LoginLimiter(MonotonicClock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

  std::chrono::steady_clock::duration Wait(const std::string& key);
  void Failed(const std::string& key);
  void Succeeded(const std::string& key);

 private:
  struct Failures {
    unsigned count = 0;
    std::chrono::steady_clock::time_point last;
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::min();
  };
  using Map = std::unordered_map<std::string, Failures>;

  Map::iterator Find(const std::string& key, std::chrono::steady_clock::time_point now);
  void MakeRoom(std::chrono::steady_clock::time_point now);

  MonotonicClock now_;
  std::mutex mx_;
  Map clients_;
};

}  // namespace brelvox::web::auth
