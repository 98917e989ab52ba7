/*
 * Checks the gain ramp, its factor tables and the crossfade for each chunk size N, a block being
 * 2N frames. The gain moves by 1/480 dB per frame, by multiplying the current gain with a table of
 * rising or falling factors, and stops at the target. The crossfade moves a position by 1/19200
 * per frame and mixes two inputs with it. Both keep their progress in a variable of the caller,
 * which must be passed on from block to block. A final suite compares the bytes of different
 * builds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/chunk_table.h"
#include "dsp/gain_ramp.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

const GainRampKernels& Kernels(int n, IsaBuild build = SelectedBuild()) {
  return BRELVOX_ISA_TABLE(kGainRampKernels, build)[ChunkSizeIndex(n)];
}

// A size without a case gets the 256 table. Its factors begin like those of the smaller sizes, so
// a new chunk size needs a case of its own or its table goes unchecked.
const float* Table(int n, bool rising) {
  switch (n) {
    case 32: return GainRampTables<32>(rising);
    case 48: return GainRampTables<48>(rising);
    case 64: return GainRampTables<64>(rising);
    case 128: return GainRampTables<128>(rising);
    case 240: return GainRampTables<240>(rising);
    default: return GainRampTables<256>(rising);
  }
}

TEST(GainRampTables, FactorsOfTheRamp) {
  struct Case {
    bool rising;
    float first, last;
  } cases[] = {{true, 1.0002398f, 1.0154690f}, {false, 0.99976015f, 0.98476666f}};
  for (const Case& c : cases) {
    const float* table = GainRampTables64(c.rising);
    // The same address is expected: the table of 64 frames is the one for N = 32, not a copy.
    EXPECT_EQ(table, Table(32, c.rising));
    EXPECT_NEAR(table[0], c.first, 1e-7);
    // Index 127 is the right channel of frame 63, whose factor is 10^(64/9600) = 1.0154690, or
    // 64/480 = 0.133 dB.
    EXPECT_NEAR(table[127], c.last, 1e-7);
  }
  // Every size: frame i of 2N gets 10^(+-(i+1)/9600) on both channels.
  for (int n : kChunkSizes)
    for (bool rising : {true, false}) {
      const float* table = Table(n, rising);
      for (int i = 0; i < 2 * n; ++i) {
        // The exponent is 1/480 dB per frame written as a factor: 10^(1/9600) is 20/9600 dB. Frame
        // 0 already has one step, so a block ends with the gain from which the next one goes on.
        const double expected = std::pow(10.0, (rising ? 1 : -1) * (i + 1) / 9600.0);
        ASSERT_NEAR(table[2 * i], expected, 2.5e-7) << "N " << n << " frame " << i;
        ASSERT_EQ(table[2 * i], table[2 * i + 1]);
      }
    }
}

TEST(GainRampTables, BuiltWhileTheLibraryLoads) {
  // Read without any call that could build them: the load built them all.
  auto check = [](const auto& pair, int n) {
    // Reads the table object directly, not through GainRampTables, and samples the right channel
    // of the rising half and the left channel of the falling half.
    for (int i = 0; i < 2 * n; ++i) {
      const float up = float(std::pow(10.0, (i + 1) / 9600.0)), down = float(std::pow(10.0, -(i + 1) / 9600.0));
      ASSERT_NEAR(pair.up.factors[2 * i + 1], up, 2.5e-7) << "N " << n << " frame " << i;
      ASSERT_NEAR(pair.down.factors[2 * i], down, 2.5e-7) << "N " << n << " frame " << i;
    }
  };
  ForEachChunkSize([&]<int N>() { check(kGainRampTables.For<N>(), N); });
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ApplyGainRamp, OneBlockFromCurrentToTarget) {
  // Multiplying can never lift a gain of zero, so a rise from zero starts at 0.0001, which is -80
  // dB; a target of 0.00005 lies below that start and the output stays zero. In the clamped case
  // 0.999 * 1.0154690 would be 1.0145, so the gain is held at 1.
  struct Case {
    const char* name;
    float current, target;
    float firstGain;     // applied to frame 0
    float lastGain;      // applied to frame 63
    float currentAfter;  // NaN: stays NaN
  } cases[] = {
      {"rising from 1 to 2", 1.0f, 2.0f, 1.0002398f, 1.0154690f, 1.0154690f},
      {"falling from 1 to 0.5", 1.0f, 0.5f, 0.99976015f, 0.98476666f, 0.98476666f},
      {"from zero starts at -80 dB", 0.0f, 1.0f, 0.0001f * 1.0002398f, 0.0001f * 1.0154690f, 0.0001f * 1.0154690f},
      {"zero towards a target below -80 dB stays zero", 0.0f, 0.00005f, 0.0f, 0.0f, 0.0f},
      {"clamped at the target", 0.999f, 1.0f, 0.999f * 1.0002398f, 1.0f, 1.0f},
      {"NaN current takes the target", kNaN, 0.5f, 0.5f, 0.5f, 0.5f},
      {"equal gains multiply", 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
      {"NaN target lets the gain fall", 1.0f, kNaN, 0.99976015f, 0.98476666f, 0.98476666f},
      {"no gain is a number: silence", kNaN, kNaN, 0.0f, 0.0f, kNaN},
  };
  // With ones on the left and minus ones on the right the output is the gain itself, and out[1] ==
  // -out[0] shows that both channels get the same gain.
  std::vector<float> in(128, 1.0f);
  for (int i = 1; i < 128; i += 2) in[i] = -1.0f;  // right channel negative
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float current = c.current;
    std::vector<float> out(128);
    EXPECT_EQ(Kernels(32).applyGainRamp(out.data(), in.data(), &current, &c.target), out.data());
    // The tolerance grows with the gain, as float rounding does; the added 1e-12 leaves some room
    // where the gain is zero.
    EXPECT_NEAR(out[0], c.firstGain, 2e-7f * c.firstGain + 1e-12f);
    EXPECT_EQ(out[1], -out[0]);
    EXPECT_NEAR(out[126], c.lastGain, 2e-7f * c.lastGain + 1e-12f);
    EXPECT_EQ(out[127], -out[126]);
    // NaN compares unequal even to itself, so this case needs isnan.
    if (std::isnan(c.currentAfter))
      EXPECT_TRUE(std::isnan(current));
    else
      EXPECT_NEAR(current, c.currentAfter, 2e-7f * c.currentAfter + 1e-12f);
  }
}

TEST(ApplyGainRamp, ReachesTheTargetInTheFortySixthBlockInPlace) {
  for (int n : kChunkSizes) {
    float current = 1.0f;
    const float target = 2.0f;
    // 6.0206 dB at 1/480 dB per frame takes 2890 frames.
    const int frames = 2890;
    // Rounds up to whole blocks: for N = 32, (2890 + 63) / 64 gives 46, for N = 48, (2890 + 95) /
    // 96 gives 31.
    const int arrival = (frames + 2 * n - 1) / (2 * n);
    int blocks = 0;
    // The limit of 1000 turns a ramp that never lands exactly on its target into a failed count
    // and not an endless loop.
    while (current != target && blocks < 1000) {
      std::vector<float> block(4 * n, 0.25f);
      Kernels(n).applyGainRamp(block.data(), block.data(), &current, &target);
      ++blocks;
      EXPECT_LE(block[4 * n - 1], 0.25f * target);
    }
    EXPECT_EQ(blocks, arrival) << "N " << n;
    if (n == 32) {
      EXPECT_EQ(blocks, 46);
    }
    // One more block after the arrival must use exactly the target, 0.25 * 2 = 0.5, with no
    // further drift.
    std::vector<float> block(4 * n, 0.25f);
    Kernels(n).applyGainRamp(block.data(), block.data(), &current, &target);
    EXPECT_EQ(block[0], 0.5f);
    EXPECT_EQ(current, target);
  }
}

// Feeds ones as the first and zeros as the second input, so the output is
// the position itself.
std::vector<float> Positions(int n, bool stereo, CrossfadeState& state) {
  // The A kernel handles 2N mono samples and the B kernel 2N stereo frames, so the buffers differ
  // in size while the position advances by 2N steps in both.
  const int count = (stereo ? 4 : 2) * n;
  std::vector<float> ones(count, 1.0f), zeros(count, 0.0f), out(count);
  const GainRampKernels& k = Kernels(n);
  (stereo ? k.applyRampSegmentsB : k.applyRampSegmentsA)(out.data(), ones.data(), zeros.data(), &state);
  return out;
}

TEST(Crossfade, TwoHundredMillisecondsEachWay) {
  for (int n : kChunkSizes)
    for (bool stereo : {false, true}) {
      SCOPED_TRACE(testing::Message() << "N " << n << (stereo ? " stereo" : " mono"));
      // The fields are the target, then the position: this fades from the second input to the
      // first.
      CrossfadeState state{1.0f, 0.0f};
      std::vector<float> first = Positions(n, stereo, state);
      const int step = stereo ? 2 : 1;
      for (int k = 0; k < 2 * n; ++k) {
        // The first frame is already one step along, so a block of 64 frames ends at 64/19200 =
        // 0.00333.
        ASSERT_NEAR(first[k * step], (k + 1) / 19200.0f, 2e-7f);
        if (stereo) {
          ASSERT_EQ(first[k * step + 1], first[k * step]);
        }
      }
      EXPECT_NEAR(state.position, 2 * n / 19200.0f, 2e-7f);
      // 19200 frames from one end to the other, then copies.
      const int blocks = 19200 / (2 * n) + (19200 % (2 * n) ? 1 : 0);
      // Starts at 1 because the block above has already moved the position. N = 32 needs 300
      // blocks, and N = 256 needs 37.5, rounded up to 38.
      int used = 1;
      while (state.position != 1.0f && used < 2 * blocks) {
        Positions(n, stereo, state);
        ++used;
      }
      // The many small float steps add up with rounding, so the end may be reached one block early
      // or late.
      EXPECT_NEAR(used, blocks, 1);
      EXPECT_EQ(Positions(n, stereo, state), std::vector<float>((stereo ? 4 : 2) * n, 1.0f));
      // Changing the target alone turns the fade around; the position carries on from where it is.
      state.target = 0.0f;
      used = 0;
      while (state.position != 0.0f && used < 2 * blocks) {
        Positions(n, stereo, state);
        ++used;
      }
      EXPECT_NEAR(used, blocks, 1);
      EXPECT_EQ(Positions(n, stereo, state), std::vector<float>((stereo ? 4 : 2) * n, 0.0f));
    }
}

TEST(Crossfade, MixesBothInputsAndHealsANaNPosition) {
  std::vector<float> a(128), b(128), out(128);
  for (int i = 0; i < 128; ++i) {
    a[i] = 0.5f + i;
    b[i] = -2.0f * i;
  }
  CrossfadeState state{0.0f, 0.5f};
  Kernels(32).applyRampSegmentsB(out.data(), a.data(), b.data(), &state);
  const float h = 0.5f - 1.0f / 19200.0f;  // frame 0 while falling from 0.5
  // The position weights the first input and the rest goes to the second: 0.499948 * 0.5 +
  // 0.500052 * 0 = 0.249974.
  EXPECT_NEAR(out[0], h * a[0] + (1 - h) * b[0], 1e-6);
  EXPECT_NEAR(out[1], h * a[1] + (1 - h) * b[1], 1e-5);
  state = {1.0f, std::numeric_limits<float>::quiet_NaN()};
  Kernels(32).applyRampSegmentsA(out.data(), a.data(), b.data(), &state);
  // A NaN position restarts at 0 even though the target is 1. That block does not ramp yet: it is
  // a plain copy of the second input.
  EXPECT_EQ(state.position, 0.0f);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 64), std::vector<float>(b.begin(), b.begin() + 64));
}

class GainRampCrossBuild : public test::CrossBuildTest {};

TEST_P(GainRampCrossBuild, SameBytesAsBaseline) {
  // The largest block is 4 * 256 = 1024 floats and the largest offset 3, so 1030 floats cover each
  // read.
  const std::vector<float> in = test::RandomFloats(1030, 11, -2.0f, 2.0f);
  const std::vector<float> other = test::RandomFloats(1030, 12, -2.0f, 2.0f);
  const std::vector<float> gains = test::RandomFloats(64, 13, 0.0f, 3.0f);
  ExpectSameAsBaseline([&](IsaBuild build) {
    std::vector<float> bytes;
    for (int n : kChunkSizes) {
      const GainRampKernels& k = Kernels(n, build);
      std::vector<float> out(4 * n);
      // Gains are used in pairs as current and target, which gives both rising and falling ramps.
      // Dividing by 3 brings the same values into the 0 to 1 range of a position.
      for (size_t g = 0; g + 1 < gains.size(); g += 2) {
        float current = gains[g];
        k.applyGainRamp(out.data(), in.data() + 1, &current, &gains[g + 1]);
        bytes.insert(bytes.end(), out.begin(), out.end());
        // The gain left behind is compared too, since a difference there would carry over into the
        // next block.
        bytes.push_back(current);
        CrossfadeState state{gains[g + 1] > 1.5f ? 1.0f : 0.0f, gains[g] / 3.0f};
        k.applyRampSegmentsA(out.data(), in.data() + 3, other.data(), &state);
        // Runs on the state that the A kernel has just advanced, so it continues the same fade.
        k.applyRampSegmentsB(out.data(), in.data() + 3, other.data() + 1, &state);
        bytes.insert(bytes.end(), out.begin(), out.end());
        bytes.push_back(state.position);
      }
    }
    return test::BytesOf(bytes);
  });
}

BRELVOX_CROSS_BUILD_SUITE(GainRampCrossBuild);

}  // namespace
}  // namespace brelvox
