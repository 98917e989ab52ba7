// The stateless converter between the host's sample buffers and float: whole
// buffers in any format, mono/stereo folding and duplication, the 12-frame
// 24-bit stereo packet, and the factory of format converters. Any thread may
// use one converter concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/cpu.h"
#include "formats/format_converter.h"
#include "formats/format_kernels.h"

namespace brelvox {

class CAudioConverter : public IsaKernel {
 public:
  explicit CAudioConverter(IsaBuild build);

  IsaBuild Build() const { return build_; }

  // count samples; an unknown format logs "  unhandled format of audio" at
  // FATAL and writes nothing.
  void ConvertFrom(const void* pcm, float* out, size_t count, int32_t format) const;
  void ConvertTo(const float* in, void* pcm, size_t count, int32_t format) const;

  // frames <= 0 writes nothing.
  void StereoToMono(const float* stereo, float* mono, int32_t frames) const;
  void MonoToStereo(const float* mono, float* stereo, int32_t frames) const;
  void StereoToMonoPlanar(const float* first, const float* second, float* mono, int32_t frames) const;
  void MonoToStereoPlanar(const float* mono, float* first, float* second, int32_t frames) const;

  // 72 bytes of 12 stereo frames of S24_BE to and from 12 mono floats.
  void MonoFromLiveStereo(const void* packet, float* mono) const;
  void MonoToLiveStereo(const float* mono, void* packet) const;

  // mode 0: all channels; 1: channel offset to mono; 2: channels offset and
  // offset + 1 as stereo; 3: that pair folded to mono; 4: channel offset
  // duplicated to stereo. Null for an unknown mode or format, a channel count
  // or offset the mode cannot take. Logs nothing of its own but the unknown format.
  std::unique_ptr<AudioFormatConverter> MakeFormatConverter(int32_t format, uint32_t frames, uint32_t channels,
                                                            uint32_t offset, uint32_t mode) const;

 private:
  IsaBuild build_;
  const FormatKernels& kernels_;
};

// A converter running the given build's kernels.
std::unique_ptr<CAudioConverter> CreateAudioConverter(IsaBuild build = SelectedBuild());

// Checks CPU support, then holds the converter of the selected build.
class CAudioConverterHolder : public IsaKernelHolder {
 public:
  CAudioConverterHolder();
  const CAudioConverter& Converter() const { return static_cast<const CAudioConverter&>(*kernel); }
};

// The process-wide converter of the C interface, built at load.
const CAudioConverter& ProcessAudioConverter();

}  // namespace brelvox
