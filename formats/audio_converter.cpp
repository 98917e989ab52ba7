/*
 * Converts between PCM bytes and floats through the kernel tables of one processing build. The
 * direct methods look up a kernel on each call, while MakeFormatConverter checks a fixed layout
 * once and returns an object holding the chosen kernel pair and its scratch buffers. A single
 * process-wide converter is shared through ProcessAudioConverter.
 */
#include "formats/audio_converter.h"

#include "core/cpu_cap.h"
#include "core/log.h"
#include "formats/sample_formats.h"

namespace brelvox {

namespace {

// Enters the build before touching its table, in one call, so that the constructor can do both in
// its initialiser list.
const FormatKernels& EnteredFormatKernels(IsaBuild build) {
  EnterBuild(build);
  return BRELVOX_ISA_TABLE(kFormatKernels, build);
}

}  // namespace

CAudioConverter::CAudioConverter(IsaBuild build) : build_(build), kernels_(EnteredFormatKernels(build)) {}

// Called on hosts' audio threads: failures log through the ring.
void CAudioConverter::ConvertFrom(const void* pcm, float* out, size_t count, int32_t format) const {
  // A rejected format leaves the output unwritten, so the caller's buffer keeps its old contents.
  if (!IsAudioFormat(format)) {
    BVX_RTLOG(kFatal) << "  unhandled format of audio";
    return;
  }
  // Format codes start at 1, the table at 0.
  kernels_.decode[format - 1](static_cast<const uint8_t*>(pcm), out, count);
}

void CAudioConverter::ConvertTo(const float* in, void* pcm, size_t count, int32_t format) const {
  if (!IsAudioFormat(format)) {
    BVX_RTLOG(kFatal) << "  unhandled format of audio";
    return;
  }
  kernels_.encode[format - 1](in, static_cast<uint8_t*>(pcm), count);
}

void CAudioConverter::StereoToMono(const float* stereo, float* mono, int32_t frames) const {
  kernels_.stereoToMono(stereo, mono, frames);
}

void CAudioConverter::MonoToStereo(const float* mono, float* stereo, int32_t frames) const {
  kernels_.monoToStereo(mono, stereo, frames);
}

void CAudioConverter::StereoToMonoPlanar(const float* first, const float* second, float* mono, int32_t frames) const {
  kernels_.stereoToMonoPlanar(first, second, mono, frames);
}

void CAudioConverter::MonoToStereoPlanar(const float* mono, float* first, float* second, int32_t frames) const {
  kernels_.monoToStereoPlanar(mono, first, second, frames);
}

// No count is passed: the kernel handles a packet of fixed size, so both buffers must hold a full
// one.
void CAudioConverter::MonoFromLiveStereo(const void* packet, float* mono) const {
  kernels_.convertS24BeStereoToMono12(static_cast<const uint8_t*>(packet), mono);
}

void CAudioConverter::MonoToLiveStereo(const float* mono, void* packet) const {
  kernels_.convertMonoToS24BeStereo12(mono, static_cast<uint8_t*>(packet));
}

// Returns null for a layout it cannot serve. Otherwise the kernels are chosen by how many PCM
// channels are used, whether others lie between them, and whether the float side has a different
// channel count.
std::unique_ptr<AudioFormatConverter> CAudioConverter::MakeFormatConverter(int32_t format, uint32_t frames,
                                                                           uint32_t channels, uint32_t offset,
                                                                           uint32_t mode) const {
  auto converter = std::make_unique<AudioFormatConverter>();
  const uint32_t bytes = static_cast<uint32_t>(GetBytesFromFormat(format));
  // Must come before kUsed and kFloat are indexed by mode. A negative byte count, cast to
  // unsigned, is also rejected here.
  if (mode > 4 || bytes < 2 || bytes > 4) return nullptr;
  // PCM channels used (E) and float channels (F) of modes 1 to 4.
  constexpr uint32_t kUsed[] = {0, 1, 2, 2, 1}, kFloat[] = {0, 1, 2, 1, 2};
  // Mode 3 takes two PCM channels to one float channel, mode 4 one to two. The zeros of mode 0 are
  // replaced below by the full channel count.
  uint32_t used = kUsed[mode], floats = kFloat[mode];
  if (mode == 0) {
    if (channels < 1 || offset != 0) return nullptr;
    used = floats = channels;
  } else if (channels < used || channels - used < offset) {
    // Testing channels < used first keeps the unsigned subtraction from wrapping. With 8 channels
    // and a pair in use, offsets 0 to 6 pass and 7 fails.
    return nullptr;
  }
  const bool strided = channels != used, regrouped = used != floats;
  // Room for the used channels alone: 48 frames of a 3-byte pair take 288 bytes.
  if (strided) converter->byteScratch.assign(size_t(frames) * bytes * used, 0);
  if (regrouped) converter->floatScratch.Resize(2 * size_t(frames));
  converter->format = format;
  converter->frames = frames;
  converter->channels = channels;
  converter->offset = offset;
  converter->usedChannels = used;
  converter->floatChannels = floats;

  // This exact layout has dedicated kernels. The frame count must match too, as they replace the
  // general pair chosen below.
  if (format == kS24Be && frames == kLiveStereoFrames && channels == 2 && offset == 0 && mode == 3) {
    converter->from = kernels_.liveStereoFrom;
    converter->to = kernels_.liveStereoTo;
    return converter;
  }
  // Mode 0 stays plain, being neither strided nor regrouped. Mode 3 on 8 channels is both, hence
  // kStridedPairMono; on 2 channels it is kPairMono.
  LayoutClass layout = LayoutClass::kPlain;
  if (used == 2 && regrouped)
    layout = strided ? LayoutClass::kStridedPairMono : LayoutClass::kPairMono;
  else if (used == 2 && strided)
    layout = LayoutClass::kStridedPair;
  else if (used == 1 && regrouped)
    layout = strided ? LayoutClass::kStridedSingleStereo : LayoutClass::kSingleStereo;
  else if (used == 1 && strided)
    layout = LayoutClass::kStridedSingle;
  // The order of LayoutClass must match the first index of both tables.
  converter->from = kernels_.from[static_cast<int>(layout)][format - 1];
  converter->to = kernels_.to[static_cast<int>(layout)][format - 1];
  return converter;
}

std::unique_ptr<CAudioConverter> CreateAudioConverter(IsaBuild build) {
  return std::make_unique<CAudioConverter>(build);
}

CAudioConverterHolder::CAudioConverterHolder() { kernel = CreateAudioConverter(); }

// The local static is built once, on the first call, even with several threads calling. Static
// initialisers in other sources can therefore use it whatever their order.
const CAudioConverter& ProcessAudioConverter() {
  static const CAudioConverterHolder holder;
  return holder.Converter();
}

namespace {

// Built at load (or earlier, by a load-time caller). It only picks the
// selected build's table: no per-build code runs before the first conversion.
[[maybe_unused]] const CAudioConverter& g_builtAtLoad = ProcessAudioConverter();

}  // namespace

}  // namespace brelvox
