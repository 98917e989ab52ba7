/*
 * Checks sample format conversion from two sides. The builder tests look at what
 * MakeFormatConverter chooses or refuses for a format, channel count, offset and mode, without
 * converting a sample. The cross-build test runs the converters on awkward floats and random PCM,
 * collects all results in one byte vector per build and requires it to equal the baseline's.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/aligned.h"
#include "formats/audio_converter.h"
#include "tests/support/cross_build.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

// Negative, so it can't collide with a LayoutClass index; the test has to branch on it before
// indexing the kernel tables.
constexpr int kLive = -1;  // the dedicated 12-frame packet workers

TEST(FormatConverterBuilder, ChoosesTheLayoutAndSizesTheScratch) {
  const IsaBuild build = SelectedBuild();
  auto audio = CreateAudioConverter(build);
  const FormatKernels& kernels = BRELVOX_ISA_TABLE(kFormatKernels, build);
  // Strided layouts need byte scratch of frames * used channels * sample size: format 4 with 12
  // frames and a pair takes 12 * 2 * 3 = 72. Modes 3 and 4 need float scratch of two floats per
  // frame, here 24. The live workers require format 4, 12 frames and exactly two channels in mode
  // 3; changing any one of these falls back to a general layout.
  const struct {
    int32_t format;
    uint32_t frames, channels, offset, mode;
    int layout;  // LayoutClass, or kLive
    uint32_t used, floats;
    size_t byteScratch, floatScratch;
  } cases[] = {
      {1, 32, 2, 0, 0, int(LayoutClass::kPlain), 2, 2, 0, 0},
      {2, 32, 1, 0, 0, int(LayoutClass::kPlain), 1, 1, 0, 0},
      {5, 32, 6, 0, 0, int(LayoutClass::kPlain), 6, 6, 0, 0},
      {1, 32, 2, 0, 2, int(LayoutClass::kPlain), 2, 2, 0, 0},
      {8, 32, 1, 0, 1, int(LayoutClass::kPlain), 1, 1, 0, 0},
      {1, 32, 4, 2, 2, int(LayoutClass::kStridedPair), 2, 2, 128, 0},
      {1, 32, 2, 0, 1, int(LayoutClass::kStridedSingle), 1, 1, 64, 0},
      {3, 32, 2, 0, 3, int(LayoutClass::kPairMono), 2, 1, 0, 64},
      {4, 12, 2, 0, 3, kLive, 2, 1, 0, 24},
      {4, 24, 2, 0, 3, int(LayoutClass::kPairMono), 2, 1, 0, 48},
      {3, 12, 2, 0, 3, int(LayoutClass::kPairMono), 2, 1, 0, 24},
      {4, 12, 3, 0, 3, int(LayoutClass::kStridedPairMono), 2, 1, 72, 24},
      {6, 16, 5, 3, 3, int(LayoutClass::kStridedPairMono), 2, 1, 128, 32},
      {7, 16, 1, 0, 4, int(LayoutClass::kSingleStereo), 1, 2, 0, 32},
      {8, 16, 3, 2, 4, int(LayoutClass::kStridedSingleStereo), 1, 2, 64, 32},
      {4, 16, 3, 1, 1, int(LayoutClass::kStridedSingle), 1, 1, 48, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " C " << c.channels << " O " << c.offset << " mode "
                                    << c.mode);
    auto converter = audio->MakeFormatConverter(c.format, c.frames, c.channels, c.offset, c.mode);
    ASSERT_NE(converter, nullptr);
    if (c.layout == kLive) {
      EXPECT_EQ(converter->from, kernels.liveStereoFrom);
      EXPECT_EQ(converter->to, kernels.liveStereoTo);
    } else {
      // Format numbers start at 1 while the kernel tables start at 0.
      EXPECT_EQ(converter->from, kernels.from[c.layout][c.format - 1]);
      EXPECT_EQ(converter->to, kernels.to[c.layout][c.format - 1]);
    }
    EXPECT_EQ(converter->usedChannels, c.used);
    EXPECT_EQ(converter->floatChannels, c.floats);
    EXPECT_EQ(converter->byteScratch.size(), c.byteScratch);
    EXPECT_EQ(converter->floatScratch.size(), c.floatScratch);
    EXPECT_TRUE(IsAligned64(converter->floatScratch.data()));
  }
}

TEST(FormatConverterBuilder, Refusals) {
  auto audio = CreateAudioConverter(SelectedBuild());
  // The used channels must fit: a pair at offset 2 of 3 channels is refused, at offset 1 it is
  // made. Offset 0xFFFFFFFF plus one channel wraps to 0 in 32 bits, so a check on the plain sum
  // would let it through.
  const struct {
    int32_t format;
    uint32_t channels, offset, mode;
    bool made;
  } cases[] = {
      {1, 2, 0, 5, false}, {1, 2, 1, 0, false}, {1, 0, 0, 0, false},          {1, 3, 2, 2, false},
      {1, 3, 1, 2, true},  {1, 1, 0, 3, false}, {1, 3, 0xFFFFFFFF, 1, false}, {1, 6, 0, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(audio->MakeFormatConverter(c.format, 32, c.channels, c.offset, c.mode) != nullptr, c.made)
        << c.channels << " " << c.offset << " " << c.mode;
  test::LogCapture capture;
  for (uint32_t mode = 0; mode <= 4; ++mode) {
    EXPECT_EQ(audio->MakeFormatConverter(0, 32, 2, 0, mode), nullptr);
    EXPECT_EQ(audio->MakeFormatConverter(9, 32, 2, 0, mode), nullptr);
  }
  test::LogCapture::FlushRing();
  // Five modes times two bad formats give ten messages. The ring has to be flushed first, or some
  // might not have reached the capture yet.
  EXPECT_EQ(capture.Count(kError, "  unhandled format of audio"), 10);
}

// Inputs that reach every branch of the rules: NaNs, infinities, signed
// zeros, denormals, values beyond full scale and just inside it.
std::vector<float> TestFloats(size_t count, uint32_t seed) {
  std::vector<float> values = test::RandomFloats(count, seed, -1.5f, 1.5f);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            -0.0f, 1e-40f, -1e-40f, 3.0e38f, -3.0e38f, 1.0f, -1.0f, 0.99999994f, -0.99999994f,
                            0.5f / 32767.0f, 1.5f / 32767.0f, 0.5f / 8388607.0f};
  // The 16 specials land at indices 0, 3, 6 and so on up to 45. A step of three shifts them
  // through the vector lanes and keeps ordinary values beside them.
  for (size_t i = 0; i < std::size(specials) && 3 * i < count; ++i) values[3 * i] = specials[i];
  return values;
}

test::Bytes TestBytes(size_t count, uint32_t seed) {
  std::vector<float> random = test::RandomFloats(count, seed, 0.0f, 256.0f);
  test::Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(random[i]);
  return bytes;
}

void Append(test::Bytes& all, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  all.insert(all.end(), p, p + bytes);
}

class FormatKernelsCrossBuild : public test::CrossBuildTest {};

TEST_P(FormatKernelsCrossBuild, SameBytesAsBaseline) {
  constexpr size_t kCount = 1029;  // odd, past several vector widths
  // One extra element on each input lets the conversions start one float and one byte in; four
  // bytes per sample is room for the widest format.
  const std::vector<float> floats = TestFloats(kCount + 1, 3);
  const test::Bytes pcm = TestBytes(4 * kCount + 1, 4);
  // Channel arrangements of every layout class: (channels, offset, mode).
  const uint32_t layouts[][3] = {{1, 0, 0}, {2, 0, 0}, {6, 0, 0}, {3, 2, 1}, {4, 1, 2}, {2, 0, 3},
                                 {5, 3, 3}, {1, 0, 4}, {3, 1, 4}, {2, 0, 1}, {2, 0, 2}};
  constexpr uint32_t kFrames = 61;
  ExpectSameAsBaseline([&](IsaBuild build) {
    auto audio = CreateAudioConverter(build);
    test::Bytes out;
    std::vector<float> f(kCount);
    test::Bytes b(4 * kCount);
    for (int32_t format = 1; format <= kAudioFormatCount; ++format) {
      // Unaligned on both sides.
      audio->ConvertTo(floats.data() + 1, b.data(), kCount, format);
      // All of b is appended, even where a narrow format fills only part of it, so a write past
      // the end that differs from the baseline is caught too.
      Append(out, b.data(), b.size());
      audio->ConvertFrom(pcm.data() + 1, f.data(), kCount, format);
      Append(out, f.data(), 4 * f.size());
    }
    // 514 frames need 1028 floats in stereo, which just fits the 1029 available.
    const int32_t frames = int32_t(kCount / 2);
    audio->StereoToMono(floats.data(), f.data(), frames);
    Append(out, f.data(), 4 * frames);
    audio->StereoToMonoPlanar(floats.data(), floats.data() + frames, f.data(), frames);
    Append(out, f.data(), 4 * frames);
    audio->MonoToStereo(floats.data(), f.data(), frames);
    Append(out, f.data(), 8 * frames);
    audio->MonoToStereoPlanar(floats.data(), f.data(), f.data() + frames, frames);
    Append(out, f.data(), 8 * frames);
    audio->MonoFromLiveStereo(pcm.data(), f.data());
    Append(out, f.data(), 4 * kLiveStereoFrames);
    audio->MonoToLiveStereo(floats.data(), b.data());
    Append(out, b.data(), kLiveStereoBytes);

    for (int32_t format = 1; format <= kAudioFormatCount; ++format) {
      for (const auto& layout : layouts) {
        auto converter = audio->MakeFormatConverter(format, kFrames, layout[0], layout[1], layout[2]);
        converter->From(pcm.data(), f.data());
        Append(out, f.data(), 4 * kFrames * converter->floatChannels);
        // Strided layouts write only the channels they own. Filling b with known PCM first, then
        // comparing every channel of the frame, reveals a build that disturbs the others. The
        // source is one byte longer than b, hence end() - 1.
        std::copy(pcm.begin(), pcm.end() - 1, b.begin());
        converter->To(floats.data(), b.data());
        Append(out, b.data(), size_t(SampleBytes(format)) * kFrames * layout[0]);
      }
      // Repeats the 12-frame stereo packet for every format; format 4 reaches the live workers
      // this way, while format 3 takes the general pair layout.
      auto packet = audio->MakeFormatConverter(format, kLiveStereoFrames, 2, 0, 3);
      packet->From(pcm.data(), f.data());
      packet->To(floats.data(), b.data());
      Append(out, f.data(), 4 * kLiveStereoFrames);
      Append(out, b.data(), kLiveStereoBytes);
    }
    return out;
  });
}

BRELVOX_CROSS_BUILD_SUITE(FormatKernelsCrossBuild);

}  // namespace
}  // namespace brelvox
