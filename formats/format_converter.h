// A prepared conversion between one host PCM layout (format, channels per
// frame, fixed frame count) and the float layout of the processing (mono,
// interleaved stereo, or all channels as they are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/aligned.h"

namespace brelvox {

struct AudioFormatConverter;

// One block of `frames` frames: PCM to float, and float to PCM.
using FormatFromWorker = void (*)(AudioFormatConverter& converter, const uint8_t* pcm, float* out);
using FormatToWorker = void (*)(AudioFormatConverter& converter, const float* in, uint8_t* pcm);

// How the used PCM channels map onto the float side.
enum class LayoutClass : int {
  kPlain,                // C = E = F: every sample as it is
  kStridedSingle,        // one channel of wider frames
  kStridedPair,          // two channels of wider frames
  kPairMono,             // a stereo stream folded to mono, mono duplicated back
  kStridedPairMono,      // two channels of wider frames folded to mono
  kSingleStereo,         // a mono stream duplicated to stereo, stereo folded back
  kStridedSingleStereo,  // one channel of wider frames duplicated to stereo
};
constexpr int kLayoutClassCount = 7;

// Never moved or copied; calls on one converter must not overlap (they share
// its scratch buffers).
struct AudioFormatConverter {
  AudioFormatConverter() = default;
  AudioFormatConverter(const AudioFormatConverter&) = delete;
  AudioFormatConverter& operator=(const AudioFormatConverter&) = delete;

  // pcm holds frames x channels samples; out receives frames x floatChannels floats.
  void From(const void* pcm, float* out) { from(*this, static_cast<const uint8_t*>(pcm), out); }
  // Writes only the used channels of each PCM frame.
  void To(const float* in, void* pcm) { to(*this, in, static_cast<uint8_t*>(pcm)); }

  FormatFromWorker from = nullptr;
  FormatToWorker to = nullptr;
  int32_t format = 0;
  uint32_t frames = 0;
  uint32_t channels = 0;       // C: samples per PCM frame
  uint32_t offset = 0;         // first PCM channel used
  uint32_t usedChannels = 0;   // E
  uint32_t floatChannels = 0;  // F
  std::vector<uint8_t> byteScratch;  // frames x bytes x E, only when C != E
  AlignedFloats floatScratch;        // 2 x frames, only when E != F
};

}  // namespace brelvox
