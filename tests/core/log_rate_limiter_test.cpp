/*
 * Checks that a limited call site writes a fixed number of lines per window and then reports how
 * many it held back, and that names of secret settings are recognised. The limiter reads time
 * through a function pointer, so the tests move a global fake clock by hand and need no waiting.
 */
#include "core/log_rate_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/credentials.h"
#include "core/log.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using log::LogRateLimiter;
using test::LogCapture;

// The fake clock counts in nanoseconds; this is one millisecond.
constexpr int64_t kMs = 1000000;
int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

// One line per millisecond for three and a half seconds through a call site
// with the default limit.
TEST(LogRateLimiter, TenLinesASecondThenOneCountPerSecond) {
  LogCapture capture(kInfo);
  LogRateLimiter limiter(LogRateLimiter::kDefaultLines, LogRateLimiter::kDefaultWindowMilliseconds, FakeClock);
  int written = 0;
  for (int i = 0; i < 3500; ++i) {
    g_now = 7 * kMs + i * kMs;
    // Admission may itself write the notice about the previous window, so that notice appears
    // before the line logged here.
    if (log::AdmitLimitedLine(limiter, log::kDefaultLogger, kWarn, "LUA print ")) {
      ++written;
      BVX_LOG(kWarn) << "line " << i;
    }
  }
  // Windows open at 0, 1001, 2002 and 3003 ms: ten lines each; every window
  // after the first begins with the count of the one before.
  EXPECT_EQ(written, 40);
  // A window opened at 0 ms still covers the line at 1000 ms, so it sees 1001 lines, writes 10 and
  // suppresses 991.
  const std::vector<std::string> expected = {"LUA print: 991 similar lines suppressed",
                                             "LUA print: 991 similar lines suppressed",
                                             "LUA print: 991 similar lines suppressed"};
  std::vector<std::string> notices;
  std::vector<std::string> messages = capture.Messages();
  for (const std::string& m : messages)
    if (m.find("suppressed") != std::string::npos) notices.push_back(m);
  EXPECT_EQ(notices, expected);
  // These are 40 lines and 3 notices. The last window also suppresses 487 lines, but no later line
  // arrives to report them.
  ASSERT_EQ(messages.size(), 43u);
  EXPECT_EQ(messages[9], "line 9");
  EXPECT_EQ(messages[10], "LUA print: 991 similar lines suppressed");
  EXPECT_EQ(messages[11], "line 1001");
}

TEST(LogRateLimiter, HiddenSeverityLeavesTheLimiterUntouched) {
  LogCapture capture(kInfo);
  LogRateLimiter limiter(2, 1000, FakeClock);
  g_now = 0;
  // Lines below the visible level must not use up the limit of two, which the next two calls still
  // find whole.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(log::AdmitLimitedLine(limiter, log::kDefaultLogger, kVerb, "site"));
  EXPECT_TRUE(log::AdmitLimitedLine(limiter, log::kDefaultLogger, kInfo, "site"));
  EXPECT_TRUE(log::AdmitLimitedLine(limiter, log::kDefaultLogger, kInfo, "site"));
  EXPECT_FALSE(log::AdmitLimitedLine(limiter, log::kDefaultLogger, kInfo, "site"));
  EXPECT_TRUE(capture.Messages().empty());
}

TEST(Credentials, KeysHoldingACredentialWordInAnyCase) {
  struct Case {
    const char* key;
    bool credential;
  };
  // The word may stand anywhere in the key and in any case. PASSAGE and TOKE only come close to
  // one.
  const Case cases[] = {{"ADMIN_SECRET", true}, {"Setup_Password", true}, {"my_PassWd", true}, {"MY_TOKEN", true},
                        {"api_token", true},    {"PASSAGE", false},       {"TOKE", false},     {"GAIN_NOTE", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsCredentialKey(c.key), c.credential) << c.key;
}

}  // namespace
}  // namespace brelvox
