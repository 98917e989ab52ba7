// PCM sample formats at the library's boundary: identifiers, names and sizes.
#pragma once

#include <cstdint>

namespace brelvox {

// Sample format identifiers; 0 is no format.
enum AudioFormat : int32_t {
  kFormatNone = 0,
  kS16Le = 1,
  kS16Be = 2,
  kS24Le = 3,
  kS24Be = 4,
  kS32Le = 5,
  kS32Be = 6,
  kF32Le = 7,
  kF32Be = 8,
};
constexpr int kAudioFormatCount = 8;

constexpr bool IsAudioFormat(int32_t format) { return format >= kS16Le && format <= kF32Be; }

// 2, 3 or 4 for a format; 0 for anything else.
constexpr int32_t SampleBytes(int32_t format) {
  return format == kS16Le || format == kS16Be   ? 2
         : format == kS24Le || format == kS24Be ? 3
         : IsAudioFormat(format)                ? 4
                                                : 0;
}

// SampleBytes, logging "  unhandled format of audio" at ERROR (ring logger)
// for an unknown format.
int32_t GetBytesFromFormat(int32_t format);

// The canonical name ("S16_LE" ... "F32_BE"); null outside 1..8.
const char* FormatName(int32_t format);
// The format of a name, compared exactly with every accepted name; 0 for null or unknown.
int32_t FormatFromName(const char* name);

}  // namespace brelvox
