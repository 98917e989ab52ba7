#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "dsp/delay_line.h"
#include "dsp/meter.h"

namespace brelvox {
namespace {

constexpr int kFrames = 64;  // blocks of 32-frame chunks

// Drives a stereo line like the chain body: frame q of the input holds
// (q, -q), so every output frame tells which position it came from.
struct Feed {
  DelayLine<2> line;
  int64_t next = 0;
  int32_t lastDelay = 0;  // delay applied to the last block
  std::vector<float> out = std::vector<float>(2 * kFrames);

  void Block(bool migrate = true) {
    if (migrate) DelayLineMigrate(line);
    std::vector<float> in(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
      in[2 * i] = float(next + i);
      in[2 * i + 1] = -float(next + i);
    }
    BRELVOX_ISA_TABLE(kMeterKernels, SelectedBuild())[ChunkSizeIndex(32)].delayStageProcess(out.data(), line, in.data());
    lastDelay = line.ring ? line.appliedDelay : 0;
    next += kFrames;
  }
  void Blocks(int count) {
    for (int i = 0; i < count; ++i) Block();
  }
  // The last output is the input lastDelay frames back.
  bool OutputDelayedBy(int32_t d) const {
    for (int i = 0; i < kFrames; ++i)
      if (out[2 * i] != float(next - kFrames + i - d) || out[2 * i + 1] != -float(next - kFrames + i - d)) return false;
    return true;
  }
  // Every position from .. to - 1 that the ring in use can still hold is
  // there with its audio.
  bool RingHolds(int64_t from, int64_t to) const {
    for (int64_t q = std::max(from, to - line.size); q < to; ++q) {
      float frame[2];
      DelayLineReadAt<2>(line.ring, line.size, q, frame, 1);
      if (frame[0] != float(q) || frame[1] != -float(q)) return false;
    }
    return true;
  }
};

TEST(DelayLine, OneSecondOnAnEmptyLine) {
  Feed feed;
  feed.Blocks(10);  // no ring: passed through, nothing written
  EXPECT_TRUE(feed.OutputDelayedBy(0));
  EXPECT_EQ(feed.line.writePos.load(), 0);
  DelayLineRequest(feed.line, true, 96000);
  DelayLineRealloc(feed.line, 192000);
  feed.Block();
  EXPECT_EQ(feed.line.size, 192000);
  EXPECT_EQ(feed.line.validStart, 0);  // the take-over's writePos: nothing before reads as audio
  // Undelayed until a second of history exists, then the whole delay at once.
  for (int b = 1; b < 1500; ++b) {
    feed.Block();
    ASSERT_EQ(feed.lastDelay, 0) << b;
  }
  feed.Block();
  EXPECT_EQ(feed.lastDelay, 96000);
  EXPECT_TRUE(feed.OutputDelayedBy(96000));
}

TEST(DelayLine, GrowingKeepsTheAudioAndTheDelay) {
  Feed feed;
  DelayLineRequest(feed.line, true, 192000);
  DelayLineRealloc(feed.line, 288000);
  feed.Blocks(6000);
  ASSERT_TRUE(feed.OutputDelayedBy(192000));
  DelayLineRealloc(feed.line, 576000);
  EXPECT_EQ(feed.line.preparedSize, 576000);
  EXPECT_EQ(feed.line.size, 288000);
  // Written after the preparation, before the take-over.
  for (int i = 0; i < 3; ++i) feed.Block(false);
  feed.Block();
  EXPECT_EQ(feed.line.size, 576000);
  // All of the old ring, the margin the preparation left out included.
  EXPECT_EQ(feed.line.validStart, feed.next - kFrames - 288000);
  EXPECT_TRUE(feed.RingHolds(feed.line.validStart, feed.next));
  EXPECT_TRUE(feed.OutputDelayedBy(192000));
  DelayLineRequest(feed.line, true, 480000);
  feed.Block();
  EXPECT_EQ(feed.lastDelay, 192000);  // not yet 5 s of history in the new ring
  StatusDelayLineMigrate(feed.line, 0);
  EXPECT_EQ(feed.line.retiredRing.load(), nullptr);
}

// Two growths before any status pass: the second ring is taken at the next
// block, with the delay asked for, not held back by the first one's handed-back ring.
TEST(DelayLine, ASecondGrowthIsTakenBeforeTheStatusPass) {
  Feed feed;
  DelayLineRequest(feed.line, true, 96000);
  DelayLineRealloc(feed.line, 192000);
  feed.Blocks(3000);
  DelayLineRequest(feed.line, true, 192000);
  DelayLineRealloc(feed.line, 288000);
  feed.Block();
  ASSERT_EQ(feed.line.size, 288000);
  ASSERT_NE(feed.line.retiredRing.load(), nullptr);
  DelayLineRequest(feed.line, true, 384000);
  DelayLineRealloc(feed.line, 480000);
  feed.Block();
  EXPECT_EQ(feed.line.size, 480000);
  EXPECT_EQ(feed.line.delay, 384000);
  EXPECT_TRUE(feed.RingHolds(feed.line.validStart, feed.next));
  feed.Blocks(6000);
  EXPECT_TRUE(feed.OutputDelayedBy(384000));
  StatusDelayLineMigrate(feed.line, 0);
  EXPECT_EQ(feed.line.retiredRing.load(), nullptr);
}

TEST(DelayLine, ShrinksAfterSixtySecondsUnchanged) {
  Feed feed;
  DelayLineRequest(feed.line, true, 480000);
  DelayLineRealloc(feed.line, 576000);
  feed.Blocks(9100);
  DelayLineRequest(feed.line, true, 96000);
  feed.line.lastChangeTime = 1000;
  StatusDelayLineMigrate(feed.line, 1000 + 59999);
  feed.Block();
  EXPECT_EQ(feed.line.size, 576000);
  EXPECT_TRUE(feed.OutputDelayedBy(96000));
  StatusDelayLineMigrate(feed.line, 1000 + 60000);
  EXPECT_EQ(feed.line.preparedSize, 192000);  // (ceil(1 s) + 1) s
  feed.Block();
  EXPECT_EQ(feed.line.size, 192000);
  EXPECT_EQ(feed.line.validStart, feed.next - kFrames - 192000);
  EXPECT_TRUE(feed.RingHolds(feed.line.validStart, feed.next));
  EXPECT_TRUE(feed.OutputDelayedBy(96000));
  StatusDelayLineMigrate(feed.line, 1000 + 60001);  // wanted size reached: only frees the old ring
  EXPECT_EQ(feed.line.retiredRing.load(), nullptr);
  EXPECT_EQ(feed.line.newRing.load(), nullptr);
}

TEST(DelayLine, ReleasedSixtySecondsAfterSwitchingOff) {
  Feed feed;
  DelayLineRequest(feed.line, true, 96000);
  DelayLineRealloc(feed.line, 192000);
  feed.Blocks(2000);
  DelayLineRequest(feed.line, false, 96000);
  feed.line.disabledTime = 5000;
  feed.Block();
  EXPECT_TRUE(feed.OutputDelayedBy(0));
  EXPECT_EQ(feed.line.appliedDelay, 0);
  StatusDelayLineMigrate(feed.line, 5000 + 59999);
  feed.Block();
  EXPECT_EQ(feed.line.size, 192000);
  StatusDelayLineMigrate(feed.line, 5000 + 60000);
  feed.Block();
  EXPECT_EQ(feed.line.ring, nullptr);
  EXPECT_EQ(feed.line.size, 0);
  EXPECT_TRUE(feed.OutputDelayedBy(0));
  StatusDelayLineMigrate(feed.line, 5000 + 60001);
  EXPECT_EQ(feed.line.retiredRing.load(), nullptr);
  EXPECT_EQ(feed.line.newRing.load(), nullptr);
}

TEST(DelayLine, EachRingHasOneOwnerAtATime) {
  Feed feed;
  DelayLineRequest(feed.line, true, 1000);
  feed.line.lastChangeTime = 0;
  // A prepared ring replaced before the audio thread took it is freed by the
  // settings side (a leak or a double free fails under the sanitizers).
  DelayLineRealloc(feed.line, 20000);
  DelayRingBlock* first = feed.line.newRing.load();
  DelayLineRealloc(feed.line, 30000);
  EXPECT_NE(feed.line.newRing.load(), first);
  feed.Block();
  EXPECT_EQ(feed.line.size, 30000);
  feed.Blocks(20);
  // The first ring of the line retires nothing; the next take-over does.
  DelayLineRealloc(feed.line, 40000);
  feed.Block();
  ASSERT_EQ(feed.line.size, 40000);
  ASSERT_NE(feed.line.retiredRing.load(), nullptr);
  // The settings side frees the retired ring before it prepares the next.
  DelayLineRealloc(feed.line, 50000);
  EXPECT_EQ(feed.line.retiredRing.load(), nullptr);
  feed.Block();
  EXPECT_EQ(feed.line.size, 50000);
  EXPECT_TRUE(feed.RingHolds(feed.line.validStart, feed.next));
  EXPECT_TRUE(feed.OutputDelayedBy(1000));
}

TEST(DelayLine, LateTakeOverCountsOnlyWhatTheOldRingStillHolds) {
  Feed feed;
  DelayLineRequest(feed.line, true, 1000);
  DelayLineRealloc(feed.line, 20000);
  feed.Block();
  DelayLineRealloc(feed.line, 20480);
  feed.Block();  // takes it and retires the first ring
  feed.Blocks(400);
  DelayLineRealloc(feed.line, 30000);
  // A ring handed back just after the preparation freed the last one (the
  // audio thread finishing a take-over meanwhile): no take-over while it is there.
  feed.line.retiredRing.store(AllocateDelayRingBlock(0, 2));
  const int64_t prepared = feed.next;
  feed.Blocks(400);
  EXPECT_EQ(feed.line.size, 20480);
  StatusDelayLineMigrate(feed.line, 1);
  feed.Block();
  ASSERT_EQ(feed.line.size, 30000);
  // 25600 frames were written since the preparation, more than the old ring
  // held: only the old ring's newest 20480 frames are audio.
  EXPECT_GT(feed.line.validStart, prepared);
  EXPECT_EQ(feed.line.validStart, feed.next - kFrames - 20480);
  EXPECT_TRUE(feed.RingHolds(feed.line.validStart, feed.next));
  EXPECT_TRUE(feed.OutputDelayedBy(1000));
}

TEST(DelayLine, TooLongRingsFailAndLeaveTheLineAlone) {
  Feed feed;
  DelayLineRealloc(feed.line, 1000);
  feed.Block();
  EXPECT_THROW(DelayLineRealloc(feed.line, 268435456), std::length_error);  // twice that above 536870911 floats
  EXPECT_EQ(feed.line.preparedSize, 1000);
  EXPECT_EQ(feed.line.newRing.load(), nullptr);
  EXPECT_EQ(feed.line.size, 1000);
  DelayLine<1> mono;
  EXPECT_THROW(mono.Resize(536870912), std::length_error);
  mono.Resize(192000);
  EXPECT_EQ(mono.preparedSize, 192000);
}

TEST(DelayLine, WriteAndReadWrapAtTheEnd) {
  std::vector<float> ring(100, 0.0f);
  std::vector<float> src(25);
  for (int i = 0; i < 25; ++i) src[i] = float(i + 1);
  for (int64_t position : {90LL, 190LL, -10LL}) {
    std::fill(ring.begin(), ring.end(), 0.0f);
    DelayLineWriteAt<1>(ring.data(), 100, position, src.data(), 25);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ring[90 + i], float(i + 1)) << position;
    for (int i = 0; i < 15; ++i) EXPECT_EQ(ring[i], float(i + 11)) << position;
    EXPECT_EQ(ring[15], 0.0f);
    std::vector<float> back(25);
    DelayLineReadAt<1>(ring.data(), 100, position, back.data(), 25);
    EXPECT_EQ(back, src);
  }
}

TEST(DelayStage, AppliedDelay) {
  struct Case {
    const char* name;
    int32_t size, delay;
    bool enabled;
    int blocks;
    int32_t applied;
  } cases[] = {
      {"cut to the ring less one block", 1000, 5000, true, 40, 1000 - kFrames},
      {"shorter than a block reads the block just written", 1000, 10, true, 40, 10},
      {"switched off", 1000, 500, false, 40, 0},
      {"waits for its history", 10000, 5000, true, 70, 0},
      {"then jumps to it", 10000, 5000, true, 80, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed;
    DelayLineRequest(feed.line, c.enabled, c.delay);
    DelayLineRealloc(feed.line, c.size);
    feed.Blocks(c.blocks);
    EXPECT_EQ(feed.line.appliedDelay, c.applied);
    EXPECT_TRUE(feed.OutputDelayedBy(c.applied));
  }
}

}  // namespace
}  // namespace brelvox
