// Signed, self-describing one-time nonces: issue time, 8 random bytes and a
// 16-byte HMAC-SHA256 tag, 43 characters of URL-safe base64. Each nonce is
// accepted only with a growing nonce count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brelvox::web::auth {

// Unix seconds; injectable for tests.
using UnixClock = std::function<int64_t()>;
int64_t SystemUnixSeconds();

class NonceIssuer {
 public:
  static constexpr size_t kMaxSeen = 65536;
  static constexpr int64_t kFutureSlack = 60;  // seconds a nonce may lie ahead

  struct Checked {
    int64_t issued = 0;
    bool authentic = false;
    bool expired = false;
  };

  // The key is HMAC-SHA256 over `label` under 32 fresh random bytes, so each
  // run and each use has its own.
  NonceIssuer(std::string_view label, std::chrono::seconds lifetime, UnixClock now = SystemUnixSeconds);

  std::string Issue() const;
  Checked Check(std::string_view nonce) const;
  // Records one use; false when the count does not grow, or the table is
  // full of unexpired entries.
  bool Use(const std::string& nonce, int64_t issued, uint64_t nc);

  void SetLifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime.count(); }

 private:
  struct Seen {
    int64_t issued;
    uint64_t nc;
  };

  std::string Tag(std::string_view head) const;

  std::string key_;
  std::atomic<int64_t> lifetime_;
  UnixClock now_;
  std::mutex mx_;
  std::unordered_map<std::string, Seen> seen_;
};

}  // namespace brelvox::web::auth
