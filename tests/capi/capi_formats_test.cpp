/*
 * Checks the sample conversion part of the C interface: format names and sizes, the per-sample
 * decode and encode rules, mono and stereo folding, the 12-frame live packet, and converters that
 * pick channels out of interleaved frames. Expected values are written out as bytes, float bits or
 * integer codes, and output buffers usually carry marker values past their end so that an overrun
 * shows. Float buffers come from an aligned helper, because the conversion calls refuse float
 * pointers that are not aligned. Log lines are checked in two steps: some calls log at once, while
 * others pass through a ring and appear in the capture after FlushRing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "brelvoxa.h"
#include "formats/format_converter.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 64-byte aligned floats filled with a marker value.
struct Floats {
  // The default fill of -7 lies outside what decoded PCM can give (about -1.00003 to 1), so an
  // element that still holds it was not written.
  explicit Floats(size_t count, float fill = -7.0f) {
    buffer.Resize(count);
    for (size_t i = 0; i < count; ++i) buffer.data()[i] = fill;
  }
  float* data() { return buffer.data(); }
  float& operator[](size_t i) { return buffer.data()[i]; }
  // Copies the whole buffer, including any spare element after the converted samples, so one
  // vector comparison checks both the results and the untouched marker.
  std::vector<float> Values() { return std::vector<float>(data(), data() + buffer.size()); }
  AlignedFloats buffer;
};

// Comparing bits tells 0.0 from -0.0 and lets a NaN be matched with its payload, which a float
// comparison can't do.
uint32_t BitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// Stores the code in the width and byte order of an integer format (the _BE formats have even ids).
void PutCode(int32_t format, int width, int64_t code, uint8_t* out) {
  // Byte i of the code, counted from the least significant, goes to index i in the odd formats and
  // to width - 1 - i in the even ones. Code -2 in format 2 is 0xFFFE: 0xFE lands in out[1] and
  // 0xFF in out[0]. The cast to unsigned keeps the two's complement bits of negative codes.
  for (int i = 0; i < width; ++i) out[format % 2 == 0 ? width - 1 - i : i] = uint8_t(uint64_t(code) >> (8 * i));
}

// The width comes from the library itself, so this helper is valid only for formats whose size is
// known; NamesAndSizes pins those sizes.
Bytes CodeBytes(int32_t format, int64_t code) {
  Bytes bytes(brelvoxa_GetBytesFromFormat(format));
  PutCode(format, int(bytes.size()), code, bytes.data());
  return bytes;
}

// Names must match exactly: lower case, a trailing space or newline, a cut-off name, the empty
// string and null all give 0. Aliases without a byte order, such as S16 and FLOAT, map to the
// little-endian id.
TEST(SampleFormats, NamesAndSizes) {
  const struct {
    const char* name;
    int32_t format;
  } names[] = {{"S16_LE", 1}, {"S16", 1},      {"S16_BE", 2},   {"S24_LE", 3}, {"S24", 3},    {"S24_BE", 4},
               {"S32_LE", 5}, {"S32", 5},      {"S32_BE", 6},   {"F32_LE", 7}, {"F32", 7},    {"FLOAT_LE", 7},
               {"FLOAT", 7},  {"F32_BE", 8},   {"FLOAT_BE", 8}, {"s16_le", 0}, {"", 0},       {"S16_LE ", 0},
               {"F32_BE\n", 0}, {"FLOAT_", 0}, {nullptr, 0}};
  for (const auto& c : names) EXPECT_EQ(brelvoxa_GetFormatFromName(c.name), c.format) << (c.name ? c.name : "null");

  // Ids 0 and 9 sit just outside the valid range 1 to 8, so the tables cover both edges. An alias
  // never comes back from the id: 7 gives F32_LE, not FLOAT.
  const char* const canonical[] = {nullptr,  "S16_LE", "S16_BE", "S24_LE", "S24_BE",
                                   "S32_LE", "S32_BE", "F32_LE", "F32_BE", nullptr};
  const int32_t bytes[] = {0, 2, 2, 3, 3, 4, 4, 4, 4, 0};
  test::LogCapture capture;
  for (int32_t format = 0; format <= 9; ++format) {
    EXPECT_STREQ(brelvoxa_GetFormatName(format), canonical[format]) << format;
    EXPECT_EQ(brelvoxa_GetBytesFromFormat(format), bytes[format]) << format;
  }
  EXPECT_EQ(brelvoxa_GetFormatName(-1), nullptr);
  EXPECT_TRUE(capture.Messages().empty()) << "the ring carries the message";
  test::LogCapture::FlushRing();
  // Two lines, though the loop and the -1 call make five lookups of unknown ids: the size lookup
  // logs for 0 and 9, the name lookup returns null silently.
  EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"  unhandled format of audio", "  unhandled format of audio"}));
  EXPECT_EQ(capture.Count(kError, "unhandled"), 2);
}

// Each width has its own scale. 16-bit codes are multiplied by a float close to 1/32767, so 32767
// gives exactly 1.0 and -32768 goes slightly beyond -1. 24-bit and 32-bit codes are scaled by
// 2^-23 and 2^-31, so the lowest code gives exactly -1.0. A 32-bit code is rounded to float
// precision on the way, which is why 2147483647 becomes 1.0 but 2147483520 becomes 0.99999994.
TEST(SampleFormats, DecodeRules) {
  const struct {
    int32_t format;
    Bytes bytes;
    uint32_t expected;  // float bits
  } cases[] = {
      {1, {0xFF, 0x7F}, 0x3F800000},        // 32767: exactly 1.0
      {1, {0x00, 0x80}, BitsOf(-1.000030517578125f)},
      {1, {0x01, 0x00}, 0x38000100},        // the 16-bit factor itself
      {1, {0xFF, 0xFF}, 0xB8000100},
      {2, {0x7F, 0xFF}, 0x3F800000},
      {2, {0x80, 0x00}, BitsOf(-1.000030517578125f)},
      {3, {0x00, 0x00, 0x80}, 0xBF800000},  // -8388608: exactly -1.0
      {3, {0xFF, 0xFF, 0xFF}, BitsOf(-1.1920928955078125e-07f)},
      {3, {0xFF, 0xFF, 0x7F}, BitsOf(0.99999988079071044921875f)},
      {3, {0x01, 0x00, 0x00}, BitsOf(0x1p-23f)},
      {4, {0x80, 0x00, 0x00}, 0xBF800000},
      {4, {0x7F, 0xFF, 0xFF}, BitsOf(8388607.0f / 8388608.0f)},
      {4, {0x40, 0x00, 0x00}, 0x3F000000},
      {5, {0xFF, 0xFF, 0xFF, 0x7F}, 0x3F800000},  // 2147483647 rounds to 2^31
      {5, {0x80, 0xFF, 0xFF, 0x7F}, BitsOf(0.99999994039535522f)},
      {5, {0x00, 0x00, 0x00, 0x80}, 0xBF800000},
      {5, {0x01, 0x00, 0x00, 0x00}, BitsOf(0x1p-31f)},
      {6, {0x7F, 0xFF, 0xFF, 0xFF}, 0x3F800000},
      {6, {0xC0, 0x00, 0x00, 0x00}, 0xBF000000},
      {7, {0x01, 0x00, 0xA0, 0x7F}, 0x7FA00001},  // a signalling NaN keeps its payload
      {7, {0x00, 0x00, 0x80, 0xFF}, 0xFF800000},
      {7, {0x01, 0x00, 0x00, 0x00}, 0x00000001},  // denormal
      {7, {0x00, 0x00, 0x20, 0x40}, 0x40200000},  // 2.5: no clipping
      {8, {0x40, 0x20, 0x00, 0x00}, 0x40200000},
      {8, {0x7F, 0xC0, 0x12, 0x34}, 0x7FC01234},
  };
  for (const auto& c : cases) {
    // One byte past an aligned address: PCM needs no alignment.
    Bytes source(1 + c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), source.begin() + 1);
    // Two floats for a count of one: the second must keep its marker.
    Floats out(2);
    brelvoxa_AudioConvertFrom(source.data() + 1, out.data(), 1, c.format);
    EXPECT_EQ(BitsOf(out[0]), c.expected) << "format " << c.format << " first byte " << int(c.bytes[0]);
    EXPECT_EQ(out[1], -7.0f) << "one sample only";
  }
}

// Input is clipped to -1..1, scaled by 32767, 8388607 or 2147483520, then truncated toward zero.
// The 32-bit scale is 2^31 - 128, the largest float below 2^31, so full scale can't overflow the
// integer. For 0.5 in 16 bits, 16383.5 is cut to 16383. Since the scale is symmetric, the lowest
// code of a width, such as -32768, is never produced; -1 gives -32767.
TEST(SampleFormats, EncodeRulesTruncateClipAndMapNaNToZero) {
  const struct {
    float x;
    int32_t c16, c24, c32;
  } cases[] = {
      {1.0f, 32767, 8388607, 2147483520},
      {-1.0f, -32767, -8388607, -2147483520},
      {2.0f, 32767, 8388607, 2147483520},
      {-2.0f, -32767, -8388607, -2147483520},
      {1.5f, 32767, 8388607, 2147483520},
      {3.0e38f, 32767, 8388607, 2147483520},
      {kInf, 32767, 8388607, 2147483520},
      {-kInf, -32767, -8388607, -2147483520},
      {kNaN, 0, 0, 0},
      {-kNaN, 0, 0, 0},
      {0.0f, 0, 0, 0},
      {-0.0f, 0, 0, 0},
      {0.5f, 16383, 4194303, 1073741760},
      {-0.5f, -16383, -4194303, -1073741760},
      {0.99999994f, 32766, 8388606, 2147483392},  // truncated, not rounded
      {-0.99999994f, -32766, -8388606, -2147483392},
      {0.99999f, 32766, 8388523, 2147462016},
      {0.000001f, 0, 8, 2147},
      {-0.7071068f, -23169, -5931641, -1518500224},
      {0.12345678f, 4045, 1035630, 265121408},
      {1e-40f, 0, 0, 0},
  };
  for (int32_t format = 1; format <= 6; ++format) {
    const int width = brelvoxa_GetBytesFromFormat(format);
    Floats in(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) in[i] = cases[i].x;
    // One guard byte on each side. The leading one also puts the PCM at an odd offset, so the
    // encoder is tested on unaligned output.
    Bytes out(1 + width * std::size(cases) + 1, 0xAA);
    brelvoxa_AudioConvertTo(in.data(), out.data() + 1, uint32_t(std::size(cases)), format);
    EXPECT_EQ(out.front(), 0xAA);
    EXPECT_EQ(out.back(), 0xAA);
    for (size_t i = 0; i < std::size(cases); ++i) {
      // The formats come in pairs of equal width, so the width picks the expected column and
      // CodeBytes supplies the byte order.
      const int32_t code = width == 2 ? cases[i].c16 : width == 3 ? cases[i].c24 : cases[i].c32;
      Bytes written(out.begin() + 1 + width * i, out.begin() + 1 + width * (i + 1));
      EXPECT_EQ(written, CodeBytes(format, code)) << "format " << format << " x " << cases[i].x;
    }
  }
}

// Decodes codes, encodes the floats again and returns the codes that came back.
std::vector<int64_t> RoundTrip(int32_t format, const std::vector<int64_t>& codes) {
  const int width = brelvoxa_GetBytesFromFormat(format);
  Bytes pcm(width * codes.size());
  for (size_t i = 0; i < codes.size(); ++i) PutCode(format, width, codes[i], pcm.data() + width * i);
  Floats floats(codes.size());
  brelvoxa_AudioConvertFrom(pcm.data(), floats.data(), uint32_t(codes.size()), format);
  Bytes back(pcm.size());
  brelvoxa_AudioConvertTo(floats.data(), back.data(), uint32_t(codes.size()), format);
  std::vector<int64_t> result;
  for (size_t i = 0; i < codes.size(); ++i) {
    uint64_t value = 0;
    for (int b = 0; b < width; ++b) {
      // Reads the bytes back with the same index rule as PutCode, least significant byte first.
      const int byte = format % 2 == 0 ? width - 1 - b : b;
      value |= uint64_t(back[width * i + byte]) << (8 * b);
    }
    // Moves the sign bit of the code up to bit 63 so that the arithmetic shift back extends it.
    // For 24 bits the shift is 40, and 0xFFFFFF comes back as -1 rather than 16777215.
    const int shift = 64 - 8 * width;
    result.push_back(int64_t(value << shift) >> shift);
  }
  return result;
}

// Both ends are included and the codes rise by one, so a code's index is code - low; the 16-bit
// checks use this as code + 32768.
std::vector<int64_t> CodesFrom(int64_t low, int64_t high) {
  std::vector<int64_t> codes;
  for (int64_t code = low; code <= high; ++code) codes.push_back(code);
  return codes;
}

// 5 gives 4, -5 gives -4, and 0 stays 0.
int64_t StepTowardZero(int64_t code) { return code - (code > 0) + (code < 0); }

// The loss comes from float rounding followed by truncation. In 16 bits, 512 is a power of two, so
// its product lands back on 512. For 513 the product 513 * 32769 = 16810497 needs 25 bits, one
// more than a float holds; the decoded value is rounded down, scaling by 32767 ends just below
// 513, and truncation gives 512.
TEST(SampleFormats, IntegerCodesRoundTrip) {
  // 16 bits: every code returns except -32768 and 1536 codes between 513 and
  // 32672 in magnitude, which return one step closer to zero.
  const std::vector<int64_t> all16 = CodesFrom(-32768, 32767);
  for (int32_t format : {1, 2}) {
    std::vector<int64_t> back = RoundTrip(format, all16);
    // Differences are counted instead of asserted per code, so a broken rule yields one failure
    // rather than thousands.
    int changed = 0, wrong = 0;
    for (size_t i = 0; i < all16.size(); ++i) {
      const int64_t code = all16[i];
      if (back[i] == code) continue;
      ++changed;
      const bool inBand = std::abs(code) >= 513 && std::abs(code) <= 32672;
      if (back[i] != StepTowardZero(code) || (code != -32768 && !inBand)) ++wrong;
    }
    // The 1536 codes in the band plus -32768.
    EXPECT_EQ(changed, 1537) << format;
    EXPECT_EQ(wrong, 0) << format;
    // -32768 decodes to just beyond -1, is clipped to -1, and encodes as -32767.
    EXPECT_EQ(back[-32768 + 32768], -32767);
    EXPECT_EQ(back[513 + 32768], 512);
    EXPECT_EQ(back[32160 + 32768], 32159);
    EXPECT_EQ(back[512 + 32768], 512);
    EXPECT_EQ(back[32767 + 32768], 32767);
  }
  // 24 bits: every non-zero code returns one step closer to zero.
  const std::vector<int64_t> all24 = CodesFrom(-8388608, 8388607);
  for (int32_t format : {3, 4}) {
    std::vector<int64_t> back = RoundTrip(format, all24);
    int64_t wrong = 0, first = 0;
    // The && evaluates wrong++ only on a mismatch, so wrong counts the failures and first keeps
    // the earliest failing code.
    for (size_t i = 0; i < all24.size(); ++i)
      if (back[i] != StepTowardZero(all24[i]) && wrong++ == 0) first = all24[i];
    EXPECT_EQ(wrong, 0) << "format " << format << ", first at code " << first;
  }
  // 32 bits: small codes step toward zero; large ones keep float precision.
  const struct {
    // Above 2^24 neighbouring codes share a float: 16777217 decodes like 16777216, and scaling
    // takes off one more, giving 16777215 for both. For -1234567891 the nearest float is
    // -1234567936; encoding takes about 74 off the magnitude, and the result is rounded to a
    // multiple of 128, -1234567808.
    int64_t code, back;
  } cases32[] = {{0, 0},
                 {1, 0},
                 {2, 1},
                 {-1, 0},
                 {1 << 30, (1 << 30) - 64},
                 {2147483647, 2147483520},
                 {-2147483648LL, -2147483520},
                 {16777216, 16777215},
                 {16777217, 16777215},
                 {-1234567891, -1234567808}};
  std::vector<int64_t> codes32;
  for (const auto& c : cases32) codes32.push_back(c.code);
  for (int32_t format : {5, 6}) {
    std::vector<int64_t> back = RoundTrip(format, codes32);
    for (size_t i = 0; i < codes32.size(); ++i) EXPECT_EQ(back[i], cases32[i].back) << cases32[i].code;
  }
}

// The float formats copy bits, swapping bytes for format 8, and never do arithmetic that could
// quiet a NaN or flush a denormal. The comparison is made on the PCM bytes, since NaN values would
// compare unequal as floats.
TEST(SampleFormats, FloatFormatsKeepEveryBit) {
  Bytes pcm(4 * 4096);
  uint32_t state = 12345;
  // A fixed linear congruential sequence, so each run sees the same bytes; taking the top byte
  // uses the better mixed bits of the state.
  for (uint8_t& byte : pcm) byte = uint8_t((state = state * 1103515245u + 12345u) >> 24);
  const uint32_t specials[] = {0x7FA00001, 0xFFC00000, 0x7F800000, 0x00000001, 0x80000000};
  // Overwrites the first five samples so that a signalling NaN, a negative NaN, infinity, a
  // denormal and -0.0 are present whatever the sequence gives.
  std::memcpy(pcm.data(), specials, sizeof specials);
  for (int32_t format : {7, 8}) {
    Floats floats(4096);
    brelvoxa_AudioConvertFrom(pcm.data(), floats.data(), 4096, format);
    uint32_t first;
    std::memcpy(&first, floats.data(), 4);
    // The first sample's bytes in memory are 01 00 A0 7F. Format 7 reads them as 0x7FA00001,
    // format 8 in the opposite order as 0x0100A07F.
    EXPECT_EQ(first, format == 7 ? 0x7FA00001u : 0x0100A07Fu);
    Bytes back(pcm.size());
    brelvoxa_AudioConvertTo(floats.data(), back.data(), 4096, format);
    EXPECT_EQ(back, pcm) << format;
  }
}

// Shows which widths keep 1.0. The 16-bit code 32767 decodes back to exactly 1.0, while the 24-bit
// code gives 8388607 / 2^23 and the 32-bit code gives 2147483520 / 2^31, both just below 1.
TEST(SampleFormats, FullScaleFloatThroughEachWidth) {
  const struct {
    int32_t format;
    float back;
  } cases[] = {{1, 1.0f}, {2, 1.0f}, {3, 0.99999988079071044921875f}, {4, 0.99999988079071044921875f},
               {5, 0.99999994039535522f}, {6, 0.99999994039535522f}, {7, 1.0f}, {8, 1.0f}};
  for (const auto& c : cases) {
    Floats in(1, 1.0f), out(1);
    // Four bytes hold one sample of the widest format; narrower ones use only the front.
    Bytes pcm(4);
    brelvoxa_AudioConvertTo(in.data(), pcm.data(), 1, c.format);
    brelvoxa_AudioConvertFrom(pcm.data(), out.data(), 1, c.format);
    EXPECT_EQ(out[0], c.back) << c.format;
  }
}

TEST(SampleFormats, UnknownFormatWritesNothing) {
  test::LogCapture capture;
  Floats floats(4, 0.5f);
  Bytes pcm(16, 0x11);
  for (int32_t format : {0, 9, -1}) {
    brelvoxa_AudioConvertFrom(pcm.data(), floats.data(), 4, format);
    brelvoxa_AudioConvertTo(floats.data(), pcm.data(), 4, format);
  }
  EXPECT_EQ(floats.Values(), std::vector<float>(4, 0.5f));
  EXPECT_EQ(pcm, Bytes(16, 0x11));
  EXPECT_TRUE(capture.Records().empty()) << "the ring carries the message";
  test::LogCapture::FlushRing();
  // Three unknown formats in two directions give six lines.
  EXPECT_EQ(capture.Count(kFatal, "  unhandled format of audio"), 6);
  EXPECT_EQ(capture.Records().size(), 6u);
}

// A count of zero or less is a quiet no-op, also when input and output are the same buffer.
TEST(SampleFormats, ZeroCountWritesNothing) {
  Floats floats(2, 0.5f);
  Bytes pcm(8, 0x11);
  brelvoxa_AudioConvertFrom(pcm.data(), floats.data(), 0, 1);
  brelvoxa_AudioConvertTo(floats.data(), pcm.data(), 0, 1);
  brelvoxa_StereoToMono(floats.data(), floats.data(), 0);
  brelvoxa_MonoToStereo(floats.data(), floats.data(), -1);
  brelvoxa_StereoToMono_Planar(floats.data(), floats.data(), floats.data(), -5);
  brelvoxa_MonoToStereo_Planar(floats.data(), floats.data(), floats.data(), 0);
  EXPECT_EQ(floats.Values(), std::vector<float>(2, 0.5f));
  EXPECT_EQ(pcm, Bytes(8, 0x11));
}

// Each case passes one misaligned float pointer and otherwise aligned ones, so every pointer check
// is exercised by itself. The PCM pointer has no such requirement. The buffers are larger than the
// biggest call needs, 12 floats and a 72-byte packet, so a check that fails to stop the work would
// show up as changed values.
TEST(SampleFormats, UnalignedFloatPointersAreRefusedUntouched) {
  Floats a(64, 0.25f), b(64, 0.25f), third(64, 0.25f);
  Bytes pcm(256, 0x11);
  brelvoxa_audio_converter* converter = brelvoxa_GetAudioConverter(1, 4, 2, 0, 2);
  ASSERT_NE(converter, nullptr);
  float* off = a.data() + 4;  // 16 bytes past a 64-byte boundary
  float* ok = b.data();
  float* ok2 = third.data();
  const struct {
    const char* message;
    std::function<void()> call;
    bool viaRing = false;  // the converter's audio calls
  } cases[] = {
      {"brelvoxa_AudioConvertFrom with unaligned output pointer",
       [&] { brelvoxa_AudioConvertFrom(pcm.data(), off, 8, 1); }},
      {"brelvoxa_AudioConvertTo with unaligned input pointer", [&] { brelvoxa_AudioConvertTo(off, pcm.data(), 8, 1); }},
      {"brelvoxa_StereoToMono with unaligned pointers", [&] { brelvoxa_StereoToMono(ok, off, 4); }},
      {"brelvoxa_StereoToMono with unaligned pointers", [&] { brelvoxa_StereoToMono(off, ok, 4); }},
      {"brelvoxa_MonoToStereo with unaligned pointers", [&] { brelvoxa_MonoToStereo(ok, off, 4); }},
      {"brelvoxa_MonoToStereo with unaligned pointers", [&] { brelvoxa_MonoToStereo(off, ok, 4); }},
      {"brelvoxa_StereoToMono_Planar with unaligned pointers",
       [&] { brelvoxa_StereoToMono_Planar(ok, ok2, off, 4); }},
      {"brelvoxa_StereoToMono_Planar with unaligned pointers",
       [&] { brelvoxa_StereoToMono_Planar(ok, off, ok2, 4); }},
      {"brelvoxa_MonoToStereo_Planar with unaligned pointers",
       [&] { brelvoxa_MonoToStereo_Planar(ok, ok2, off, 4); }},
      {"brelvoxa_MonoToStereo_Planar with unaligned pointers",
       [&] { brelvoxa_MonoToStereo_Planar(off, ok, ok2, 4); }},
      {"brelvoxa_AudioMonoFromLiveStereo with unaligned output pointer",
       [&] { brelvoxa_AudioMonoFromLiveStereo(pcm.data(), off); }},
      {"brelvoxa_AudioMonoToLiveStereo with unaligned input pointer",
       [&] { brelvoxa_AudioMonoToLiveStereo(off, pcm.data()); }},
      {"brelvoxa_AudioConverter_From with unaligned output pointer",
       [&] { brelvoxa_AudioConverter_From(converter, pcm.data(), off); }, true},
      {"brelvoxa_AudioConverter_To with unaligned input pointer",
       [&] { brelvoxa_AudioConverter_To(converter, off, pcm.data()); }, true},
  };
  for (const auto& c : cases) {
    test::LogCapture capture;
    c.call();
    // Direct calls must have logged already, while for the converter's audio calls the capture
    // must still be empty; the two flags are therefore equal.
    EXPECT_EQ(capture.Messages().empty(), c.viaRing) << c.message;
    test::LogCapture::FlushRing();
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(capture.Count(kError, c.message), 1);
    // All four buffers are compared after each case, so a refused call may have written neither to
    // its output nor to its input.
    EXPECT_EQ(a.Values(), std::vector<float>(64, 0.25f)) << c.message;
    EXPECT_EQ(b.Values(), std::vector<float>(64, 0.25f)) << c.message;
    EXPECT_EQ(third.Values(), std::vector<float>(64, 0.25f)) << c.message;
    EXPECT_EQ(pcm, Bytes(256, 0x11)) << c.message;
  }
  brelvoxa_FreeAudioConverter(converter);
}

TEST(MonoStereo, FoldAndDuplicate) {
  Floats stereo(8), mono(4), left(4), right(4);
  const float frames[][2] = {{1.0f, 0.0f}, {3.0e38f, 3.0e38f}, {-0.5f, 0.25f}, {1.0f, 0x1p-24f}};
  // Fills the interleaved and the planar buffers from the same frames, so both fold variants must
  // meet the same expected values.
  for (int i = 0; i < 4; ++i) stereo[2 * i] = left[i] = frames[i][0], stereo[2 * i + 1] = right[i] = frames[i][1];
  // The sum rounds to float before the halving: it overflows to infinity, and 1 + 2^-24 rounds to 1.
  const std::vector<float> expected = {0.5f, kInf, -0.125f, 0.5f, -7.0f};
  Floats out(5);
  brelvoxa_StereoToMono(stereo.data(), out.data(), 4);
  EXPECT_EQ(out.Values(), expected);
  Floats outPlanar(5);
  brelvoxa_StereoToMono_Planar(left.data(), right.data(), outPlanar.data(), 4);
  EXPECT_EQ(outPlanar.Values(), expected);

  for (int i = 0; i < 4; ++i) mono[i] = 0.25f * float(i + 1);
  Floats twice(9), first(5), second(5);
  brelvoxa_MonoToStereo(mono.data(), twice.data(), 4);
  EXPECT_EQ(twice.Values(), (std::vector<float>{0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1.0f, 1.0f, -7.0f}));
  brelvoxa_MonoToStereo_Planar(mono.data(), first.data(), second.data(), 4);
  EXPECT_EQ(first.Values(), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, -7.0f}));
  EXPECT_EQ(second.Values(), first.Values());
}

// The packet is 12 frames of two big-endian 24-bit samples: 12 * 2 * 3 = 72 bytes. Decoding
// averages the two channels, for example 0x7FFFFF and 0x800000 give (8388607 - 8388608) / 2^23 / 2
// = -2^-24. Encoding writes the same sample to both channels.
TEST(LiveStereo, PacketToMonoAndBack) {
  const struct {
    Bytes left, right;
    float mono;
  } decodes[] = {
      {{0x40, 0x00, 0x00}, {0x40, 0x00, 0x00}, 0.5f},
      {{0x7F, 0xFF, 0xFF}, {0x7F, 0xFF, 0xFF}, 0.99999988079071044921875f},
      {{0x7F, 0xFF, 0xFF}, {0x80, 0x00, 0x01}, 0.0f},
      {{0x80, 0x00, 0x00}, {0x80, 0x00, 0x00}, -1.0f},
      {{0x7F, 0xFF, 0xFF}, {0x80, 0x00, 0x00}, -0x1p-24f},
      {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x00}, 0x1p-24f},
  };
  Bytes packet;
  // The six cases run twice to fill the 12 frames, which puts each of them at two positions in the
  // packet.
  for (int i = 0; i < 12; ++i) {
    const auto& c = decodes[i % std::size(decodes)];
    packet.insert(packet.end(), c.left.begin(), c.left.end());
    packet.insert(packet.end(), c.right.begin(), c.right.end());
  }
  Floats mono(13);
  brelvoxa_AudioMonoFromLiveStereo(packet.data(), mono.data());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(mono[i], decodes[i % std::size(decodes)].mono) << i;
  EXPECT_EQ(mono[12], -7.0f);

  const struct {
    float x;
    Bytes sample;
  } encodes[] = {{1.0f, {0x7F, 0xFF, 0xFF}}, {-1.0f, {0x80, 0x00, 0x01}}, {2.0f, {0x7F, 0xFF, 0xFF}},
                 {kNaN, {0x00, 0x00, 0x00}}, {-kInf, {0x80, 0x00, 0x01}}, {0.5f, {0x3F, 0xFF, 0xFF}}};
  Floats in(12);
  for (int i = 0; i < 12; ++i) in[i] = encodes[i % std::size(encodes)].x;
  // 72 packet bytes and one guard byte.
  Bytes out(73, 0xAA);
  brelvoxa_AudioMonoToLiveStereo(in.data(), out.data());
  EXPECT_EQ(out[72], 0xAA);
  for (int i = 0; i < 12; ++i) {
    const Bytes& sample = encodes[i % std::size(encodes)].sample;
    // Frame i starts at byte 6i, with its left sample first and its right sample three bytes
    // later.
    EXPECT_EQ(Bytes(out.begin() + 6 * i, out.begin() + 6 * i + 3), sample) << i;
    EXPECT_EQ(Bytes(out.begin() + 6 * i + 3, out.begin() + 6 * i + 6), sample) << i;
  }
}

// The selected channels must fit the source: modes 2 and 3 take two, modes 1 and 4 one, and mode 0
// takes all. The offset plus that number may not exceed the channel count, so offset 2 of 4 is
// accepted for a pair but 3 of 4 is not, and mode 0 accepts only offset 0. Offset 0xFFFFFFFF must
// be refused although adding 1 in 32 bits would wrap to 0. Zero frames are accepted.
TEST(FormatConverters, RefusalsAndTheirMessages) {
  const struct {
    uint32_t format, frames, channels, offset, mode;
    const char* message;  // null: accepted; "": refused without a message of its own
  } cases[] = {
      {1, 32, 2, 0, 5, "brelvoxa_GetAudioConverter invalid target mode"},
      {1, 32, 2, 0, 0xFFFFFFFF, "brelvoxa_GetAudioConverter invalid target mode"},
      {1, 32, 1, 0, 2, "brelvoxa_GetAudioConverter can not extract more than in source"},
      {1, 32, 1, 0, 3, "brelvoxa_GetAudioConverter can not extract more than in source"},
      {1, 32, 0, 0, 1, "brelvoxa_GetAudioConverter can not extract more than in source"},
      {1, 32, 4, 3, 2, "brelvoxa_GetAudioConverter offset too high"},
      {1, 32, 2, 1, 0, "brelvoxa_GetAudioConverter offset too high"},
      {1, 32, 3, 2, 2, "brelvoxa_GetAudioConverter offset too high"},
      {1, 32, 3, 3, 1, "brelvoxa_GetAudioConverter offset too high"},
      {1, 32, 3, 0xFFFFFFFF, 4, "brelvoxa_GetAudioConverter offset too high"},  // a negative offset
      {1, 32, 0, 0, 0, ""},
      {4, 12, 2, 0, 3, nullptr},
      {1, 32, 4, 2, 2, nullptr},
      {1, 32, 3, 1, 2, nullptr},
      {8, 32, 6, 0, 0, nullptr},
      {3, 0, 1, 0, 4, nullptr},
  };
  for (const auto& c : cases) {
    test::LogCapture capture;
    brelvoxa_audio_converter* converter = brelvoxa_GetAudioConverter(c.format, c.frames, c.channels, c.offset, c.mode);
    EXPECT_EQ(converter != nullptr, c.message == nullptr) << c.channels << " " << c.offset << " " << c.mode;
    if (c.message && *c.message)
      EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
    else
      EXPECT_TRUE(capture.Messages().empty()) << capture.Messages()[0];
    // Has to follow the message checks: for the refused cases the handle is null, and freeing null
    // logs a line of its own.
    brelvoxa_FreeAudioConverter(converter);
  }
  // An unknown format: only the bytes-per-sample line, through the ring.
  for (uint32_t format : {0u, 9u}) {
    test::LogCapture capture;
    EXPECT_EQ(brelvoxa_GetAudioConverter(format, 32, 2, 0, 2), nullptr);
    test::LogCapture::FlushRing();
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"  unhandled format of audio"});
  }
}

TEST(FormatConverters, NullConverter) {
  test::LogCapture capture;
  Floats floats(4, 0.5f);
  Bytes pcm(8, 0x11);
  brelvoxa_AudioConverter_From(nullptr, pcm.data(), floats.data());
  brelvoxa_AudioConverter_To(nullptr, floats.data(), pcm.data());
  // The audio calls log through the ring, freeing does not.
  EXPECT_TRUE(capture.Messages().empty());
  // Flushing before the free call fixes the order of the lines, since the free call logs directly
  // and would otherwise come ahead of the two still in the ring.
  test::LogCapture::FlushRing();
  brelvoxa_FreeAudioConverter(nullptr);
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{"brelvoxa_AudioConverter_From without converter",
                                      "brelvoxa_AudioConverter_To without converter",
                                      "brelvoxa_FreeAudioConverter without converter"}));
  EXPECT_EQ(capture.Count(kError, "without converter"), 3);
  EXPECT_EQ(floats.Values(), std::vector<float>(4, 0.5f));
  EXPECT_EQ(pcm, Bytes(8, 0x11));
}

// A converter of the process, freed at the end of the scope.
struct Converter {
  Converter(uint32_t format, uint32_t frames, uint32_t channels, uint32_t offset, uint32_t mode)
      : handle(brelvoxa_GetAudioConverter(format, frames, channels, offset, mode)) {}
  // Runs also when a failed ASSERT leaves the test early, so the handle is released on each path.
  ~Converter() { brelvoxa_FreeAudioConverter(handle); }
  brelvoxa_audio_converter* handle;
};

// Lets the tests write PCM as one row per frame.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(FormatConverters, StridedChannelsLeaveTheOthersAlone) {
  // S16_LE pair at offset 2 of 4 channels: bytes 4 to 7 of every 8-byte frame.
  Converter pair(1, 3, 4, 2, 2);
  ASSERT_NE(pair.handle, nullptr);
  // The first two samples of each row belong to channels 0 and 1 and hold counting bytes, which
  // must come back unchanged. The converted pair holds 32767 and -32768, then 1 and -1, then 0 and
  // 16384.
  Bytes pcm = Concat({{1, 2, 3, 4, 0xFF, 0x7F, 0x00, 0x80},
                      {5, 6, 7, 8, 0x01, 0x00, 0xFF, 0xFF},
                      {9, 10, 11, 12, 0x00, 0x00, 0x00, 0x40}});
  Floats floats(7);
  brelvoxa_AudioConverter_From(pair.handle, pcm.data(), floats.data());
  EXPECT_EQ(floats.Values(), (std::vector<float>{1.0f, -1.000030517578125f, 0x1p-15f * 1.000030517578125f,
                                                 -0x1p-15f * 1.000030517578125f, 0.0f, 16384 * 3.0518509447574615e-05f,
                                                 -7.0f}));
  for (int i = 0; i < 6; ++i) floats[i] = i % 2 ? -0.5f : 0.5f;
  brelvoxa_AudioConverter_To(pair.handle, floats.data(), pcm.data());
  // 0.5 encodes as 16383, bytes FF 3F, and -0.5 as -16383, which is 0xC001, bytes 01 C0.
  EXPECT_EQ(pcm, Concat({{1, 2, 3, 4, 0xFF, 0x3F, 0x01, 0xC0},
                         {5, 6, 7, 8, 0xFF, 0x3F, 0x01, 0xC0},
                         {9, 10, 11, 12, 0xFF, 0x3F, 0x01, 0xC0}}));

  // S24_BE single channel at offset 2 of 3: frame i's sample is bytes 9i + 6 to 9i + 8.
  Converter single(4, 2, 3, 2, 1);
  ASSERT_NE(single.handle, nullptr);
  Bytes pcm24 = Concat({{1, 2, 3, 4, 5, 6, 0x80, 0x00, 0x00}, {7, 8, 9, 10, 11, 12, 0x40, 0x00, 0x00}});
  Floats mono(3);
  brelvoxa_AudioConverter_From(single.handle, pcm24.data(), mono.data());
  EXPECT_EQ(mono.Values(), (std::vector<float>{-1.0f, 0.5f, -7.0f}));
  mono[0] = 1.0f, mono[1] = kNaN;
  brelvoxa_AudioConverter_To(single.handle, mono.data(), pcm24.data());
  EXPECT_EQ(pcm24, Concat({{1, 2, 3, 4, 5, 6, 0x7F, 0xFF, 0xFF}, {7, 8, 9, 10, 11, 12, 0, 0, 0}}));
}

TEST(FormatConverters, FoldAndDuplicateAroundTheSampleRule) {
  // Pair to mono, F32_LE: the fold of the decoded floats.
  Converter pairMono(7, 3, 2, 0, 3);
  ASSERT_NE(pairMono.handle, nullptr);
  // The floats in memory serve directly as F32_LE input. The frames fold to 0, 1 and infinity, the
  // last because the sum overflows before it is halved.
  const float stereo[] = {1.0f, -1.0f, 1.0f, 1.0f, 3.0e38f, 3.0e38f};
  Floats mono(4);
  brelvoxa_AudioConverter_From(pairMono.handle, stereo, mono.data());
  EXPECT_EQ(mono.Values(), (std::vector<float>{0.0f, 1.0f, kInf, -7.0f}));

  // Mono into both channels of an S16_LE pair.
  Converter pairMono16(1, 2, 2, 0, 3);
  Floats in(2, 0.5f);
  Bytes pcm(8, 0xAA);
  brelvoxa_AudioConverter_To(pairMono16.handle, in.data(), pcm.data());
  EXPECT_EQ(pcm, (Bytes{0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F}));

  // One channel to stereo: the fold happens on floats, before the encoding
  // truncates (0.75 * 32767 = 24575.25).
  Converter singleStereo(1, 2, 1, 0, 4);
  Floats pairIn(4);
  pairIn[0] = 1.0f, pairIn[1] = 0.5f, pairIn[2] = 3.0e38f, pairIn[3] = 3.0e38f;
  Bytes one(5, 0xAA);
  brelvoxa_AudioConverter_To(singleStereo.handle, pairIn.data(), one.data());
  // The second pair folds to infinity, which clips to 32767, bytes FF 7F; the last byte is a
  // guard.
  EXPECT_EQ(one, (Bytes{0xFF, 0x5F, 0xFF, 0x7F, 0xAA}));

  Converter singleStereo24(3, 2, 1, 0, 4);
  const Bytes pcm24 = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
  Floats out(5);
  brelvoxa_AudioConverter_From(singleStereo24.handle, pcm24.data(), out.data());
  EXPECT_EQ(out.Values(), (std::vector<float>{0.99999988079071044921875f, 0.99999988079071044921875f, -1.0f, -1.0f,
                                              -7.0f}));

  // One channel of three, duplicated; back, the fold into that channel only.
  Converter strided(1, 2, 3, 1, 4);
  // A frame is 6 bytes and channel 1 occupies bytes 6i + 2 and 6i + 3. The samples are 32767 and
  // 0x8001, which is -32767 and so decodes to exactly -1.0.
  Bytes frames = {1, 2, 0xFF, 0x7F, 3, 4, 5, 6, 0x01, 0x80, 7, 8};
  Floats spread(5);
  brelvoxa_AudioConverter_From(strided.handle, frames.data(), spread.data());
  EXPECT_EQ(spread.Values(), (std::vector<float>{1.0f, 1.0f, -1.0f, -1.0f, -7.0f}));
  // The first pair folds to 0.25, and 0.25 * 32767 = 8191.75 is cut to 8191, bytes FF 1F. A NaN in
  // one channel makes the whole fold NaN, which encodes as 0.
  spread[0] = 0.5f, spread[1] = 0.0f, spread[2] = kNaN, spread[3] = 1.0f;
  brelvoxa_AudioConverter_To(strided.handle, spread.data(), frames.data());
  EXPECT_EQ(frames, (Bytes{1, 2, 0xFF, 0x1F, 3, 4, 5, 6, 0x00, 0x00, 7, 8}));
}

TEST(FormatConverters, AllChannelsAndTheLivePacket) {
  // Six channels of S32_BE, in order, no regrouping.
  Converter all(6, 2, 6, 0, 0);
  ASSERT_NE(all.handle, nullptr);
  Floats in(12), decoded(12);
  Bytes expected(48);
  // Neighbouring samples share a magnitude and differ in sign: 1, -1, 0.5, -0.5 and so on down to
  // 2^-5. Swapped or regrouped channels would therefore change the bytes.
  for (int i = 0; i < 12; ++i) {
    const int sign = i % 2 ? -1 : 1;
    in[i] = float(sign) * std::ldexp(1.0f, -i / 2);
    decoded[i] = in[i] * 0.99999994039535522f;
    // 2147483520 is a multiple of 128, so shifting it right by up to 5 is exact and matches the
    // scaled float without truncation.
    PutCode(6, 4, sign * (2147483520LL >> (i / 2)), expected.data() + 4 * i);
  }
  Bytes pcm(48);
  brelvoxa_AudioConverter_To(all.handle, in.data(), pcm.data());
  EXPECT_EQ(pcm, expected);
  Floats back(12);
  brelvoxa_AudioConverter_From(all.handle, pcm.data(), back.data());
  EXPECT_EQ(back.Values(), decoded.Values());

  // The 12-frame S24_BE packet converts as the live-stereo helpers do.
  Converter live(4, 12, 2, 0, 3);
  ASSERT_NE(live.handle, nullptr);
  Bytes packet(72);
  // 37 is odd, so the 72 bytes are all different modulo 256 and a misplaced byte changes the
  // result.
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(37 * i + 11);
  Floats viaConverter(12), viaHelper(12);
  brelvoxa_AudioConverter_From(live.handle, packet.data(), viaConverter.data());
  brelvoxa_AudioMonoFromLiveStereo(packet.data(), viaHelper.data());
  // A 24-bit code never decodes to NaN, so comparing the floats by value is enough here.
  EXPECT_EQ(viaConverter.Values(), viaHelper.Values());
  Bytes a(72), b(72);
  brelvoxa_AudioConverter_To(live.handle, viaConverter.data(), a.data());
  brelvoxa_AudioMonoToLiveStereo(viaConverter.data(), b.data());
  EXPECT_EQ(a, b);

  // No frames: nothing read or written.
  Converter empty(1, 0, 2, 0, 3);
  ASSERT_NE(empty.handle, nullptr);
  Floats untouched(2, 0.5f);
  Bytes bytes(4, 0x11);
  brelvoxa_AudioConverter_From(empty.handle, bytes.data(), untouched.data());
  brelvoxa_AudioConverter_To(empty.handle, untouched.data(), bytes.data());
  EXPECT_EQ(untouched.Values(), std::vector<float>(2, 0.5f));
  EXPECT_EQ(bytes, Bytes(4, 0x11));
}

}  // namespace
}  // namespace brelvox
