/*
 * Checks the text of one log line: local date and time with milliseconds, the severity name in a
 * five-character column, and the message with control bytes escaped. The fixture sets the process
 * time zone to UTC before each of its tests, so expected times can be written directly. One test
 * then switches to a zone with summer time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/log_format.h"
#include "tests/support/dates.h"

namespace brelvox::log {
namespace {

class LogFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Changing TZ alone may not reach the C library's conversion functions; tzset makes them read
    // it.
    tzset();
  }
};

int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = test::CalendarTime(year, month, day, hour, minute, second);
  // timegm reads the fields as UTC whatever TZ says, so the inputs do not depend on the zone under
  // test.
  return timegm(&t);
}

TEST(SeverityNames, EveryValue) {
  const struct {
    int32_t severity;
    const char* name;
  } cases[] = {{-1, "NONE"}, {0, "NONE"},  {1, "FATAL"}, {2, "ERROR"}, {3, "WARN"},  {4, "INFO"}, {5, "VERB"},
               {6, "VERB2"}, {7, "VERB3"}, {8, "VERB4"}, {9, "VERB5"}, {10, "DEBUG"}, {11, "NONE"}};
  for (const auto& c : cases) EXPECT_STREQ(SeverityName(c.severity), c.name) << c.severity;
}

TEST_F(LogFormat, Lines) {
  // Microseconds are cut, not rounded: 999999 prints as .999 and 999 as .000. A severity without a
  // name prints as NONE. Some literals are split in two because a hex escape takes in every hex
  // digit that follows, so \x9B directly before 2 would be read as one longer escape.
  const struct {
    int64_t seconds;
    uint32_t microseconds;
    int32_t severity;
    const char* message;
    const char* line;
  } cases[] = {
      {Utc(2025, 3, 5, 9, 4, 7), 123456, kWarn, " Ran into IIR overflow, resetting",
       "2025-03-05 09:04:07.123 WARN   Ran into IIR overflow, resetting\n"},
      {Utc(2025, 3, 5, 9, 4, 7), 999999, kInfo, "x", "2025-03-05 09:04:07.999 INFO  x\n"},
      {Utc(2025, 3, 5, 9, 4, 7), 999, kInfo, "x", "2025-03-05 09:04:07.000 INFO  x\n"},
      {Utc(2025, 3, 5, 9, 4, 7), 1000, kInfo, "x", "2025-03-05 09:04:07.001 INFO  x\n"},
      {Utc(2024, 1, 2, 0, 0, 0), 0, kFatal, "f", "2024-01-02 00:00:00.000 FATAL f\n"},
      {Utc(2024, 12, 31, 23, 59, 59), 0, kVerb2, "v", "2024-12-31 23:59:59.000 VERB2 v\n"},
      {Utc(2024, 6, 1, 1, 2, 3), 0, 0, "n", "2024-06-01 01:02:03.000 NONE  n\n"},
      {Utc(2024, 6, 1, 1, 2, 3), 0, 11, "n", "2024-06-01 01:02:03.000 NONE  n\n"},
      {Utc(2024, 6, 1, 1, 2, 3), 0, kDebug, "", "2024-06-01 01:02:03.000 DEBUG \n"},
      // Control bytes as escapes, so that a message is one line; tabs and UTF-8 stay.
      {Utc(2024, 6, 1, 1, 2, 3), 0, kError, "two\nlines", "2024-06-01 01:02:03.000 ERROR two\\nlines\n"},
      {Utc(2024, 6, 1, 1, 2, 3), 0, kError, "a\x1b[2J\rb\tc\x7f\xC3\xA9",
       "2024-06-01 01:02:03.000 ERROR a\\x1b[2J\\rb\tc\\x7f\xC3\xA9\n"},
      // C1 controls (CSI, NEL) in UTF-8; U+00A0 and a lone 0xC2 stay.
      {Utc(2024, 6, 1, 1, 2, 3), 0, kError, "a\xC2\x9B" "2Jb\xC2\x85\xC2\xA0\xC2",
       "2024-06-01 01:02:03.000 ERROR a\\xc2\\x9b" "2Jb\\xc2\\x85\xC2\xA0\xC2\n"},
      {Utc(10000, 1, 1, 0, 0, 0), 0, kInfo, "y", "10000-01-01 00:00:00.000 INFO  y\n"},
  };
  for (const auto& c : cases) {
    LogRecord record;
    record.seconds = c.seconds;
    record.microseconds = c.microseconds;
    record.severity = c.severity;
    record.message = c.message;
    record.thread = 1234;  // never printed
    EXPECT_EQ(TxtFormatterMilli::format(record), c.line);
  }
}

TEST_F(LogFormat, LocalTimeZone) {
  // POSIX zone strings count westward, so CET-1 is one hour ahead of UTC. At two hours ahead in
  // July, 22:30 becomes 00:30 and the date moves to the next day.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  LogRecord record;
  record.seconds = Utc(2025, 7, 1, 22, 30, 0);  // summer: UTC+2
  record.severity = kInfo;
  record.message = "m";
  EXPECT_EQ(TxtFormatterMilli::format(record), "2025-07-02 00:30:00.000 INFO  m\n");
}

}  // namespace
}  // namespace brelvox::log
