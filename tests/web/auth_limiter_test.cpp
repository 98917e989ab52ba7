/*
 * Pins down the login limiter: which clients share a key, how the wait grows with the failures,
 * and when a key is forgotten. The clock moves only when a test changes now, so the waits can be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include "web/server/auth/login_limiter.h"

namespace brelvox::web::auth {
namespace {

using std::chrono::seconds;

struct Limiter : ::testing::Test {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  LoginLimiter limiter{[this] { return now; }};

  void Fail(const std::string& key, int times) {
    for (int i = 0; i < times; ++i) limiter.Failed(key);
  }
};

TEST(LoginClientKeys, AddressesAndNames) {
  // IPv6 clients are counted by their /64, so a new address inside it brings no new count. An
  // IPv4-mapped address counts as the IPv4 one.
  const struct {
    const char* host;
    const char* key;
  } cases[] = {
      {"2001:db8::1", "2001:db8::/64"},
      {"2001:db8::2", "2001:db8::/64"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"192.0.2.1", "192.0.2.1"},
      {"@unix", "@unix"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginClientKey(c.host), c.key) << c.host;
  EXPECT_EQ(LoginKey("192.0.2.1", "u1"), std::string("192.0.2.1\0u1", 12));
}

TEST_F(Limiter, DelayAfterEachFailure) {
  const seconds expected[] = {seconds(0), seconds(0), seconds(0), seconds(0), seconds(0), seconds(1),
                              seconds(2), seconds(4), seconds(8), seconds(16), seconds(16), seconds(16)};
  for (size_t i = 0; i < std::size(expected); ++i) {
    limiter.Failed("k");
    EXPECT_EQ(limiter.Wait("k"), expected[i]) << "after failure " << i + 1;
  }
  // The last failure set 16 s, so 6 s are left.
  now += seconds(10);
  EXPECT_EQ(limiter.Wait("k"), seconds(6));
  EXPECT_EQ(limiter.Wait("other"), seconds(0));
}

TEST_F(Limiter, IdleKeyIsForgottenAndSuccessClears) {
  Fail("k", 6);
  now += std::chrono::minutes(15);
  limiter.Failed("k");  // 15 minutes exactly: still counted
  EXPECT_EQ(limiter.Wait("k"), seconds(2));
  now += std::chrono::minutes(15) + seconds(1);
  EXPECT_EQ(limiter.Wait("k"), seconds(0));
  // Had the seven earlier failures been kept, the fifth of these would be the twelfth and the wait
  // 16 s.
  Fail("k", 5);
  EXPECT_EQ(limiter.Wait("k"), seconds(0)) << "the count started again";
  limiter.Failed("k");
  EXPECT_EQ(limiter.Wait("k"), seconds(1));
  limiter.Succeeded("k");
  EXPECT_EQ(limiter.Wait("k"), seconds(0));
  limiter.Failed("k");
  EXPECT_EQ(limiter.Wait("k"), seconds(0));
}

TEST_F(Limiter, FullTableDropsTheLeastRecentlyFailed) {
  Fail("oldest", 5);
  now += std::chrono::milliseconds(1);
  Fail("second", 5);
  // Two keys plus kMaxKeys - 2 more fill the table exactly. The separate milliseconds make it
  // certain which key failed least recently.
  for (size_t i = 2; i < LoginLimiter::kMaxKeys; ++i) {
    now += std::chrono::milliseconds(1);
    limiter.Failed("k" + std::to_string(i));
  }
  limiter.Failed("new");
  limiter.Failed("second");
  EXPECT_EQ(limiter.Wait("second"), seconds(1)) << "kept its five failures";
  limiter.Failed("oldest");
  EXPECT_EQ(limiter.Wait("oldest"), seconds(0)) << "dropped, counts from one";
}

}  // namespace
}  // namespace brelvox::web::auth
