/*
 * Drives the log rate limiter and the RTP packet checks with hand-made events and packets, then
 * compares both the answers and the exact log lines. Most tests walk a table, build a fresh object
 * for a case and feed it the steps in order, since an answer depends on the packets before it.
 * Time comes from two global variables behind fake clock functions, so windows and delays are
 * exact and nothing sleeps. The globals keep their values from one test to the next, and a test
 * that depends on a particular time sets it first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capi/brelvoxa.h"
#include "hosts/airhost/rtp_checks.h"
#include "tests/support/log_capture.h"

namespace airhost {
namespace {

using brelvox::test::LogCapture;

// This clock counts nanoseconds and paces the rate limiter; the packet clock below counts seconds
// and is compared with receive times.
int64_t g_now = 0;
int64_t FakeMonotonic() { return g_now; }
double g_packetNow = 0;
double FakePacketClock() { return g_packetNow; }

constexpr int64_t kMs = 1000000;

// Lines wait in a ring until they are flushed, so the flush must come before reading. Clearing
// afterwards makes the next call return just the lines logged since this one, which lets a test
// tie lines to a single packet.
std::vector<std::string> RingMessages(LogCapture& capture) {
  LogCapture::FlushRing();
  std::vector<std::string> messages = capture.Messages();
  capture.Clear();
  return messages;
}

TEST(AirhostLogRateLimiter, WindowsOfFiveLines) {
  // The expected decision for one report: message lets the line through, suspended marks the first
  // report held back in a window, and skipped is the number held back in the previous window,
  // delivered with the first line of the next.
  struct Event {
    int64_t at;  // nanoseconds after the first event
    bool message;
    bool suspended;
    uint32_t skipped;
  };
  struct Case {
    const char* name;
    int64_t start;
    std::vector<Event> events;
  };
  // Twelve reports from 0 to 1650 ms: numbers 0 to 4 pass, number 5 announces the suspension and 6
  // to 11 are silent. That holds back 12 - 5 = 7, the announcing one included.
  std::vector<Event> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({i * 150 * kMs, i < 5, i == 5, 0});
  auto with = [](std::vector<Event> events, std::vector<Event> more) {
    events.insert(events.end(), more.begin(), more.end());
    return events;
  };
  // A window lasts until more than 10,000 whole milliseconds have passed since its first event. In
  // "window edge" the report at 10,000.9 ms is therefore held back too, which makes 8 skipped. In
  // "no grid" the second window opens at 15,000 ms and its five lines are used up at once; the
  // report at 25,000 ms is its sixth and suspends it, and the one at 25,001 ms opens a third
  // window with 1 skipped.
  const Case cases[] = {
      // The run: twelve breaks in two seconds, then one after ten.
      {"twelve then one", 0, with(twelve, {{10001 * kMs, true, false, 7}, {10002 * kMs, true, false, 0}})},
      // 10,000.9 ms is still in the first window, 10,001 ms is not.
      {"window edge", 5 * kMs,
       with(twelve, {{10000 * kMs + 900000, false, false, 0}, {10001 * kMs, true, false, 8}})},
      // A quiet window leaves nothing to report.
      {"quiet", 123, {{0, true, false, 0}, {20000 * kMs, true, false, 0}, {20001 * kMs, true, false, 0}}},
      // The next window starts at its first event, not on a grid.
      {"no grid", 0,
       with(twelve, {{15000 * kMs, true, false, 7}, {15000 * kMs + 1, true, false, 0},
                     {15000 * kMs + 2, true, false, 0}, {15000 * kMs + 3, true, false, 0},
                     {15000 * kMs + 4, true, false, 0}, {25000 * kMs, false, true, 0},
                     {25001 * kMs, true, false, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRateLimiter limiter(kCheckLinesPerWindow, kCheckWindowMilliseconds, FakeMonotonic);
    for (size_t i = 0; i < c.events.size(); ++i) {
      SCOPED_TRACE(i);
      // The limiter reads the clock inside Report, so the time must be set first. The start offset
      // shows that windows are measured from the first event and not from zero.
      g_now = c.start + c.events[i].at;
      const LogRateLimiter::Decision d = limiter.Report();
      EXPECT_EQ(d.message, c.events[i].message);
      EXPECT_EQ(d.suspended, c.events[i].suspended);
      EXPECT_EQ(d.skipped, c.events[i].skipped);
    }
  }
}

TEST(AirhostRtpChecks, PayloadTypes) {
  struct Case {
    uint8_t configured, output;
    std::vector<uint8_t> packets;
    std::vector<bool> accepted;
    std::vector<std::string> lines;
  };
  // The order of the cases matters, because a rejection is logged once per process until a
  // fallback is adopted. Cases two and three adopt 96 in place of 97, which lets case two log its
  // rejection of 95 and case four log again after case one. The fallback works one way: a receiver
  // set to 97 takes 96, but one set to 96 refuses 97. Its wording depends on whether the output
  // type is 97 or already 96.
  const Case cases[] = {
      {96, 96, {97, 97, 0, 96, 97}, {false, false, false, true, false}, {"Payload 97 not supported (96 requested)"}},
      {97, 97, {96, 97, 96, 95}, {true, true, true, false},
       {"Payload 96 accepted, but we sent to 97", "Payload 95 not supported (97 requested)"}},
      {97, 96, {96, 96}, {true, true}, {"Payload 96 accepted has fallback"}},
      {96, 96, {0}, {false}, {"Payload 0 not supported (96 requested)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.configured));
    LogCapture capture(brelvox::kDebug);
    RtpPacketChecks checks(c.configured, c.output, 0.05);
    std::vector<bool> accepted;
    for (uint8_t type : c.packets) accepted.push_back(checks.CheckPayloadType(type));
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(RingMessages(capture), c.lines);
  }
}

TEST(AirhostRtpChecks, RejectionIsReportedOncePerProcess) {
  LogCapture capture(brelvox::kDebug);
  // Adopting a fallback rearms the report, whatever ran before in this process.
  RtpPacketChecks rearm(97, 96, 0.05);
  EXPECT_TRUE(rearm.CheckPayloadType(96));
  // Discards the fallback line, so that the comparison below sees the rejections alone.
  RingMessages(capture);
  RtpPacketChecks first(96, 96, 0.05);
  EXPECT_FALSE(first.CheckPayloadType(97));
  // A new object and a new type still log nothing: the once-only state is shared by all instances.
  RtpPacketChecks second(96, 96, 0.05);
  EXPECT_FALSE(second.CheckPayloadType(98));
  EXPECT_EQ(RingMessages(capture), std::vector<std::string>{"Payload 97 not supported (96 requested)"});
  RtpPacketChecks third(97, 97, 0.05);
  EXPECT_TRUE(third.CheckPayloadType(96));
  EXPECT_FALSE(third.CheckPayloadType(99));
  EXPECT_EQ(RingMessages(capture), (std::vector<std::string>{"Payload 96 accepted, but we sent to 97",
                                                             "Payload 99 not supported (97 requested)"}));
}

// One packet with the answer and the log lines it must produce, given the packets before it in the
// case.
struct StreamStep {
  uint32_t ssrc;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t bytes;
  double delay;           // seconds between receive time and the check
  int64_t frames;         // the answer, -1 dropped
  std::vector<std::string> lines;
};

// A sequence break makes the received number the new reference: after 12 the check expects 13, so
// a packet swapped into the wrong place causes three break lines in a row. Broken packets,
// duplicates included, still yield their frames. The clock is judged at the first pair of
// consecutive packets, which is why the swap case learns it only at 14. A new SSRC starts over, so
// its jump to sequence 900 is no break and its clock is judged again.
TEST(AirhostRtpChecks, StreamContinuity) {
  struct Case {
    const char* name;
    uint32_t frameBytes;
    std::vector<StreamStep> steps;
  };
  // 192 bytes at 4 per frame are 48 frames. In the first case, timestamp 400 follows 292 where 340
  // was due, and the message prints both in hexadecimal, 190 and 124. Once a source is known to
  // use another clock, odd steps such as 96 to 500 go unreported. 290 bytes are 48 frames of 6
  // plus 2 left over: the packet is dropped, yet sequence 3 is still the expected next. A late
  // packet is reported only when it continues the stream, so neither the first one nor the one
  // after a gap gives a load line.
  const Case cases[] = {
      {"frame clock, one loss, wrap",
       4,
       {{7, 65533, 100, 192, 0, 48, {}},
        {7, 65534, 148, 192, 0, 48, {"RTP timestamp: is using frames rate as clock"}},
        {7, 0, 244, 192, 0, 48, {"RTP sequence: number break: 0 but expected 65535"}},
        {7, 1, 292, 192, 0, 48, {}},
        {7, 2, 400, 192, 0, 48, {"RTP timestamp: does not match the expected one: 190 after 124 for 48 frames"}}}},
      {"swap, then a duplicate",
       4,
       {{7, 10, 0, 192, 0, 48, {}},
        {7, 12, 96, 192, 0, 48, {"RTP sequence: number break: 12 but expected 11"}},
        {7, 11, 48, 192, 0, 48, {"RTP sequence: number break: 11 but expected 13"}},
        {7, 13, 144, 192, 0, 48, {"RTP sequence: number break: 13 but expected 12"}},
        {7, 14, 192, 192, 0, 48, {"RTP timestamp: is using frames rate as clock"}},
        {7, 14, 192, 192, 0, 48, {"RTP sequence: number break: 14 but expected 15"}},
        {7, 15, 240, 192, 0, 48, {}}}},
      {"other clock, then a new source",
       4,
       {{1, 5, 0, 192, 0, 48, {}},
        {1, 6, 96, 192, 0, 48, {"RTP timestamp: is *NOT* using frames rate as clock"}},
        {1, 7, 500, 192, 0, 48, {}},
        {0x1a2b, 900, 7, 192, 0, 48, {"RTP SSRC changed: 1a2b (was 1)"}},
        {0x1a2b, 901, 55, 192, 0, 48, {"RTP timestamp: is using frames rate as clock"}}}},
      {"partial frames drop but keep the count",
       6,
       {{3, 1, 0, 288, 0, 48, {}},
        {3, 2, 48, 290, 0, -1, {"RTP timestamp: is using frames rate as clock",
                                "Got a packet with 290 bytes, not multiple of 6 !"}},
        {3, 3, 96, 288, 0, 48, {}}}},
      {"late packets",
       4,
       {{9, 1, 0, 192, 0.5, 48, {}},
        {9, 2, 48, 192, 0.0205, 48, {"RTP timestamp: is using frames rate as clock",
                                     "RTP load: handle RTP packet after 20.5 ms (CPU overload)"}},
        {9, 3, 96, 192, 0.019, 48, {}},
        {9, 9, 96, 192, 0.9, 48, {"RTP sequence: number break: 9 but expected 4"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture(brelvox::kDebug);
    g_packetNow = 1000.0;
    // The alert threshold is 20 ms, between the 20.5 ms and 19 ms delays of the last case.
    RtpPacketChecks checks(96, 96, 0.02, FakeMonotonic, FakePacketClock);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const StreamStep& s = c.steps[i];
      SCOPED_TRACE(i);
      // The packet clock stands still at 1000 s, so a receive time of 1000 - delay makes the
      // packet exactly that old.
      const auto frames = checks.CheckStream({96, s.sequence, s.timestamp, s.ssrc, s.bytes}, 1000.0 - s.delay,
                                             c.frameBytes);
      EXPECT_EQ(frames ? int64_t(*frames) : -1, s.frames);
      EXPECT_EQ(RingMessages(capture), s.lines);
    }
  }
}

// L24 stereo payloads to an S16 stream: the partial-frame line is limited like
// the continuity lines, and one hint names the formats that fit.
TEST(AirhostRtpChecks, PartialFramesAreRateLimitedWithOneHint) {
  LogCapture capture(brelvox::kDebug);
  g_now = 5 * kMs;
  RtpPacketChecks checks(96, 96, 0.05, FakeMonotonic, FakePacketClock);
  checks.DescribeFormat(2, BRELVOXA_FORMAT_S16_BE);
  // 1458 bytes leave 2 over at 4 bytes per frame, but make 243 whole frames at the 6 bytes of
  // 24-bit stereo, which is what the hint is built on.
  const std::string line = "Got a packet with 1458 bytes, not multiple of 4 !";
  const std::string hint =
      "Hint: 1458 bytes make whole frames of 2 channels in S24_BE, S24_LE, not in S16_BE: give the sender's sample "
      "format, e.g. -F S24_BE";
  // The hint follows the first line and does not count towards the five allowed. The sixth packet
  // brings the suspension notice and the remaining six are silent.
  const std::vector<std::string> expected = {line, hint, line, line, line, line,
                                             "(RTP payload: too much logs, suspending...)"};
  std::vector<std::string> logged;
  // Sequence numbers rise by one and timestamps by 243, so no continuity break adds lines of its
  // own. The clock line, which is not under test here, is filtered out below.
  for (uint16_t i = 0; i < 12; ++i) {
    EXPECT_FALSE(checks.CheckStream({96, i, i * 243u, 3, 1458}, g_packetNow, 4));
    for (const std::string& m : RingMessages(capture))
      if (m.rfind("RTP timestamp", 0) != 0) logged.push_back(m);
  }
  EXPECT_EQ(logged, expected);
  // Just past the window opened by the first packet; the next line is preceded by the count of 12
  // - 5 = 7 withheld.
  g_now += 10001 * kMs;
  EXPECT_FALSE(checks.CheckStream({96, 12, 12 * 243u, 3, 1458}, g_packetNow, 4));
  EXPECT_EQ(RingMessages(capture), (std::vector<std::string>{"(RTP payload: skipped 7 logs)", line}));
  // A payload that no format fills gives no hint, and the hint is not repeated.
  RtpPacketChecks other(96, 96, 0.05, FakeMonotonic, FakePacketClock);
  other.DescribeFormat(2, BRELVOXA_FORMAT_S24_BE);
  EXPECT_FALSE(other.CheckStream({96, 1, 0, 4, 290}, g_packetNow, 6));
  EXPECT_EQ(RingMessages(capture), (std::vector<std::string>{"Got a packet with 290 bytes, not multiple of 6 !"}));
}

// L24 stereo packets of 48 frames to an S16 stream fill whole 4-byte frames:
// the timestamp's step gives the sender's frames, and the hint comes once.
TEST(AirhostRtpChecks, TimestampStepHintsAWholeFrameFormatMismatch) {
  LogCapture capture(brelvox::kDebug);
  RtpPacketChecks checks(96, 96, 0.05, FakeMonotonic, FakePacketClock);
  checks.DescribeFormat(2, BRELVOXA_FORMAT_S16_BE);
  // 288 bytes pass as 72 frames of 4 bytes, so the size alone reveals nothing, and a first packet
  // has no timestamp step to compare with.
  EXPECT_EQ(checks.CheckStream({96, 1, 0, 5, 288}, g_packetNow, 4), 72u);
  EXPECT_EQ(RingMessages(capture), std::vector<std::string>{});
  // The step of 48 gives 288 / 48 = 6 bytes per frame, or 3 per sample on 2 channels, which points
  // to a 24-bit format. The packet is still accepted as 72 frames, because the hint does not
  // change the answer.
  EXPECT_EQ(checks.CheckStream({96, 2, 48, 5, 288}, g_packetNow, 4), 72u);
  EXPECT_EQ(RingMessages(capture),
            (std::vector<std::string>{"RTP timestamp: is *NOT* using frames rate as clock",
                                      "Hint: 288 bytes make 48 frames (the RTP timestamp's step) of 2 channels in "
                                      "S24_BE, S24_LE, not in S16_BE: give the sender's sample format, e.g. -F S24_BE"}));
  for (uint16_t i = 3; i < 6; ++i) EXPECT_TRUE(checks.CheckStream({96, i, i * 48u - 48u, 5, 288}, g_packetNow, 4));
  EXPECT_EQ(RingMessages(capture), std::vector<std::string>{});
  // A new source on another clock whose step fits no format: no hint.
  RtpPacketChecks other(96, 96, 0.05, FakeMonotonic, FakePacketClock);
  other.DescribeFormat(2, BRELVOXA_FORMAT_S16_BE);
  other.CheckStream({96, 1, 0, 6, 192}, g_packetNow, 4);
  // 192 bytes are not divisible by a step of 90, so no sample size can be derived.
  other.CheckStream({96, 2, 90, 6, 192}, g_packetNow, 4);
  EXPECT_EQ(RingMessages(capture), (std::vector<std::string>{"RTP timestamp: is *NOT* using frames rate as clock"}));
}

TEST(AirhostRtpChecks, ContinuesStreamReadsWithoutChanging) {
  RtpPacketChecks checks(96, 96, 0.05);
  // This object uses the default clocks, so the receive time must be the real current time.
  ASSERT_TRUE(checks.CheckStream({96, 100, 0, 5, 192}, RealtimeSeconds(), 4));
  EXPECT_TRUE(checks.ContinuesStream(5, 101));
  // The same question gets the same answer, which shows that asking does not move the expected
  // sequence number on.
  EXPECT_TRUE(checks.ContinuesStream(5, 101));
  EXPECT_FALSE(checks.ContinuesStream(6, 101));
  EXPECT_FALSE(checks.ContinuesStream(5, 102));
}

TEST(AirhostRtpChecks, AlertThreshold) {
  struct Case {
    const char* value;  // null: unset
    double delay;
    int32_t severity;
    std::string line;
  };
  // Values from 1 to 1000 ms are taken as given; 0, -5 and 5000 fall back to 50 ms. A fallback
  // from such a value is still logged as information, while an unset variable gives a more verbose
  // line that names the variable.
  const Case cases[] = {
      {"20", 0.02, brelvox::kInfo, "Will alert if handling packet takes more than 20 ms"},
      {"0", 0.05, brelvox::kInfo, "Will alert if handling packet takes more than 50 ms"},
      {"-5", 0.05, brelvox::kInfo, "Will alert if handling packet takes more than 50 ms"},
      {"5000", 0.05, brelvox::kInfo, "Will alert if handling packet takes more than 50 ms"},
      {"1000", 1.0, brelvox::kInfo, "Will alert if handling packet takes more than 1000 ms"},
      {"1", 0.001, brelvox::kInfo, "Will alert if handling packet takes more than 1 ms"},
      {"", 0.05, brelvox::kVerb5,
       "Will alert if handling packet takes more than 50 ms (define ALERT_HANDLE_PACKET_DELAY_MS to change this)"},
      {nullptr, 0.05, brelvox::kVerb5,
       "Will alert if handling packet takes more than 50 ms (define ALERT_HANDLE_PACKET_DELAY_MS to change this)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value)
      setenv("ALERT_HANDLE_PACKET_DELAY_MS", c.value, 1);
    else
      unsetenv("ALERT_HANDLE_PACKET_DELAY_MS");
    LogCapture capture(brelvox::kDebug);
    EXPECT_DOUBLE_EQ(ReadAlertDelay(), c.delay);
    EXPECT_EQ(capture.Count(c.severity, c.line), 1);
    // Together with the count above, this proves that the expected line was the only one logged.
    EXPECT_EQ(capture.Messages().size(), 1u);
  }
  // The environment belongs to the whole process, so a value left here would reach later tests.
  unsetenv("ALERT_HANDLE_PACKET_DELAY_MS");
}

}  // namespace
}  // namespace airhost
