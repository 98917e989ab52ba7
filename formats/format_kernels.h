// The conversion kernels of one processing build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/isa.h"
#include "formats/format_converter.h"
#include "formats/sample_formats.h"

namespace brelvox {

// The fixed 12-frame packet of 24-bit big-endian stereo.
constexpr int kLiveStereoFrames = 12;
constexpr int kLiveStereoBytes = 72;

struct FormatKernels {
  // Indexed by format - 1; count samples.
  void (*decode[kAudioFormatCount])(const uint8_t* pcm, float* out, size_t count);
  void (*encode[kAudioFormatCount])(const float* in, uint8_t* pcm, size_t count);
  // mono = (left + right) * 0.5, the sum rounded to float first; nothing for frames <= 0.
  void (*stereoToMono)(const float* stereo, float* mono, int32_t frames);
  void (*monoToStereo)(const float* mono, float* stereo, int32_t frames);
  void (*stereoToMonoPlanar)(const float* first, const float* second, float* mono, int32_t frames);
  void (*monoToStereoPlanar)(const float* mono, float* first, float* second, int32_t frames);
  // 12 frames: mono = (left + right) * 2^-32 of the two samples in the top of
  // 32-bit words; back, the S24 code of each float in both channels.
  void (*convertS24BeStereoToMono12)(const uint8_t* packet, float* mono);
  void (*convertMonoToS24BeStereo12)(const float* mono, uint8_t* packet);
  // Workers of format converters, indexed by layout class and format - 1.
  FormatFromWorker from[kLayoutClassCount][kAudioFormatCount];
  FormatToWorker to[kLayoutClassCount][kAudioFormatCount];
  // The 12-frame packet as a converter (S24_BE, 2 channels, mode 3).
  FormatFromWorker liveStereoFrom;
  FormatToWorker liveStereoTo;
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::FormatKernels, kFormatKernels)
