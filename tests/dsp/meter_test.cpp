/*
 * Checks the peak meter's ballistics and, across builds, the delay stage as well. Meter holds the
 * state and reading for one chunk size, and each call of Block feeds one block of constant level,
 * so time in these tests is counted in blocks, 48000 / n to the second. Tests either let a level
 * fall through silence or write the state directly before a single block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/meter.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

const MeterKernels& Kernels(int n, IsaBuild build = SelectedBuild()) {
  return BRELVOX_ISA_TABLE(kMeterKernels, build)[ChunkSizeIndex(n)];
}

struct Meter {
  explicit Meter(int n) : n(n), kernels(Kernels(n)) {}
  // Fills 4 * n floats, which are 2 * n stereo frames. The left sign flips from frame to frame, so
  // the peak has to come from the magnitude, while the mean square is still left squared.
  void Block(float left, float right, bool quad = false) {
    std::vector<float> block(4 * n);
    for (int i = 0; i < 4 * n; i += 2) {
      block[i] = (i / 2) % 2 ? -left : left;
      block[i + 1] = right;
    }
    (quad ? kernels.meterBallisticsPeakQuad : kernels.meterBallisticsPeak)(block.data(), &state, &reading);
  }
  int n;
  const MeterKernels& kernels;
  CPeakMeterState state{};
  CPeakMeterReading reading{};
};

TEST(MeterBallistics, PeakDecayAndTwoSecondHoldAtFifteenHundredBlocks) {
  Meter meter(32);
  meter.Block(1.0f, 0.5f);
  EXPECT_EQ(meter.reading.peak[0], 1.0f);
  EXPECT_EQ(meter.reading.held[1], 0.5f);
  meter.Block(0.0f, 0.0f);
  // 0.99846613 is 10^(-1/1500), a fall of 20 dB over the 1500 blocks of a second. The held value
  // later falls by 10^(-2/1500) = 0.9969346 per block, twice as many decibels.
  EXPECT_EQ(meter.reading.peak[0], 0.99846613f);
  EXPECT_EQ(meter.reading.peak[1], 0.5f * 0.99846613f);
  int held = 0;  // silent blocks after the peak during which the held value stays
  while (meter.reading.held[0] == 1.0f) {
    ++held;
    meter.Block(0.0f, 0.0f);
  }
  // 2 s are 3000 blocks. Rounding in the countdown leaves a small rest after them, and one more
  // block uses it up before the fall begins.
  EXPECT_EQ(held, 3001);
  EXPECT_EQ(meter.reading.held[0], 0.9969346f);
  EXPECT_EQ(meter.state.hold[0], 0.0f);
}

TEST(MeterBallistics, TimeConstantsInSecondsForEveryChunkSize) {
  for (int n : kChunkSizes) {
    SCOPED_TRACE(testing::Message() << "N " << n);
    const double blocksPerSecond = 48000.0 / n;
    // At N = 256 a second is 187.5 blocks and rounds to 188, so the expected levels are scaled by
    // second / blocksPerSecond.
    const int second = static_cast<int>(std::lround(blocksPerSecond));
    Meter meter(n);
    meter.Block(1.0f, 1.0f);
    int blocks = 0;
    for (; blocks < second; ++blocks) meter.Block(0.0f, 0.0f);
    EXPECT_NEAR(20.0 * std::log10(meter.reading.peak[0]), -20.0 * second / blocksPerSecond, 0.01);  // 20 dB/s
    while (meter.reading.held[0] == 1.0f) {
      meter.Block(0.0f, 0.0f);
      ++blocks;
    }
    EXPECT_NEAR(blocks / blocksPerSecond, 2.0, 2.5 / blocksPerSecond);  // held for 2 s
    for (int i = 0; i < second; ++i) meter.Block(0.0f, 0.0f);
    // The block that ended the loop above was already the first to fall, hence second + 1.
    EXPECT_NEAR(20.0 * std::log10(meter.reading.held[0]), -40.0 * (second + 1) / blocksPerSecond, 0.05);  // 40 dB/s
    // After about 4 s the held value meets the peak at -80 dB and falls on
    // below it: only a new block peak lifts it again.
    for (int i = 0; i < 2 * second; ++i) meter.Block(0.0f, 0.0f);
    EXPECT_LT(meter.reading.held[0], meter.reading.peak[0]);
    // 2 s of hold and 3 s of fall make about 5 s of silence, at 20 dB/s for the peak.
    EXPECT_NEAR(20.0 * std::log10(meter.reading.peak[0]), -100.0, 0.5);

    // The mean square settles to 1 % in one second.
    Meter quad(n);
    int settle = 0;
    // The limit of 3 s ends the loop even if the average never gets there.
    while (quad.state.meanSquare[0] < 0.99f && settle < 3 * second) {
      quad.Block(1.0f, 0.5f, true);
      ++settle;
    }
    EXPECT_NEAR(settle / blocksPerSecond, 1.0, 0.015);
    EXPECT_NEAR(quad.reading.meanSquare[1], 0.25f * quad.reading.meanSquare[0], 1e-6);
  }
}

TEST(MeterBallistics, HoldRules) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // The hold restarts when the block's own peak reaches the held value, but the value then taken
  // is the meter's peak. In the second case 0.7 exceeds 0.5, and the falling peak 0.9 *
  // 0.99846613, about 0.8986, is still higher than 0.7, so it becomes the held value.
  struct Case {
    const char* name;
    float peak, held, hold;  // left channel state before the block
    float blockPeak;
    float heldAfter, holdAfter;
  } cases[] = {
      {"equal to the held value restarts the hold", 0.4f, 0.5f, 0.1f, 0.5f, 0.5f, 2.0f},
      {"above it holds the falling peak", 0.9f, 0.5f, 0.1f, 0.7f, 0.9f * 0.99846613f, 2.0f},
      {"below it counts the hold down", 0.4f, 0.5f, 0.1f, 0.1f, 0.5f, 0.1f - 0.00066666666f},
      {"the hold ends at zero", 0.4f, 0.5f, 0.0005f, 0.1f, 0.5f, 0.0f},
      {"after the hold the held value falls", 0.4f, 0.5f, 0.0f, 0.1f, 0.5f * 0.9969346f, 0.0f},
      {"a NaN hold still holds", 0.4f, 0.5f, kNaN, 0.1f, 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Meter meter(32);
    meter.state.peak[0] = c.peak;
    meter.state.held[0] = c.held;
    meter.state.hold[0] = c.hold;
    meter.Block(c.blockPeak, 0.0f);
    EXPECT_EQ(meter.reading.held[0], c.heldAfter);
    EXPECT_EQ(meter.state.hold[0], c.holdAfter);
    EXPECT_EQ(meter.reading.held[1], 0.0f);
  }
}

// A block whose squares overflow (samples from about 1.9e19 up) or that holds
// an infinity leaves the readings finite: they fall back to the programme's
// level afterwards (from the largest float, the average in about 20 s, the
// peak in about 40 s, the held value after it).
TEST(MeterBallistics, ReadingsRecoverFromABlockThatOverflows) {
  for (const float level : {1e20f, 3e38f, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(level);
    Meter quad(64);
    quad.Block(level, 0.5f, true);
    for (int i = 0; i < 45000; ++i) quad.Block(0.5f, 0.5f, true);  // 60 s
    EXPECT_NEAR(quad.reading.meanSquare[0], 0.25f, 1e-5);
    EXPECT_NEAR(quad.reading.meanSquare[1], 0.25f, 1e-5);
    EXPECT_EQ(quad.reading.peak[0], 0.5f);
    EXPECT_EQ(quad.reading.held[0], 0.5f);
  }
}

class MeterCrossBuild : public test::CrossBuildTest {};

TEST_P(MeterCrossBuild, SameBytesAsBaseline) {
  const std::vector<float> in = test::RandomFloats(4 * 256 * 8 + 1, 51, -1.5f, 1.5f);
  ExpectSameAsBaseline([&](IsaBuild build) {
    std::vector<float> out;
    for (int n : kChunkSizes) {
      // Each kernel needs its own state, because a call moves the ballistics on by one block.
      CPeakMeterState peak{}, quad{};
      CPeakMeterReading reading{};
      DelayLine<2> line;
      DelayLineRealloc(line, 6 * n);
      // The delay of 3 * n + 5 is no multiple of the block length, so delayed blocks straddle the
      // blocks that were written.
      DelayLineRequest(line, true, 3 * n + 5);
      std::vector<float> delayed(4 * n);
      for (int b = 0; b < 8; ++b) {
        // Starting one float into the vector gives the kernels input that is not aligned for wide
        // vector loads; the extra element in the vector makes room for it.
        const float* block = in.data() + 1 + b * 4 * n;
        Kernels(n, build).meterBallisticsPeak(block, &peak, &reading);
        out.insert(out.end(), reading.peak, reading.peak + 4);
        Kernels(n, build).meterBallisticsPeakQuad(block, &quad, &reading);
        out.insert(out.end(), reading.peak, reading.peak + 6);
        DelayLineMigrate(line);
        Kernels(n, build).delayStageProcess(delayed.data(), line, block);
        out.insert(out.end(), delayed.begin(), delayed.end());
      }
    }
    return test::BytesOf(out);
  });
}

BRELVOX_CROSS_BUILD_SUITE(MeterCrossBuild);

}  // namespace
}  // namespace brelvox
