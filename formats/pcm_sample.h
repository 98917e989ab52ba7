// The one rule per format that turns a stored sample into a float (decode)
// and a float into a stored sample (encode). Samples may sit at any address.
//
// Decode: 16-bit codes times the float nearest 1/32767; 24-bit codes placed in
// the top of a 32-bit word, and 32-bit codes rounded to float, times 2^-31;
// float formats keep their bits.
// Encode: p = x * K rounded to float, truncated toward zero, clipped to +-K
// (K = 32767, 8388607, 2147483520); NaN gives 0; float formats keep their bits.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "formats/sample_formats.h"

namespace brelvox {

constexpr float kDecode16 = std::bit_cast<float>(0x38000100u);  // 32769 / 2^30
constexpr float kDecode32 = std::bit_cast<float>(0x30000000u);  // 2^-31
constexpr float kEncode16 = std::bit_cast<float>(0x46FFFE00u);  // 32767
constexpr float kEncode24 = std::bit_cast<float>(0x4AFFFFFEu);  // 2^23 - 1
constexpr float kEncode32 = std::bit_cast<float>(0x4EFFFFFFu);  // 2^31 - 128

constexpr bool IsFloatFormat(int format) { return format == kF32Le || format == kF32Be; }
constexpr bool IsBigEndianFormat(int format) { return format == kS16Be || format == kS24Be || format == kS32Be || format == kF32Be; }

constexpr float EncodeScale(int format) {
  return SampleBytes(format) == 2 ? kEncode16 : SampleBytes(format) == 3 ? kEncode24 : kEncode32;
}

// The integer code of x for the scale k: truncated product, clipped to +-k; NaN gives 0.
inline int32_t EncodeCode(float x, float k) {
  float p = x * k;
  p = p >= k ? k : p;
  p = p <= -k ? -k : p;
  return static_cast<int32_t>(p == p ? p : 0.0f);
}

inline uint32_t LoadWord(const uint8_t* bytes, bool bigEndian) {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return bigEndian ? __builtin_bswap32(word) : word;
}

inline void StoreWord(uint32_t word, uint8_t* bytes, bool bigEndian) {
  if (bigEndian) word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, 4);
}

// A 24-bit sample in the top three bytes of a 32-bit word, the low byte zero.
template <bool kBigEndian>
inline int32_t Load24InWord(const uint8_t* bytes) {
  const uint32_t high = kBigEndian ? bytes[0] : bytes[2], low = kBigEndian ? bytes[2] : bytes[0];
  return static_cast<int32_t>(high << 24 | uint32_t{bytes[1]} << 16 | low << 8);
}

// Integer formats only; the float formats are moved as 32-bit words.
template <int Format>
inline float DecodePcmSample(const uint8_t* bytes) {
  static_assert(!IsFloatFormat(Format) && SampleBytes(Format) != 0);
  constexpr bool kBig = IsBigEndianFormat(Format);
  if constexpr (SampleBytes(Format) == 2) {
    uint16_t code;
    std::memcpy(&code, bytes, 2);
    if constexpr (kBig) code = __builtin_bswap16(code);
    return static_cast<float>(static_cast<int16_t>(code)) * kDecode16;
  } else if constexpr (SampleBytes(Format) == 3) {
    return static_cast<float>(Load24InWord<kBig>(bytes)) * kDecode32;
  } else {
    return static_cast<float>(static_cast<int32_t>(LoadWord(bytes, kBig))) * kDecode32;
  }
}

template <int Format>
inline void EncodePcmSample(float x, uint8_t* bytes) {
  static_assert(!IsFloatFormat(Format) && SampleBytes(Format) != 0);
  constexpr bool kBig = IsBigEndianFormat(Format);
  const auto code = static_cast<uint32_t>(EncodeCode(x, EncodeScale(Format)));
  if constexpr (SampleBytes(Format) == 2) {
    uint16_t half = static_cast<uint16_t>(code);
    if constexpr (kBig) half = __builtin_bswap16(half);
    std::memcpy(bytes, &half, 2);
  } else if constexpr (SampleBytes(Format) == 3) {
    bytes[kBig ? 0 : 2] = static_cast<uint8_t>(code >> 16);
    bytes[1] = static_cast<uint8_t>(code >> 8);
    bytes[kBig ? 2 : 0] = static_cast<uint8_t>(code);
  } else {
    StoreWord(code, bytes, kBig);
  }
}

}  // namespace brelvox
