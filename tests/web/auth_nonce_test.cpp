/*
 * Tests the two halves of the nonce issuer: Check judges whether a text was issued here and how
 * old it is, while Use makes the count of one nonce grow. Both are driven by a clock the tests set
 * by hand. Use takes the issue time from its caller, so the table can be filled with made-up
 * nonces of a chosen age.
 */
#include <gtest/gtest.h>

#include "web/server/auth/nonce_issuer.h"

namespace brelvox::web::auth {
namespace {

constexpr int64_t kStart = 1'800'000'000;

struct Nonces : ::testing::Test {
  int64_t now = kStart;
  NonceIssuer issuer{"digestnonce", std::chrono::seconds(300), [this] { return now; }};
};

TEST_F(Nonces, OnlyTheIssuedTextIsAuthentic) {
  const std::string nonce = issuer.Issue();
  ASSERT_EQ(nonce.size(), 43u);
  const NonceIssuer::Checked good = issuer.Check(nonce);
  EXPECT_TRUE(good.authentic);
  EXPECT_FALSE(good.expired);
  EXPECT_EQ(good.issued, kStart);
  std::string changed = nonce;
  changed[20] = changed[20] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {nonce.substr(0, 42), nonce + "A", changed, std::string("!") + nonce.substr(1)})
    EXPECT_FALSE(issuer.Check(bad).authentic) << bad;
  NonceIssuer other{"loginnonce", std::chrono::seconds(300), [this] { return now; }};
  EXPECT_FALSE(other.Check(nonce).authentic);
}

TEST_F(Nonces, LifetimeAndFutureSlack) {
  const struct {
    int64_t issued_offset;  // relative to the check time
    bool expired;
  } cases[] = {{61, true}, {59, false}, {-300, false}, {-301, true}, {0, false}};
  for (const auto& c : cases) {
    // The nonce is issued at the shifted time and checked at kStart, so 61 means 61 s in the
    // future. 59 s ahead is tolerated, and exactly 300 s old is still in time.
    now = kStart + c.issued_offset;
    const std::string nonce = issuer.Issue();
    now = kStart;
    const NonceIssuer::Checked checked = issuer.Check(nonce);
    EXPECT_TRUE(checked.authentic);
    EXPECT_EQ(checked.expired, c.expired) << c.issued_offset;
  }
}

TEST_F(Nonces, CountMustGrow) {
  const std::string nonce = issuer.Issue();
  EXPECT_TRUE(issuer.Use(nonce, kStart, 1));
  EXPECT_TRUE(issuer.Use(nonce, kStart, 2));
  EXPECT_FALSE(issuer.Use(nonce, kStart, 2));
  EXPECT_FALSE(issuer.Use(nonce, kStart, 1));
  EXPECT_TRUE(issuer.Use(issuer.Issue(), kStart, 1));
}

TEST_F(Nonces, FullTableSweepsExpiredOrRefuses) {
  for (size_t i = 0; i < NonceIssuer::kMaxSeen; ++i)
    ASSERT_TRUE(issuer.Use("n" + std::to_string(i), i < 10 ? kStart - 301 : kStart, 1));
  // Ten expired entries make room.
  EXPECT_TRUE(issuer.Use("fresh", kStart, 1));
  EXPECT_TRUE(issuer.Use("n0", kStart, 1)) << "a swept entry starts over";
  // The sweep freed ten places and fresh and n0 took two, so these eight fill the table again, now
  // without an expired entry.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(issuer.Use("more" + std::to_string(i), kStart, 1));
  EXPECT_FALSE(issuer.Use("one too many", kStart, 1));
  now = kStart + 301;
  EXPECT_TRUE(issuer.Use("one too many", kStart + 301, 1));
}

}  // namespace
}  // namespace brelvox::web::auth
