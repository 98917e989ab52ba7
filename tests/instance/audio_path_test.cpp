// The audio path of an instance: the input-rate check on the instance clock,
// the speed report of file mode, readiness tracking and the tracing of every
// chunk through the host's provider.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "instance/instance_handle.h"
#include "instance/processing.h"
#include "tests/instance/tracing_fixture.h"
#include "tests/instance/processing_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

using test::LogCapture;
using test::ProcessingHooksScope;
using test::RecordedTraceEvent;
using test::RecordingTraceProvider;
using test::SameActivity;

// Drives instances chunk by chunk on a clock set by hand and checks what the audio path reports
// besides the sound. Deliver and Stream store a time in the static ProcessingHooksScope::now
// before each ProcessAudio call, so many seconds of audio pass without waiting and the windows end
// at exact times. Log lines are read from a LogCapture after a ring flush, trace events from a
// recording provider placed in the instance's TraceActivity. The start time here is 5 s in
// nanoseconds.
constexpr int64_t kStart = 5'000'000'000;

// File mode is chosen by the second constructor argument, 0 instead of -1. The sine fills both
// channels' worth of the largest chunk, so the input holds a signal for every frame count and for
// interleaved and planar calls alike.
std::unique_ptr<CInstance> MakeInstance(int frames, bool fileMode = false, const char* label = "Studio A") {
  test::PrepareProcessTables();
  auto instance = std::make_unique<CInstance>(label, fileMode ? 0 : -1, CHostParameters(), frames);
  float* in = instance->BufferIn();
  for (int i = 0; i < 2 * CInstance::kLargestChunk; ++i) in[i] = 0.25f * std::sin(0.05f * float(i));
  return instance;
}

// Chunk k at start + k x span / (chunks - 1): the last one at start + span.
void Deliver(CInstance& instance, long chunks, int64_t start, int64_t span) {
  for (long k = 0; k < chunks; ++k) {
    // Each time is computed from k, not added up, so rounding cannot build up and the last chunk
    // lands exactly on start + span. The product is taken in 128 bits so that a long span cannot
    // overflow it. A single chunk would divide by zero and is placed at start instead.
    ProcessingHooksScope::now.store(start + (chunks > 1 ? int64_t(__int128(k) * span / (chunks - 1)) : 0));
    instance.Processing().ProcessAudio(instance.BufferIn(), instance.BufferOut());
  }
}

// seconds of audio at rate frames per second, in chunks of the instance's size.
void Stream(CInstance& instance, double rate, double seconds) {
  const int n = instance.Processing().IoFrameCount();
  const long chunks = long(seconds * rate / n);
  for (long k = 0; k < chunks; ++k) {
    // The clock follows the requested rate, not 48000: at 44100 frames per second, chunk 1 of 64
    // frames comes 1451247 ns after kStart. That gap is all the rate check has to go by.
    ProcessingHooksScope::now.store(kStart + int64_t(double(k) * n * 1e9 / rate));
    instance.Processing().ProcessAudio(instance.BufferIn(), instance.BufferOut());
  }
}

std::vector<std::string> RateWarnings(const LogCapture& capture) {
  // The flush has to come before Records() is read, or warnings still in the ring would be missed
  // and the counts would come out too low.
  LogCapture::FlushRing();
  std::vector<std::string> lines;
  for (const test::CapturedRecord& record : capture.Records())
    if (record.message.find("Audio rate") != std::string::npos) {
      EXPECT_EQ(record.severity, kWarn) << record.message;
      lines.push_back(record.message);
    }
  return lines;
}

// --- Audio path ------------------------------------------------------------

// The rate tests stream minutes of audio: the optimised build runs them
// through the real chain, the sanitizer builds (ten times slower) through the
// fixture chain; the rate check does not depend on the chain.
constexpr bool kFixtureChain = test::kSanitizerBuild;

// The half second beyond 20 or 30 s lets the last window close even though it ends on a chunk
// boundary a little late. 44100 is about 8 % below 48000, so every closed window of that live case
// warns.
TEST(AudioPath, RateWindows) {
  struct Case {
    int frames;
    double rate;
    bool fileMode;
    double seconds;
    int warnings;
  };
  const Case cases[] = {
      {32, 48000, false, 20.5, 0}, {64, 48000, false, 20.5, 0}, {256, 48000, false, 20.5, 0},
      {64, 44100, false, 30.5, 3},  // one per window of about 10 s
      {64, 44100, true, 20.5, 0},   // file mode never warns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.rate << "/s, file mode " << c.fileMode);
    // The hooks and the capture are made before the instance and, as locals are destroyed in
    // reverse order, outlive it. Each case gets a fresh set, so no count carries over.
    ProcessingHooksScope hooks(kFixtureChain);
    LogCapture capture;
    auto instance = MakeInstance(c.frames, c.fileMode);
    Stream(*instance, c.rate, c.seconds);
    const std::vector<std::string> warnings = RateWarnings(capture);
    ASSERT_EQ(int(warnings.size()), c.warnings);
    const std::string head = " Audio rate is ", tail = " sample/sec instead of 48000";
    for (const std::string& text : warnings) {
      // This length check must come first: with a shorter text the subtractions below would wrap
      // around. Being strictly greater, it also leaves at least one character for the number.
      ASSERT_GT(text.size(), head.size() + tail.size()) << text;
      ASSERT_EQ(text.substr(0, head.size()), head) << text;
      ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
      const std::string value = text.substr(head.size(), text.size() - head.size() - tail.size());
      // std::stod ignores trailing characters and throws when there is no number, so stray text is
      // ruled out before the conversion.
      ASSERT_EQ(value.find_first_not_of("0123456789."), std::string::npos) << text;
      // The tolerance of 0.1 %, about 44 frames per second at 44100, leaves room for windows that
      // end on whole chunks.
      EXPECT_NEAR(std::stod(value), c.rate, c.rate * 0.001) << text;
    }
  }
}

// 48-frame chunks in one 10 s window: 10100 of them are exactly 1 % fast.
TEST(AudioPath, OnePercentIsTheLimit) {
  struct Case {
    long chunks;
    bool warns;
  };
  // A 10 s window at 48000 holds 480000 frames. 10100 chunks are 484800 and 9900 are 475200,
  // exactly 1 % off and still accepted; one chunk further, 484848 or 475152, warns.
  const Case cases[] = {{10100, false}, {9900, false}, {10101, true}, {9899, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunks);
    ProcessingHooksScope hooks(kFixtureChain);
    LogCapture capture;
    auto instance = MakeInstance(48);
    Deliver(*instance, c.chunks, kStart, 10'000'000'000);
    EXPECT_EQ(RateWarnings(capture).size(), c.warns ? 1u : 0u);
  }
}

TEST(AudioPath, FileModeReportsItsSpeedAtRelease) {
  ProcessingHooksScope hooks(kFixtureChain);
  LogCapture capture;
  auto file = MakeInstance(64, true);
  // 9375 chunks of 64 frames in one second: 600000 frames/s, 12.5 x 48000.
  Deliver(*file, 9375, kStart, 900'000'000);
  // The last chunk came at 0.9 s, the report is asked for at 1.0 s. The expected 12.5 therefore
  // needs the time up to the call; measured to the last chunk it would be about 13.9.
  ProcessingHooksScope::now.store(kStart + 1'000'000'000);
  file->Processing().LogProcessingSpeed();
  auto live = MakeInstance(64, false);
  // 6400 frames in 0.1 s are 64000 per second, far too fast, yet no warning is expected because no
  // 10 s window has been completed.
  Deliver(*live, 100, kStart, 100'000'000);
  live->Processing().LogProcessingSpeed();
  LogCapture::FlushRing();
  // The file instance accounts for the one line, so this count also shows that the live instance
  // wrote none.
  EXPECT_EQ(capture.Count(kInfo, "Processing speed"), 1);
  EXPECT_EQ(capture.Count(kInfo, " Processing speed was 12.5 x realtime"), 1);
  EXPECT_EQ(capture.Count(kWarn, "Audio rate"), 0);
}

// A host clock step must not reach the window: the instance clock is the
// steady clock.
TEST(AudioPath, RateClockIsTheMonotonicClock) {
  auto steady = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  // Two steady_clock readings bracket the call, so the check needs no tolerance: the result has to
  // share their epoch and unit to lie between them.
  const int64_t before = steady();
  const int64_t now = MonotonicNanoseconds();
  const int64_t after = steady();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(AudioPath, ReadinessFlipRequestsOneRefresh) {
  for (bool planar : {false, true}) {
    SCOPED_TRACE(planar ? "planar" : "interleaved");
    // The fixture chain is required here, whatever the build, because the test sets its readiness
    // and hooks into its processing.
    ProcessingHooksScope hooks(true);
    CProcessingInstance processing(false, CParameters(), 64);
    test::FixtureChain& chain = *hooks.chain;
    std::vector<float> in(128, 0.1f), out(128), inR(64, 0.1f), outR(64);
    const float* inPlanes[2] = {in.data(), inR.data()};
    float* outPlanes[2] = {out.data(), outR.data()};
    auto chunk = [&] {
      if (planar)
        processing.ProcessAudioPlanar(inPlanes, outPlanes);
      else
        processing.ProcessAudio(in.data(), out.data());
    };
    chunk();
    EXPECT_FALSE(processing.TakeRefreshRequest());
    chain.ready = false;  // between chunks: no flip inside one
    chunk();
    EXPECT_FALSE(processing.TakeRefreshRequest());
    // The hook runs while the chunk is processed, so the chain is not ready when the chunk begins
    // and ready when it ends. That change within one chunk is what raises the request.
    chain.onProcess = [&] { chain.ready = true; };
    chunk();
    EXPECT_TRUE(processing.TakeRefreshRequest());
    EXPECT_FALSE(processing.TakeRefreshRequest());  // set once
    // The hook still sets ready, but it was already true before this chunk, so there is no change
    // and no new request.
    chunk();
    EXPECT_FALSE(processing.TakeRefreshRequest());
  }
}

// --- Tracing ---------------------------------------------------------------

brelvoxa_activity_id Id(uint8_t seed) {
  // The bytes count up from seed: Id(7) holds 7 to 22. Different seeds differ in every byte, and
  // no seed gives the all-zero identifier, which stands for no activity.
  brelvoxa_activity_id id{};
  for (int i = 0; i < 16; ++i) id.bytes[i] = uint8_t(seed + i);
  return id;
}

// Ties an entry point to the event name expected from it, so that one loop can test both.
struct Entry {
  const char* event;
  bool planar;
};
const Entry kEntries[] = {{"brelvoxa Process_Interleaved", false}, {"brelvoxa Process_Planar", true}};

void RunChunk(CInstance& instance, bool planar) {
  float* in = instance.BufferIn();
  float* out = instance.BufferOut();
  const int n = instance.Processing().IoFrameCount();
  if (planar) {
    // Both planes lie in the one buffer, the second starting n frames in, so the planar call
    // covers the same 2 x n samples as the interleaved one.
    const float* inPlanes[2] = {in, in + n};
    float* outPlanes[2] = {out, out + n};
    instance.Processing().ProcessAudioPlanar(inPlanes, outPlanes);
  } else {
    instance.Processing().ProcessAudio(in, out);
  }
}

TEST(Tracing, EveryChunkIsAChildOfTheProcessActivity) {
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.event);
    RecordingTraceProvider provider;
    auto instance = MakeInstance(64);
    TraceActivity& trace = instance->Processing().AudioTrace();
    trace.provider = provider.Get();
    const brelvoxa_activity_id process = Id(7);
    SetTraceActivityId(trace, process);
    RunChunk(*instance, entry.planar);
    RunChunk(*instance, entry.planar);
    // Each chunk puts its own identifier in place while it runs; afterwards the process identifier
    // must be back, or the second chunk would become a child of the first.
    EXPECT_TRUE(SameActivity(trace.id, process));
    EXPECT_EQ(trace.depth, 0);

    const std::vector<RecordedTraceEvent> events = provider.Events();
    // This has to stop the test on failure, since the checks below index all four events: start
    // and stop of the first chunk, then of the second.
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < events.size(); ++i) {
      const RecordedTraceEvent& e = events[i];
      EXPECT_EQ(e.name, entry.event);
      EXPECT_EQ(e.level, 5);
      EXPECT_EQ(e.keyword, 0x1u);
      EXPECT_EQ(e.opcode, i % 2 == 0 ? BRELVOXA_TRACE_START : BRELVOXA_TRACE_STOP);
      EXPECT_EQ(e.instName, "Studio A");
      ASSERT_TRUE(e.activity.has_value());
      EXPECT_FALSE(SameActivity(*e.activity, process));
      EXPECT_FALSE(IsZeroActivity(*e.activity));
    }
    // Indices 0 and 2 are the start events. Only they name the process activity as related; the
    // stop event after each is matched to it by the shared activity.
    for (size_t start : {0u, 2u}) {
      ASSERT_TRUE(events[start].related.has_value());
      EXPECT_TRUE(SameActivity(*events[start].related, process));
      EXPECT_FALSE(events[start + 1].related.has_value());
      EXPECT_TRUE(SameActivity(*events[start].activity, *events[start + 1].activity));
    }
    EXPECT_FALSE(SameActivity(*events[0].activity, *events[2].activity));  // a new activity per chunk
  }
}

TEST(Tracing, ZeroProcessActivityIsNotSaved) {
  RecordingTraceProvider provider;
  auto instance = MakeInstance(64, false, nullptr);
  TraceActivity& trace = instance->Processing().AudioTrace();
  trace.provider = provider.Get();
  RunChunk(*instance, false);
  const std::vector<RecordedTraceEvent> events = provider.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].related.has_value());
  EXPECT_EQ(events[0].instName, "");  // no label: empty name
  // The identifier must return to zero after the chunk. If the chunk's own identifier stayed
  // behind, the next start event would name it as its parent.
  EXPECT_TRUE(IsZeroActivity(trace.id));
  EXPECT_FALSE(trace.nonZero);
  EXPECT_EQ(trace.depth, 0);
}

// The enablement test, and the bookkeeping that goes on without events.
TEST(Tracing, EventsOnlyWhenTheProviderListens) {
  struct Case {
    int32_t level;
    uint64_t any, all;
    bool written;
  };
  // An event has level 5 and keyword 0x1. It is written if the provider's level is at least 5, the
  // keyword shares a bit with any, and it contains every bit of all. With 0x3 for both masks, 1 &
  // 3 = 1 passes the first mask but is not 3, so it fails the second.
  const Case cases[] = {
      {5, 0x1, 0x0, true},  {10, ~0ull, 0x0, true}, {5, 0x1, 0x1, true},
      {4, 0x1, 0x0, false},  // level below verbose
      {5, 0x2, 0x0, false},  // keyword 0x1 off
      {5, 0x3, 0x3, false},  // the all-mask asks for a bit the event lacks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.any << " " << c.all);
    RecordingTraceProvider provider(c.level, c.any, c.all);
    auto instance = MakeInstance(64);
    TraceActivity& trace = instance->Processing().AudioTrace();
    trace.provider = provider.Get();
    SetTraceActivityId(trace, Id(40));
    for (int i = 0; i < 3; ++i) RunChunk(*instance, i == 1);
    EXPECT_EQ(provider.Events().size(), c.written ? 6u : 0u);
    EXPECT_EQ(trace.counter.load(), 3u);  // identifiers created all the same
    EXPECT_TRUE(SameActivity(trace.id, Id(40)));
    EXPECT_EQ(trace.depth, 0);
  }
}

TEST(Tracing, NoProviderNoBookkeeping) {
  auto instance = MakeInstance(64);
  TraceActivity& trace = instance->Processing().AudioTrace();
  SetTraceActivityId(trace, Id(3));
  RunChunk(*instance, false);
  RunChunk(*instance, true);
  // With no provider set not even identifiers are created, unlike a provider that is set but does
  // not listen, where the counter still advances.
  EXPECT_EQ(trace.counter.load(), 0u);
  EXPECT_TRUE(SameActivity(trace.id, Id(3)));
}

TEST(Tracing, ThrowingChainStillStops) {
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.event);
    ProcessingHooksScope hooks(true);
    CProcessingInstance processing(false, CParameters(), 64);
    // This instance is built directly, without the label a CInstance takes, so the name expected
    // in the events is set by hand.
    processing.SetTraceName("Studio B");
    RecordingTraceProvider provider;
    TraceActivity& trace = processing.AudioTrace();
    trace.provider = provider.Get();
    SetTraceActivityId(trace, Id(90));
    hooks.chain->throwInProcess = true;
    std::vector<float> in(128), out(128);
    const float* inPlanes[2] = {in.data(), in.data() + 64};
    float* outPlanes[2] = {out.data(), out.data() + 64};
    if (entry.planar)
      EXPECT_THROW(processing.ProcessAudioPlanar(inPlanes, outPlanes), std::runtime_error);
    else
      EXPECT_THROW(processing.ProcessAudio(in.data(), out.data()), std::runtime_error);
    const std::vector<RecordedTraceEvent> events = provider.Events();
    // The start event is written before the chain throws and the stop event while the exception
    // leaves the call, so the pair is complete although the chunk failed.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].opcode, BRELVOXA_TRACE_STOP);
    EXPECT_EQ(events[1].name, entry.event);
    EXPECT_EQ(events[1].instName, "Studio B");
    // The identifier and the depth must be restored on the exception path too, or later chunks
    // would be nested under an activity that has already stopped.
    EXPECT_TRUE(SameActivity(trace.id, Id(90)));
    EXPECT_EQ(trace.depth, 0);
  }
}

}  // namespace
}  // namespace brelvox
