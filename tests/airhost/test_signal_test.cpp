// The built-in test signals and the test mode on a real instance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "hosts/airhost/instance_holder.h"
#include "hosts/airhost/test_mode.h"
#include "hosts/airhost/test_signal.h"
#include "tests/support/log_capture.h"

namespace airhost {
namespace {

using brelvox::test::LogCapture;

// The mode's loop on the generator alone: chunks until the run of D seconds
// is over, or a bound well past it.
uint32_t ChunksFor(float duration, int32_t test = 0) {
  TestSignalGenerator generator(test, 64);
  std::vector<float> chunk(128);
  const double bound = 1.5 * duration * 750 + 10;
  uint32_t chunks = 0;
  do {
    generator.Fill(chunk.data());
    ++chunks;
  } while (!generator.Reached(duration) && chunks < bound);
  return chunks;
}

class TestingSecondsScope {
 public:
  explicit TestingSecondsScope(const char* value) {
    if (value) setenv("TESTING_SECONDS", value, 1);
    else unsetenv("TESTING_SECONDS");
  }
  ~TestingSecondsScope() { unsetenv("TESTING_SECONDS"); }
};

TEST(TestSignal, ChunksForTheDuration) {
  const struct {
    const char* value;
    int32_t seconds;
    uint32_t chunks;
  } cases[] = {{nullptr, 10, 7501}, {"", 10, 7501}, {"1", 1, 750}, {"2.5", 2, 1500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    TestingSecondsScope scope(c.value);
    EXPECT_EQ(TestingSeconds(), c.seconds);
    EXPECT_EQ(ChunksFor(float(TestingSeconds())), c.chunks);
  }
  // Longer runs, where the single-precision clock alone would end early
  // (100 s after 99.9 s) or late (an hour after 3731 s), and from 2^15 s on
  // never: they take their length to within one chunk.
  for (const auto& [seconds, chunks] : {std::pair{100.0f, 75000u}, {3600.0f, 2700001u}}) {
    EXPECT_EQ(ChunksFor(seconds, 2), chunks) << seconds;
  }
  for (const auto& [value, seconds] : {std::pair{" +3s", 3}, {"-2", -2}, {"none", 0}}) {
    TestingSecondsScope scope(value);
    EXPECT_EQ(TestingSeconds(), seconds) << value;
  }
}

// All chunks of a test, frame after frame.
std::vector<float> Stream(int32_t test, uint32_t chunks, uint32_t frames = 64) {
  TestSignalGenerator generator(test, frames);
  std::vector<float> stream(size_t{chunks} * frames * 2);
  for (uint32_t c = 0; c < chunks; ++c) generator.Fill(stream.data() + size_t{c} * frames * 2);
  return stream;
}

// Test 1: a 1 kHz full-scale sine on both channels for 749 chunks, silence
// from chunk 750 on. Other numbers: the sine without end.
TEST(TestSignal, SineThenSilence) {
  const std::vector<float> test1 = Stream(1, 800), sine = Stream(7, 800);
  double worst = 0.0;
  for (size_t frame = 0; frame < 749 * 64; ++frame) {
    const double exact = std::sin(2.0 * M_PI * 1000.0 * double(frame) / 48000.0);
    worst = std::max(worst, std::fabs(test1[2 * frame] - exact));
    ASSERT_EQ(test1[2 * frame], test1[2 * frame + 1]);
    ASSERT_EQ(test1[2 * frame], sine[2 * frame]);
  }
  // The single-precision clock drifts by some 10 µs over the first second.
  EXPECT_LT(worst, 0.05);
  for (size_t i = 749 * 64 * 2; i < test1.size(); ++i) ASSERT_EQ(test1[i], 0.0f) << i;
  EXPECT_NE(sine[2 * 760 * 64 + 2 * 3], 0.0f);
}

// Test 2: one frame of +2 / -2 at frame 48000, also with other chunk sizes.
TEST(TestSignal, StereoImpulseAtOneSecond) {
  for (uint32_t frames : {64u, 48u, 256u}) {
    SCOPED_TRACE(frames);
    const std::vector<float> stream = Stream(2, 49000 / frames + 1, frames);
    for (size_t i = 0; i < stream.size(); ++i) {
      const float expected = i == 2 * 48000 ? 2.0f : i == 2 * 48000 + 1 ? -2.0f : 0.0f;
      ASSERT_EQ(stream[i], expected) << i;
    }
  }
}

// Test 3: the triple 1.11, -1.11, 1.0 every 113 frames from frame 71 on,
// -1.0 everywhere else, the same on both channels.
TEST(TestSignal, LookaheadPattern) {
  for (uint32_t frames : {64u, 256u}) {
    SCOPED_TRACE(frames);
    const std::vector<float> stream = Stream(3, 8, frames);
    for (size_t frame = 0; frame < stream.size() / 2; ++frame) {
      const size_t phase = frame % 113;
      const float expected = phase == 71 ? 1.11f : phase == 72 ? -1.11f : phase == 73 ? 1.0f : -1.0f;
      ASSERT_EQ(stream[2 * frame], expected) << frame;
      ASSERT_EQ(stream[2 * frame + 1], expected) << frame;
    }
    for (size_t frame : {71, 72, 73, 184, 185, 186, 297, 298, 299}) EXPECT_NE(stream[2 * frame], -1.0f) << frame;
  }
}

// Test 4: the 15-bit generator's sequence, two draws per sample.
TEST(TestSignal, WhiteNoise) {
  Random15 random;
  EXPECT_EQ(random.Next(), 41u);
  EXPECT_EQ(random.Next(), 18467u);
  EXPECT_EQ(random.Next(), 6334u);
  EXPECT_EQ(random.Next(), 26500u);
  const std::vector<float> first = Stream(4, 100), second = Stream(4, 100);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[0], -1.0f + float((18467u * 32768u + 41u) & 0x7FFFFFu) / 4194304.0f);
  EXPECT_EQ(first[1], -1.0f + float((26500u * 32768u + 6334u) & 0x7FFFFFu) / 4194304.0f);
  double sum = 0.0, squares = 0.0;
  for (float x : first) {
    ASSERT_GE(x, -1.0f);
    ASSERT_LT(x, 1.0f);
    sum += x;
    squares += double(x) * x;
  }
  EXPECT_NEAR(sum / double(first.size()), 0.0, 0.02);
  EXPECT_NEAR(squares / double(first.size()), 1.0 / 3.0, 0.02);  // uniform on [-1, 1)
}

TEST(TestSignalMode, RunsForTestingSeconds) {
  TestingSecondsScope scope("1");
  const struct {
    int32_t test;
    const char* line;
  } cases[] = {{1, " Test for 1 seconds audio (1s sine, silence)..."},
               {2, " Test for 1 seconds audio (~1s silence, +/- stereo impulse level 2., silence)..."},
               {3, " Test for 1 seconds audio (specific test lookahead)..."},
               {4, " Test for 1 seconds audio (random)..."},
               {0, " Test for 1 seconds audio (sine)..."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    LogCapture capture(brelvox::kVerb5);
    HostSettings settings;
    settings.duration = TestingSeconds();
    TestSignalMode mode(MakeInstanceCallback(settings));
    ASSERT_TRUE(mode.HasInstance());
    mode.SetTestNumber(c.test);
    std::atomic<bool> stop{false};
    EXPECT_EQ(mode.Run(&stop), 0);
    EXPECT_EQ(capture.Count(brelvox::kVerb, c.line), 1);
    EXPECT_EQ(capture.Count(brelvox::kVerb5, " (use TESTING_SECONDS to change duration)"), 1);
  }
}

TEST(TestSignalMode, WithoutAnInstance) {
  LogCapture capture(brelvox::kError);
  TestSignalMode mode([](int32_t) { return std::shared_ptr<InstanceHolder>(); });
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Failed to create instance"});
  std::atomic<bool> stop{false};
  EXPECT_EQ(mode.Run(&stop), -1);
}

}  // namespace
}  // namespace airhost
