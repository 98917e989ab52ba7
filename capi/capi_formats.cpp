// Sample formats, conversions, mono/stereo helpers and format converters.
#include "brelvoxa.h"
#include "core/aligned.h"
#include "core/barrier.h"
#include "formats/audio_converter.h"
#include "formats/sample_formats.h"

using namespace brelvox;

namespace {

// Checks the arguments of the host's sample calls and passes them to the shared object from
// ProcessAudioConverter. The one-shot calls test the alignment of their float buffers, log and
// return on failure, and otherwise do the whole job in one call. For repeated work a host asks
// brelvoxa_GetAudioConverter for a converter with fixed format, frame count and channel layout,
// runs it through the From and To calls, and frees it at the end. Those two calls log through the
// ring instead of the default way. The opaque handle is the AudioFormatConverter pointer itself,
// so only a pointer from brelvoxa_GetAudioConverter may be cast back here.
AudioFormatConverter* FromHandle(brelvoxa_audio_converter* handle) {
  return reinterpret_cast<AudioFormatConverter*>(handle);
}

// False after logging "<function><suffix>" when a float pointer is not 64-byte aligned.
bool Aligned(const char* function, const char* suffix, std::initializer_list<const void*> pointers,
             Via via = Via::kDefault) {
  for (const void* pointer : pointers)
    if (!IsAligned64(pointer)) {
      // The first bad pointer ends the check, so a call logs one line however many of its pointers
      // are unaligned.
      LogCheckFailure(via, function, suffix);
      return false;
    }
  return true;
}

constexpr char kUnalignedOutput[] = " with unaligned output pointer";
constexpr char kUnalignedInput[] = " with unaligned input pointer";
constexpr char kUnalignedPointers[] = " with unaligned pointers";

}  // namespace

extern "C" {

BRELVOXA_API const char* brelvoxa_GetFormatName(int32_t format) { return FormatName(format); }

BRELVOXA_API int32_t brelvoxa_GetFormatFromName(const char* name) { return FormatFromName(name); }

BRELVOXA_API int32_t brelvoxa_GetBytesFromFormat(int32_t format) { return GetBytesFromFormat(format); }

// Only the float side must be aligned. The source holds samples in the layout named by format and
// is not tested, so packed host buffers are accepted.
BRELVOXA_API void brelvoxa_AudioConvertFrom(const void* source, float* destination, uint32_t samples,
                                            int32_t format) {
  if (!Aligned("brelvoxa_AudioConvertFrom", kUnalignedOutput, {destination})) return;
  ProcessAudioConverter().ConvertFrom(source, destination, samples, format);
}

// Mirror of brelvoxa_AudioConvertFrom: here the floats are the input, so the source is tested and
// the destination is not.
BRELVOXA_API void brelvoxa_AudioConvertTo(const float* source, void* destination, uint32_t samples, int32_t format) {
  if (!Aligned("brelvoxa_AudioConvertTo", kUnalignedInput, {source})) return;
  ProcessAudioConverter().ConvertTo(source, destination, samples, format);
}

// Both buffers hold floats, so both are tested before any sample is written; a refused call leaves
// the output untouched.
BRELVOXA_API void brelvoxa_StereoToMono(const float* stereo, float* mono, int32_t frames) {
  if (!Aligned("brelvoxa_StereoToMono", kUnalignedPointers, {stereo, mono})) return;
  ProcessAudioConverter().StereoToMono(stereo, mono, frames);
}

BRELVOXA_API void brelvoxa_MonoToStereo(const float* mono, float* stereo, int32_t frames) {
  if (!Aligned("brelvoxa_MonoToStereo", kUnalignedPointers, {mono, stereo})) return;
  ProcessAudioConverter().MonoToStereo(mono, stereo, frames);
}

BRELVOXA_API void brelvoxa_StereoToMono_Planar(const float* left, const float* right, float* mono, int32_t frames) {
  if (!Aligned("brelvoxa_StereoToMono_Planar", kUnalignedPointers, {left, right, mono})) return;
  ProcessAudioConverter().StereoToMonoPlanar(left, right, mono, frames);
}

BRELVOXA_API void brelvoxa_MonoToStereo_Planar(const float* mono, float* left, float* right, int32_t frames) {
  if (!Aligned("brelvoxa_MonoToStereo_Planar", kUnalignedPointers, {mono, left, right})) return;
  ProcessAudioConverter().MonoToStereoPlanar(mono, left, right, frames);
}

// Takes no length and no format, so packet must have the fixed layout that MonoFromLiveStereo
// reads. Only the float output is tested for alignment.
BRELVOXA_API void brelvoxa_AudioMonoFromLiveStereo(const void* packet, float* mono) {
  if (!Aligned("brelvoxa_AudioMonoFromLiveStereo", kUnalignedOutput, {mono})) return;
  ProcessAudioConverter().MonoFromLiveStereo(packet, mono);
}

BRELVOXA_API void brelvoxa_AudioMonoToLiveStereo(const float* mono, void* packet) {
  if (!Aligned("brelvoxa_AudioMonoToLiveStereo", kUnalignedInput, {mono})) return;
  ProcessAudioConverter().MonoToLiveStereo(mono, packet);
}

BRELVOXA_API brelvoxa_audio_converter* brelvoxa_GetAudioConverter(uint32_t format, uint32_t frames,
                                                                  uint32_t channels, uint32_t offset,
                                                                  uint32_t mode) {
  constexpr const char* kName = "brelvoxa_GetAudioConverter";
  return Barrier(kName, Via::kDefault, static_cast<brelvoxa_audio_converter*>(nullptr),
                 [&]() -> brelvoxa_audio_converter* {
                   // Must come before the table lookup, because mode is the index into the five
                   // entries of kNeeded.
                   if (mode > 4) {
                     LogCheckFailure(Via::kDefault, kName, " invalid target mode");
                     return nullptr;
                   }
                   // Number of source channels each mode takes, by mode: modes 1 and 4 take one,
                   // modes 2 and 3 take two, and mode 0 sets no minimum.
                   constexpr uint32_t kNeeded[] = {0, 1, 2, 2, 1};
                   const uint32_t needed = kNeeded[mode];
                   // Also protects the subtraction in the offset test: the values are unsigned, so
                   // channels below needed would wrap to a huge limit.
                   if (channels < needed) {
                     LogCheckFailure(Via::kDefault, kName, " can not extract more than in source");
                     return nullptr;
                   }
                   // The channels taken must end inside the source frame. With 6 channels and mode
                   // 2 the limit is 6 - 2 = 4, so offset 4 takes the last pair and offset 5 is
                   // refused. Mode 0 accepts no offset but 0.
                   if (mode == 0 ? offset > 0 : offset > channels - needed) {
                     LogCheckFailure(Via::kDefault, kName, " offset too high");
                     return nullptr;
                   }
                   auto converter = ProcessAudioConverter().MakeFormatConverter(static_cast<int32_t>(format),
                                                                                frames, channels, offset, mode);
                   // The host owns the converter from here and gives it back through
                   // brelvoxa_FreeAudioConverter.
                   return reinterpret_cast<brelvoxa_audio_converter*>(converter.release());
                 });
}

BRELVOXA_API void brelvoxa_AudioConverter_From(brelvoxa_audio_converter* converter, const void* source,
                                               float* destination) {
  constexpr const char* kName = "brelvoxa_AudioConverter_From";
  Barrier(kName, Via::kRing, [&] {
    // Alignment is tested before the handle, so a call with both wrong logs the alignment message
    // only.
    if (!Aligned(kName, kUnalignedOutput, {destination}, Via::kRing)) return;
    if (!converter) return LogCheckFailure(Via::kRing, kName, " without converter");
    FromHandle(converter)->From(source, destination);
  });
}

BRELVOXA_API void brelvoxa_AudioConverter_To(brelvoxa_audio_converter* converter, const float* source,
                                             void* destination) {
  constexpr const char* kName = "brelvoxa_AudioConverter_To";
  Barrier(kName, Via::kRing, [&] {
    if (!Aligned(kName, kUnalignedInput, {source}, Via::kRing)) return;
    if (!converter) return LogCheckFailure(Via::kRing, kName, " without converter");
    FromHandle(converter)->To(source, destination);
  });
}

// Null is logged rather than ignored. The handle is dead afterwards, so no From or To call may
// still be using it on another thread.
BRELVOXA_API void brelvoxa_FreeAudioConverter(brelvoxa_audio_converter* converter) {
  if (!converter) return LogCheckFailure(Via::kDefault, "brelvoxa_FreeAudioConverter", " without converter");
  delete FromHandle(converter);
}

}  // extern "C"
