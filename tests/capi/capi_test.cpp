/*
 * Drives the C interface for logging, option maps and tracing, and checks each call by its return
 * value, by the log records it leaves or by the C++ object behind the handle. Invalid arguments
 * come back as error records rather than as exceptions, so the captured log is what shows a
 * refusal. The log level and the environment are shared by the whole process, so tests that change
 * them directly put them back or clear them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "brelvoxa.h"
#include "instance/host_parameters.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

TEST(LoggingBridge, PlogAny) {
  test::LogCapture capture(kDebug);
  // Severity and text both matter: kDebug is dropped although the capture is set to kDebug, while
  // 0 and -3 pass. Text ends at the first zero byte, so five bytes "ab\0cd" give "ab", and the
  // invalid byte 0xff becomes the three-byte UTF-8 replacement character.
  const struct {
    int32_t severity;
    std::string bytes;
    bool written;
    std::string message;
  } cases[] = {
      {kDebug, "debug", false, ""},
      {kVerb5, "verb5", true, "verb5"},
      {0, "zero", true, "zero"},
      {-3, "negative", true, "negative"},
      {kWarn, std::string("ab\0cd", 5), true, "ab"},
      {kWarn, "a\xff" "b", true, "a\xEF\xBF\xBD" "b"},
      {kWarn, "", true, ""},
  };
  for (const auto& c : cases) {
    capture.Clear();
    plog_any(c.severity, c.bytes.data(), c.bytes.size());
    auto records = capture.Records();
    // An assertion, since records[0] is read next and must exist.
    ASSERT_EQ(records.size(), c.written ? 1u : 0u) << c.bytes;
    if (c.written) {
      EXPECT_EQ(records[0].message, c.message);
      EXPECT_EQ(records[0].severity, c.severity);
    }
  }
  capture.Clear();
  plog_any(kWarn, nullptr, 0);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{""});
  EXPECT_EQ(plog_getseverity(), kDebug);
  log::GetLogger(log::kDefaultLogger)->SetLevel(kWarn);
  plog_any(kInfo, "above the level", 15);
  // The one record is still the empty message from the null call; the kInfo text added none.
  EXPECT_EQ(capture.Records().size(), 1u);
}

TEST(OptionMaps, ChecksAndReleases) {
  test::LogCapture capture;
  brelvoxa_SetParameter(nullptr, "K", "v");
  EXPECT_EQ(brelvoxa_GetParameter(nullptr, "K"), nullptr);
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  ASSERT_NE(parameters, nullptr);
  brelvoxa_SetParameter(parameters, nullptr, "v");
  EXPECT_EQ(brelvoxa_GetParameter(parameters, nullptr), nullptr);
  brelvoxa_SetParameter(parameters, "K", "first");
  brelvoxa_SetParameter(parameters, "K", nullptr);  // refused by the barrier
  char* value = brelvoxa_GetParameter(parameters, "K");
  // The refused null value leaves the earlier entry in place.
  EXPECT_STREQ(value, "first");
  brelvoxa_FreeParameterValue(value);
  brelvoxa_FreeParameters(parameters);
  brelvoxa_FreeParameters(nullptr);
  brelvoxa_FreeParameterValue(nullptr);
  auto messages = capture.Messages();
  // Two calls with null parameters, two with a null name and one null value make five; releasing
  // null logs nothing.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], "brelvoxa_SetParameter without valid parameters or name");
  EXPECT_EQ(messages[1], "brelvoxa_GetParameter without valid parameters or name");
  EXPECT_EQ(messages[2], "brelvoxa_SetParameter without valid parameters or name");
  EXPECT_EQ(messages[3], "brelvoxa_GetParameter without valid parameters or name");
  EXPECT_EQ(messages[4].rfind("brelvoxa_SetParameter: unexpected exception: ", 0), 0u) << messages[4];
  for (const auto& record : capture.Records()) EXPECT_EQ(record.severity, kError);
}

TEST(OptionMaps, DefaultsFollowTheEnvironment) {
  const struct {
    const char* environment;  // null: unset
    const char* expected;
  } cases[] = {{nullptr, "privatekey.pem"}, {"", "privatekey.pem"}, {"/srv/tls/key.pem", "/srv/tls/key.pem"}};
  for (const auto& c : cases) {
    if (c.environment)
      setenv("SSL_PRIVATE_PATH", c.environment, 1);
    else
      unsetenv("SSL_PRIVATE_PATH");
    // Made anew for each case, after the variable is set, because the defaults are read at
    // creation.
    brelvoxa_parameters* parameters = brelvoxa_NewParameters();
    const CParameters& options = FromHandle(parameters)->options;
    EXPECT_EQ(options.Find("SSL_PRIVATE_PATH"), c.expected);
    // The environment replaces the default's value and adds no entry.
    EXPECT_EQ(options.Entries().size(), 6u);
    brelvoxa_FreeParameters(parameters);
  }
  unsetenv("SSL_PRIVATE_PATH");
}

TEST(Logging, SeverityAppliesToBothLoggers) {
  log::EnsureLogging();
  int32_t previous = log::DefaultLevel();
  brelvoxa_SetLogSeverity(2);
  EXPECT_EQ(log::GetLogger(log::kDefaultLogger)->Level(), 2);
  EXPECT_EQ(log::GetLogger(log::kRingLogger)->Level(), 2);
  EXPECT_EQ(log::DefaultLevel(), 2);
  brelvoxa_SetLogSeverity(previous);
}

TEST(Tracing, StoredInTheMap) {
  test::LogCapture capture;
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  brelvoxa_tracing_provider provider{};
  brelvoxa_activity_id activity{};
  activity.bytes[15] = 9;
  brelvoxa_SetInstanceTracing(parameters, &provider, activity);
  // The map holds the caller's pointer, not a copy, so the provider must outlive its use there.
  EXPECT_EQ(FromHandle(parameters)->tracingProvider, &provider);
  EXPECT_EQ(FromHandle(parameters)->tracingActivity.bytes[15], 9);
  brelvoxa_SetInstanceTracing(nullptr, &provider, activity);
  EXPECT_EQ(capture.Count(kError, "brelvoxa_SetInstanceTracing without valid parameters"), 1);
  brelvoxa_FreeParameters(parameters);
}

}  // namespace
}  // namespace brelvox
