/*
 * Checks the web log from three sides: when a line is formatted, what each format verb produces,
 * and how custom loggers are reached through handles. The first test logs through the default
 * logger into a capture and counts how often an argument is turned into text. The second calls the
 * formatter directly, without any logger. The third follows handles from registration to closing
 * and looks at which lines arrive.
 */
#include "web/server/web_log.h"

#include <gtest/gtest.h>

#include <system_error>

#include "core/log.h"
#include "tests/support/log_capture.h"

namespace brelvox::web {
namespace {

// Counts how often a line asked for its text.
struct CountingArg {
  // String() is const, so the counter has to be mutable.
  mutable int formatted = 0;
  std::string String() const {
    ++formatted;
    return "counted";
  }
};

// Two different texts show which method a verb picks: %v uses String(), %#v uses Literal().
struct LiteralArg {
  std::string String() const { return "plain"; }
  std::string Literal() const { return "Literal{A:true}"; }
};

TEST(WebLog, FormatsOnlyWhatTheLoggerRecords) {
  test::LogCapture capture(kWarn);
  CountingArg counting;
  // Neither the general call nor the shorthand may touch the argument while the level is kWarn.
  WebLog(kVerb5, "%s", counting);
  WebVerbose5("%v", counting);
  EXPECT_EQ(counting.formatted, 0);
  EXPECT_TRUE(capture.Records().empty());

  WebLog(kWarn, "%s", counting);
  EXPECT_EQ(counting.formatted, 1);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"counted"});

  // A change of the level applies to the next line.
  log::GetLogger(log::kDefaultLogger)->SetLevel(kVerb5);
  // Drops the "counted" line, so that the size check below sees the new one alone.
  capture.Clear();
  WebVerbose5("x=%d", 5);
  ASSERT_EQ(capture.Records().size(), 1u);
  EXPECT_EQ(capture.Records()[0].severity, kVerb5);

  // DEBUG lines are dropped even when the level admits them.
  log::GetLogger(log::kDefaultLogger)->SetLevel(kDebug);
  capture.Clear();
  WebLog(kDebug, "debug %d", 1);
  EXPECT_TRUE(capture.Records().empty());
}

TEST(WebLog, Verbs) {
  const std::vector<std::string> list{"a", "b"};
  LiteralArg literal;
  // format is only a label for the failure message. The text under test is computed while the
  // table is built and may use another format string.
  struct Case {
    std::string format;
    std::string expected;
    std::string got;
  };
  auto text = [](std::string_view format, const auto&... args) {
    // An array of zero elements is not valid C++, so a call without arguments passes an empty list
    // instead.
    if constexpr (sizeof...(args) == 0) {
      return FormatLogText(format, {});
    } else {
      const LogArg list[] = {LogArg(args)...};
      return FormatLogText(format, list);
    }
  };
  // Too few arguments leave a MISSING mark in place of the verb, and surplus ones are appended in
  // an EXTRA list. In the second row the control characters are escaped while the two UTF-8 bytes
  // above 0x7f pass through unchanged.
  const Case cases[] = {
      {"%q", "\"a\\\"b\\n\"", text("%q", std::string("a\"b\n"))},
      {"%q controls", "\"\\\\\\r\\t\\x01\\x7f\xc3\xa9\"", text("%q", std::string("\\\r\t\x01\x7f\xc3\xa9"))},
      {"%s %d", "head: port 8080", text("%sport %d", "head: ", 8080)},
      {"%s empty header", "port 1", text("%sport %d", "", 1)},
      {"%v list and bool", "[a b] true", text("%v %v", list, true)},
      {"%x", "ff 6869 -1f", text("%x %x %x", 255u, std::string("hi"), -31)},
      {"%p", "0x1000", text("%p", reinterpret_cast<const void*>(0x1000))},
      {"%w error", "boom: " + std::make_error_code(std::errc::timed_out).message(),
       text("boom: %w", std::make_error_code(std::errc::timed_out))},
      {"%#v", "Literal{A:true} plain \"q\"", text("%#v %v %#v", literal, literal, "q")},
      {"%%", "100% sure", text("%d%% sure", 100)},
      {"missing", "a %!d(MISSING)", text("a %d")},
      {"extra", "a%!(EXTRA 1, b)", text("a", 1, "b")},
      {"unknown verb", "%!z(5)", text("%z", 5)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.format;
}

struct RecordingLogger : CustomLogger {
  std::vector<std::pair<int32_t, std::string>> lines;
  void Log(int32_t severity, const std::string& text) override { lines.emplace_back(severity, text); }
};

TEST(WebLog, CustomLoggerHandles) {
  // The test keeps its own pointer so that it can read the lines after the handle is closed.
  auto logger = std::make_shared<RecordingLogger>();
  const uintptr_t handle = RegisterCustomLogger(logger);
  const uintptr_t other = RegisterCustomLogger(std::make_shared<RecordingLogger>());
  EXPECT_NE(handle, 0u);
  EXPECT_NE(handle, other);
  PLOG_CustomLog(handle, 3, "x");
  PLOG_CustomLog(other, 2, "not mine");
  // Both handles are nonzero, so barring wraparound the sum is larger than either and matches
  // neither.
  PLOG_CustomLog(handle + other + 100, 2, "unknown handle");
  PLOG_CustomLog_Close(handle);
  PLOG_CustomLog(handle, 3, "after close");
  PLOG_CustomLog_Close(handle);  // a second close does nothing
  // A single line shows that the calls with the other handle, the unknown one and the closed one
  // did not reach this logger.
  ASSERT_EQ(logger->lines.size(), 1u);
  EXPECT_EQ(logger->lines[0], std::make_pair(3, std::string("x")));
  PLOG_CustomLog_Close(other);
}

}  // namespace
}  // namespace brelvox::web
