#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/barrier.h"
#include "core/log.h"
#include "core/log_callback.h"
#include "core/log_console.h"
#include "tests/support/log_capture.h"

namespace brelvox::log {
namespace {

TEST(Logger, LevelDecidesWhatPasses) {
  const struct {
    int32_t level;
    std::vector<int32_t> passing;
  } cases[] = {{0, {}}, {3, {1, 2, 3}}, {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  for (const auto& c : cases) {
    test::LogCapture capture(c.level);
    for (int32_t severity = 1; severity <= 10; ++severity) BVX_LOG(severity) << "s" << severity;
    std::vector<int32_t> seen;
    for (const auto& record : capture.Records()) seen.push_back(record.severity);
    EXPECT_EQ(seen, c.passing) << "level " << c.level;
  }
}

TEST(Logger, StatementIsNotBuiltWhenSuppressed) {
  test::LogCapture capture(kWarn);
  int evaluated = 0;
  auto sideEffect = [&] { return ++evaluated; };
  BVX_LOG(kInfo) << sideEffect();
  BVX_LOG(kWarn) << sideEffect();
  EXPECT_EQ(evaluated, 1);
}

TEST(Logger, SetLoggerAppenderKeepsLevelOfExistingLogger) {
  EnsureLogging();
  Logger* logger = GetLogger(kDefaultLogger);
  IAppender* previous = logger->Appender();
  int32_t level = logger->Level();
  SetLoggerAppender(kDefaultLogger, level == 7 ? 6 : 7, nullptr);
  EXPECT_EQ(logger->Level(), level);
  EXPECT_EQ(logger->Appender(), nullptr);
  BVX_LOG(kFatal) << "reaches no output";  // no appender: must not crash
  SetLoggerAppender(kDefaultLogger, 0, previous);
}

TEST(ThreadLogTag, SetCompareAndCut) {
  std::thread([] {
    EXPECT_STREQ(ThreadLogTag(), "");
    EXPECT_EQ(SetThreadLogTag("inst1 "), 1);
    EXPECT_EQ(SetThreadLogTag("inst1 "), 0);
    std::string longText(200, 'x');
    EXPECT_EQ(SetThreadLogTag(longText.c_str()), 1);
    EXPECT_EQ(std::string(ThreadLogTag()), std::string(127, 'x'));
    // The comparison covers 128 bytes and the stored tag ends at 127.
    EXPECT_EQ(SetThreadLogTag(longText.c_str()), 1);
    std::string exact(127, 'y');
    EXPECT_EQ(SetThreadLogTag(exact.c_str()), 1);
    EXPECT_EQ(SetThreadLogTag(exact.c_str()), 0);
  }).join();
}

TEST(ThreadLogTag, ScopeRestoresOnEveryWayOut) {
  std::thread([] {
    SetThreadLogTag("outer");
    {
      ThreadLogTagScope scope("inner");
      EXPECT_STREQ(ThreadLogTag(), "inner");
      {
        ThreadLogTagScope nested("inner");  // unchanged: restores nothing
        EXPECT_STREQ(ThreadLogTag(), "inner");
      }
      EXPECT_STREQ(ThreadLogTag(), "inner");
    }
    EXPECT_STREQ(ThreadLogTag(), "outer");
    int result = Barrier("fn", Via::kDefault, -7, [] {
      ThreadLogTagScope scope("thrower");
      throw std::runtime_error("boom");
      return 0;
    });
    EXPECT_EQ(result, -7);
    EXPECT_STREQ(ThreadLogTag(), "outer");
  }).join();
}

TEST(Barrier, LogsTheFunctionNameAndTheException) {
  test::LogCapture capture;
  EXPECT_EQ(Barrier("brelvoxa_X", Via::kDefault, 5, []() -> int { throw std::runtime_error("bad"); }), 5);
  EXPECT_EQ(Barrier("brelvoxa_Y", Via::kDefault, 6, []() -> int { throw 42; }), 6);
  EXPECT_EQ(Barrier("brelvoxa_Z", Via::kDefault, 6, [] { return 1; }), 1);
  Barrier("brelvoxa_R", Via::kRing, [] { throw std::logic_error("late"); });
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{"brelvoxa_X: unexpected exception: bad", "brelvoxa_Y: unexpected unknown exception",
                                      "brelvoxa_R: unexpected exception: late"}));
  for (const auto& record : capture.Records()) EXPECT_EQ(record.severity, kError);
}

// Callbacks of the host log tests.
std::mutex g_callbackLock;
std::vector<std::pair<int32_t, std::string>> g_callbackLines;
std::atomic<int> g_inside{0};
std::atomic<bool> g_overlap{false};

void RecordingCallback(int32_t severity, const char* text) {
  if (g_inside.fetch_add(1) != 0) g_overlap = true;
  {
    std::lock_guard<std::mutex> guard(g_callbackLock);
    g_callbackLines.emplace_back(severity, text);
  }
  std::this_thread::yield();
  g_inside.fetch_sub(1);
}

class CallbackAppender : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLogging();
    g_callbackLines.clear();
    CLogCallbackAppender::Instance().SetCallback(&RecordingCallback, DefaultLevel());
    GetLogger(kDefaultLogger)->SetLevel(kDebug);
  }
  void TearDown() override {
    CLogCallbackAppender::Instance().SetCallback(nullptr, DefaultLevel());
    GetLogger(kDefaultLogger)->SetLevel(DefaultLevel());
  }
};

TEST_F(CallbackAppender, PrefixesTheWritersTag) {
  const struct {
    const char* tag;
    const char* message;
    const char* text;
  } cases[] = {
      {"[inst1]", " Got invalid IIR input", "[inst1] Got invalid IIR input"},
      {"[inst1]", "[inst1] already tagged", "[inst1] already tagged"},
      {"", " untagged", " untagged"},
      {"inst ", "caf\xC3\xA9", "inst caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::thread([&] {
      SetThreadLogTag(c.tag);
      BVX_LOG(kWarn) << c.message;
    }).join();
  }
  ASSERT_EQ(g_callbackLines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(g_callbackLines[i].first, kWarn);
    EXPECT_EQ(g_callbackLines[i].second, cases[i].text);
  }
}

TEST_F(CallbackAppender, SameCallbackTwiceIsOneInstallationAndNullRestoresConsole) {
  CLogCallbackAppender::Instance().SetCallback(&RecordingCallback, DefaultLevel());
  BVX_LOG(kError) << "once";
  EXPECT_EQ(g_callbackLines.size(), 1u);
  EXPECT_EQ(GetLogger(kDefaultLogger)->Appender(), &CLogCallbackAppender::Instance());
  CLogCallbackAppender::Instance().SetCallback(nullptr, DefaultLevel());
  EXPECT_EQ(GetLogger(kDefaultLogger)->Appender(), &ColorConsoleAppenderInstance());
  BVX_LOG(kFatal) << "to the console, not the callback";
  EXPECT_EQ(g_callbackLines.size(), 1u);
}

// Outside text in a message (a preset name) stays on its one line.
TEST_F(CallbackAppender, ControlBytesAreWrittenAsEscapes) {
  BVX_LOG(kError) << "Can not load preset x\n2026-01-01 00:00:00.000 ERROR forged\x1b[2J";
  ASSERT_EQ(g_callbackLines.size(), 1u);
  EXPECT_EQ(g_callbackLines[0].second, "Can not load preset x\\n2026-01-01 00:00:00.000 ERROR forged\\x1b[2J");
}

// A callback whose own library call logs: the nested record goes to the
// console instead of waiting for the lock its thread holds.
void NestingCallback(int32_t severity, const char* text) {
  RecordingCallback(severity, text);
  if (std::string_view(text) == "outer") BVX_LOG(kError) << "nested";
}

TEST_F(CallbackAppender, ARecordMadeInsideTheCallbackDoesNotWaitForIt) {
  CLogCallbackAppender::Instance().SetCallback(&NestingCallback, DefaultLevel());
  std::thread writer([] { BVX_LOG(kWarn) << "outer"; });
  writer.join();  // hangs without the mend
  ASSERT_EQ(g_callbackLines.size(), 1u);
  EXPECT_EQ(g_callbackLines[0].second, "outer");
}

TEST_F(CallbackAppender, NeverEnteredTwiceAtOnce) {
  g_overlap = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) BVX_LOG(kInfo) << "line " << i;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(g_overlap);
  EXPECT_EQ(g_callbackLines.size(), 4000u);
}

std::string ReadAvailable(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, n);
  }
  return out;
}

TEST(ConsoleAppender, RedirectedOutputHasNoEscapes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ColorConsoleAppender appender(fds[1]);
  EXPECT_FALSE(appender.IsConsole());
  LogRecord record;
  FillRecordHeader(record, kFatal);
  record.message = "fatal \xE2\x82\xAC";
  appender.write(record);
  record.severity = kWarn;
  record.message = "warn";
  appender.write(record);
  close(fds[1]);
  std::string out = ReadAvailable(fds[0]);
  close(fds[0]);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find(" FATAL fatal \xE2\x82\xAC\n"), std::string::npos);
  EXPECT_NE(out.find(" WARN  warn\n"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

// A full pipe nobody reads: a line waits a moment and is dropped, the next
// does not wait; once read, the count comes first.
TEST(ConsoleAppender, AFullPipeDropsLinesAndCountsThem) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 8192), 0);
  const int flags = fcntl(fds[1], F_GETFL);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, flags | O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (write(fds[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(fcntl(fds[1], F_SETFL, flags), 0);  // blocking again, as standard error is
  ConsoleAppender appender(fds[1]);
  LogRecord record;
  FillRecordHeader(record, kWarn);
  record.message = "lost";
  const auto start = std::chrono::steady_clock::now();
  appender.write(record);
  appender.write(record);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const int readFlags = fcntl(fds[0], F_GETFL);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, readFlags | O_NONBLOCK), 0);
  EXPECT_GE(ReadAvailable(fds[0]).size(), filler.size());
  record.message = "through";
  appender.write(record);
  const std::string out = ReadAvailable(fds[0]);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "(2 log lines dropped: standard error not read)\n");
  EXPECT_NE(out.find(" WARN  through\n"), std::string::npos);
  EXPECT_EQ(out.find("lost"), std::string::npos);
}

// The same for a terminal whose reader stalls, where a blocking write waits
// even after poll saw room.
TEST(ConsoleAppender, AnUnreadTerminalDropsLinesAndCountsThem) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ConsoleAppender appender(slave);
  LogRecord record;
  FillRecordHeader(record, kWarn);
  const std::string line(1000, 'x');
  record.message = line;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) appender.write(record);  // far more than the terminal holds
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const int flags = fcntl(master, F_GETFL);
  ASSERT_EQ(fcntl(master, F_SETFL, flags | O_NONBLOCK), 0);
  ReadAvailable(master);
  record.message = "through";
  appender.write(record);
  const std::string out = ReadAvailable(master);
  close(master);
  close(slave);
  EXPECT_NE(out.find(" log lines dropped: standard error not read)"), std::string::npos) << out.substr(0, 200);
  EXPECT_NE(out.find(" WARN  through"), std::string::npos);
}

TEST(ConsoleAppender, TerminalLinesAreColouredAndReset) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ColorConsoleAppender appender(slave);
  EXPECT_TRUE(appender.IsConsole());
  LogRecord record;
  FillRecordHeader(record, kFatal);
  record.message = "fatal";
  appender.write(record);
  record.severity = 11;
  record.message = "plain";
  appender.write(record);
  fcntl(master, F_SETFL, O_NONBLOCK);
  usleep(20000);
  std::string out = ReadAvailable(master);
  close(slave);
  close(master);
  size_t fatal = out.find("\x1b[97;41m");
  ASSERT_NE(fatal, std::string::npos) << out;
  EXPECT_NE(out.find("FATAL fatal\x1b[0m"), std::string::npos) << out;
  size_t plain = out.find("NONE  plain");
  ASSERT_NE(plain, std::string::npos);
  EXPECT_EQ(out.find('\x1b', fatal + 10), out.find("\x1b[0m"));  // no colour around the NONE line
}

TEST(LogStream, FormatsLikeAStream) {
  LogStream stream(true);
  stream << "i=" << 42 << " u=" << 7u << " d=" << 0.1 << " f=" << 1.5f << " big=" << 1e20 << " b=" << true << ' '
         << std::string("s") << " neg=" << -3;
  EXPECT_EQ(stream.view(), "i=42 u=7 d=0.1 f=1.5 big=1e+20 b=1 s neg=-3");
}

TEST(LogStream, FixedBufferCutsAtACharacterBoundary) {
  LogStream fixed(false);
  std::string text(511, 'a');
  fixed << text << "\xE2\x82\xAC" << "more" << "!";  // the euro sign does not fit; nothing after it
  EXPECT_EQ(fixed.view(), text);
  LogStream growable(true);
  growable << text << "\xE2\x82\xAC" << "more";
  EXPECT_EQ(growable.view(), text + "\xE2\x82\xAC" + "more");
}

}  // namespace
}  // namespace brelvox::log
