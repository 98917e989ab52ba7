// Requests of many connections use one nonce table and one limiter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "web/server/auth/login_limiter.h"
#include "web/server/auth/nonce_issuer.h"

namespace brelvox::web::auth {
namespace {

constexpr int kThreads = 8;
constexpr uint64_t kCounts = 2000;

// All threads offer the counts 1 to 2000 for the same nonce. A thread that runs ahead may cause
// lower counts to be refused, so the test asks for at most one acceptance per count, not exactly
// one.
TEST(AuthConcurrency, EachNonceCountIsAcceptedOnce) {
  NonceIssuer issuer("digestnonce", std::chrono::seconds(300));
  const std::string nonce = issuer.Issue();
  const NonceIssuer::Checked checked = issuer.Check(nonce);
  ASSERT_TRUE(checked.authentic);
  // One slot more than there are counts, so a count is its own index and slot 0 stays unused.
  std::vector<std::atomic<int>> accepted(kCounts + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (uint64_t nc = 1; nc <= kCounts; ++nc)
        if (issuer.Use(nonce, checked.issued, nc)) accepted[nc].fetch_add(1);
    });
  // Joined before the first ASSERT: returning early with running threads would end the program.
  for (std::thread& thread : threads) thread.join();
  int total = 0;
  for (uint64_t nc = 1; nc <= kCounts; ++nc) {
    ASSERT_LE(accepted[nc].load(), 1) << nc;
    total += accepted[nc].load();
  }
  EXPECT_GE(total, 1);
  EXPECT_FALSE(issuer.Use(nonce, checked.issued, kCounts)) << "the highest count was recorded";
}

TEST(AuthConcurrency, LimiterCountsEveryFailure) {
  LoginLimiter limiter;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        limiter.Failed("shared");
        limiter.Failed("own" + std::to_string(t));
        (void)limiter.Wait("shared");
        // Resets the own key at i = 0, 50, 100 and 150, after that round's failure, which leaves
        // 151 to 199, or 49 failures. "shared" is never reset.
        if (i % 50 == 0) limiter.Succeeded("own" + std::to_string(t));
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(limiter.Wait("shared"), std::chrono::seconds(15));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_GT(limiter.Wait("own" + std::to_string(t)), std::chrono::seconds(15)) << "49 failures since the last success";
}

}  // namespace
}  // namespace brelvox::web::auth
