/*
 * Checks the ring that lets time-critical threads log without allocating, and the logger that
 * replays it later. Producers push records into fixed-size cells, and a flush on another thread
 * pops them and passes them on with their original time and tag. A full ring refuses the new
 * record and counts it. The program-wide operator new is replaced here to count allocations, but
 * only on a thread that switches its own counter on. Tests that use the shared ring logger flush
 * it themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "core/log_callback.h"
#include "core/log_ring.h"
#include "tests/support/log_capture.h"

// Counts allocations on threads that ask for it, to prove producers never allocate.
namespace {
thread_local bool t_countAllocations = false;
thread_local int t_allocations = 0;
}  // namespace

// This replaces the global operator for the whole test program. The default array form calls it as
// well, so arrays are counted. malloc may return null for size 0, so one byte is requested
// instead.
void* operator new(std::size_t size) {
  if (t_countAllocations) ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so both the plain and the sized delete have to use free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brelvox::log {
namespace {

LogRecord MakeRecord(int32_t severity, std::string_view message, uint32_t line = 0) {
  LogRecord record;
  FillRecordHeader(record, severity);
  record.message = message;
  record.line = line;
  record.function = "Fn";
  return record;
}

TEST(LogRing, FullRingDropsTheNewRecordAndCountsIt) {
  LogRing ring;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < LogRing::kCapacity; ++i) texts.push_back("record " + std::to_string(i));
  for (uint32_t i = 0; i < LogRing::kCapacity; ++i) EXPECT_TRUE(ring.Push(MakeRecord(kWarn, texts[i], i)));
  // The refused record is the new one; the pops below still find the stored records complete and
  // in order.
  EXPECT_FALSE(ring.Push(MakeRecord(kWarn, "one too many")));
  EXPECT_EQ(ring.Dropped(), 1u);
  LogRing::Entry entry;
  for (uint32_t i = 0; i < LogRing::kCapacity; ++i) {
    ASSERT_TRUE(ring.Pop(entry));
    LogRecord record = LogRing::RecordOf(entry);
    EXPECT_EQ(record.message, texts[i]);
    EXPECT_EQ(record.line, i);
    EXPECT_EQ(record.function, "Fn");
  }
  EXPECT_FALSE(ring.Pop(entry));
  EXPECT_TRUE(ring.Push(MakeRecord(kWarn, "fits again")));
  // The count is a running total: making room again does not reset it.
  EXPECT_EQ(ring.Dropped(), 1u);
}

TEST(LogRing, PositionsWrapPast32Bits) {
  // The start position is 256 short of 2^32, so the first lap of 700 records already crosses the
  // wrap. Later laps check that the ring continues normally beyond it.
  LogRing ring(0xFFFFFF00u);
  LogRing::Entry entry;
  for (int lap = 0; lap < 3; ++lap) {
    for (int i = 0; i < 700; ++i) ASSERT_TRUE(ring.Push(MakeRecord(kInfo, std::to_string(lap * 1000 + i))));
    for (int i = 0; i < 700; ++i) {
      ASSERT_TRUE(ring.Pop(entry));
      EXPECT_EQ(LogRing::RecordOf(entry).message, std::to_string(lap * 1000 + i));
    }
    EXPECT_FALSE(ring.Pop(entry));
  }
  EXPECT_EQ(ring.Dropped(), 0u);
}

TEST(LogRing, LongMessagesAreCutAtACharacterBoundary) {
  LogRing ring;
  // One byte of room is left, but the character that follows takes three. Keeping its first byte
  // would leave broken UTF-8, so it is dropped whole.
  std::string text(LogRing::kMessageBytes - 1, 'a');
  text += "\xE2\x82\xAC";
  ASSERT_TRUE(ring.Push(MakeRecord(kInfo, text)));
  LogRing::Entry entry;
  ASSERT_TRUE(ring.Pop(entry));
  EXPECT_EQ(LogRing::RecordOf(entry).message, std::string(LogRing::kMessageBytes - 1, 'a'));
}

TEST(LogRing, CellsKeep400MessageBytesAnd64FunctionBytes) {
  LogRing ring;
  // Both texts are longer than a cell can hold, so the two limits are measured independently in
  // one record.
  const std::string message(1000, 'm'), function(100, 'f');
  LogRecord record = MakeRecord(kInfo, message);
  record.function = function;
  ASSERT_TRUE(ring.Push(record));
  LogRing::Entry entry;
  ASSERT_TRUE(ring.Pop(entry));
  const LogRecord back = LogRing::RecordOf(entry);
  EXPECT_EQ(back.message, std::string(400, 'm'));
  EXPECT_EQ(back.function, std::string(64, 'f'));
}

TEST(RingLogger, FlushReplaysInOrderWithOriginalTimeAndWritersTag) {
  test::LogCapture capture;
  std::vector<int64_t> loggedAt;
  // The writer has ended before the flush, so its tag must have been stored with the record; the
  // flushing thread sets a different tag to expose a mix-up.
  std::thread audio([&] {
    SetThreadLogTag("[studio-a]");
    for (int i = 0; i < 5; ++i) BVX_RTLOG(kWarn) << " Got invalid IIR input " << i;
  });
  audio.join();
  EXPECT_TRUE(capture.Records().empty());  // nothing reaches the output before a flush
  // This time is taken after logging and 30 ms before the flush, so a record stamped at flush time
  // would be later than it and fail the comparison below.
  auto before = std::chrono::system_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::thread([] {
    SetThreadLogTag("[flusher]");
    CLogCallbackRing::Flush();
  }).join();
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 5u);
  int64_t beforeMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i].message, " Got invalid IIR input " + std::to_string(i));
    EXPECT_EQ(records[i].tag, "[studio-a]");
    EXPECT_LE(records[i].seconds * 1000000 + records[i].microseconds, beforeMicros);
  }
}

TEST(RingLogger, LevelAtFlushTimeDecides) {
  test::LogCapture capture(kDebug);
  BVX_RTLOG(kVerb) << "verbose";
  BVX_RTLOG(kWarn) << "warning";
  // Both records are already in the ring when the level rises, so the verbose one is filtered
  // during replay and not when it was logged.
  GetLogger(kDefaultLogger)->SetLevel(kWarn);
  CLogCallbackRing::Flush();
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"warning"});
}

std::vector<std::string> g_hostLines;
void HostCallback(int32_t, const char* text) { g_hostLines.push_back(text); }

TEST(RingLogger, RecordStoredBeforeACallbackReachesTheCallback) {
  EnsureLogging();
  // Records left by earlier tests are flushed out first, so they cannot reach the callback.
  CLogCallbackRing::Flush();
  GetLogger(kRingLogger)->SetLevel(kInfo);
  GetLogger(kDefaultLogger)->SetLevel(kInfo);
  std::thread([] {
    SetThreadLogTag("[tag]");
    BVX_RTLOG(kWarn) << " queued early";
  }).join();
  // The callback is installed only after the writing thread has been joined, which guarantees that
  // the record was stored before it.
  CLogCallbackAppender::Instance().SetCallback(&HostCallback, kInfo);
  CLogCallbackRing::Flush();
  CLogCallbackAppender::Instance().SetCallback(nullptr, kInfo);
  EXPECT_EQ(g_hostLines, std::vector<std::string>{"[tag] queued early"});
}

TEST(RingLogger, ProducersNeverAllocate) {
  test::LogCapture capture;
  std::thread([] {
    // The tag is set before counting starts, so whatever that call allocates is not charged to the
    // log statements.
    SetThreadLogTag("[rt]");
    t_countAllocations = true;
    for (int i = 0; i < 2000; ++i) BVX_RTLOG(kWarn) << " Ran into IIR overflow, resetting " << i << ' ' << 0.5;
    // Counting stops before the expectation, which may allocate. The check has to run on this
    // thread because the counter is thread-local.
    t_countAllocations = false;
    EXPECT_EQ(t_allocations, 0);
  }).join();
  CLogCallbackRing::Flush();
}

TEST(LogRing, ConcurrentProducersAndFlushersLoseNothingUncounted) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 40000;
  LogRing ring;
  std::atomic<bool> producing{true};
  std::atomic<int64_t> popped{0};
  // Each consumer writes only its own row, so the rows need no lock.
  std::vector<std::vector<int>> lastSeen(2, std::vector<int>(kProducers, -1));
  std::atomic<bool> orderBroken{false};
  // Each consumer sees every producer's records in increasing order.
  auto consume = [&](int consumer) {
    LogRing::Entry entry;
    for (;;) {
      bool got = ring.Pop(entry);
      if (!got) {
        if (!producing.load()) {
          // A record may arrive between the failed pop and the read of the flag. Once producing is
          // false no more can come, so a second empty pop means the ring is drained; a successful
          // one falls through and is counted.
          if (!ring.Pop(entry)) break;
        } else {
          std::this_thread::yield();
          continue;
        }
      }
      int producer = static_cast<int>(entry.line);
      // The text is read by its stored size, without relying on a terminating zero.
      int sequence = std::stoi(std::string(entry.message, entry.messageSize));
      // Two consumers share the records, so each sees gaps in a producer's numbers, but they must
      // never go backwards.
      if (sequence <= lastSeen[consumer][producer]) orderBroken = true;
      lastSeen[consumer][producer] = sequence;
      popped.fetch_add(1);
    }
  };
  std::thread flusherA(consume, 0), flusherB(consume, 1);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      char text[16];
      for (int i = 0; i < kPerProducer; ++i) {
        int size = std::snprintf(text, sizeof text, "%d", i);
        LogRecord record;
        record.severity = kWarn;
        record.line = static_cast<uint32_t>(p);
        record.message = std::string_view(text, size);
        // The result is ignored because the ring counts refused records, and the total below
        // includes them.
        ring.Push(record);
      }
    });
  for (auto& producer : producers) producer.join();
  // The flag may change only after the producers are joined; any earlier and a consumer could
  // leave while records were still being pushed.
  producing = false;
  flusherA.join();
  flusherB.join();
  EXPECT_FALSE(orderBroken);
  // Popped and dropped records together must make 8 * 40000 = 320000, so a loss or a duplicate
  // shows up as a wrong sum.
  EXPECT_EQ(popped.load() + static_cast<int64_t>(ring.Dropped()), int64_t{kProducers} * kPerProducer);
  // Without this, a ring that dropped everything would also satisfy the sum.
  EXPECT_GT(popped.load(), 0);
}

}  // namespace
}  // namespace brelvox::log
