/*
 * Builds one constant table of conversion kernels for the instruction-set namespace it is compiled
 * into. Block decoders and encoders handle runs of samples of one format; the layout workers join
 * them with channel gathering or scattering and with folding or duplication, passing data through
 * the scratch buffers of the converter they are given. Layout and format are template arguments,
 * so a table slot holds a function with both choices already made, and the caller's work is
 * picking the slot by layout class and format - 1.
 */
#include <utility>

#include "formats/format_kernels.h"
#include "formats/pcm_sample.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int Format>
void DecodeBlock(const uint8_t* pcm, float* out, size_t count) {
  if constexpr (IsFloatFormat(Format)) {
    // The float's bits as they are: NaN payloads, infinities and denormals pass.
    for (size_t i = 0; i < count; ++i) {
      uint32_t word = LoadWord(pcm + 4 * i, IsBigEndianFormat(Format));
      std::memcpy(out + i, &word, 4);
    }
  } else {
    constexpr size_t kBytes = SampleBytes(Format);
    for (size_t i = 0; i < count; ++i) out[i] = DecodePcmSample<Format>(pcm + kBytes * i);
  }
}

template <int Format>
void EncodeBlock(const float* in, uint8_t* pcm, size_t count) {
  if constexpr (IsFloatFormat(Format)) {
    for (size_t i = 0; i < count; ++i) {
      // The bits travel as an integer word, so a byte-swapped pattern is never held in a float,
      // where it could be a NaN that changes on the way.
      uint32_t word;
      std::memcpy(&word, in + i, 4);
      StoreWord(word, pcm + 4 * i, IsBigEndianFormat(Format));
    }
  } else {
    constexpr size_t kBytes = SampleBytes(Format);
    for (size_t i = 0; i < count; ++i) EncodePcmSample<Format>(in[i], pcm + kBytes * i);
  }
}

// step is the distance between two samples of one channel: 2 for interleaved stereo with second =
// first + 1, 1 for planar buffers. Samples 0.5 and 0.25 give 0.75 * 0.5 = 0.375.
void Mix(const float* first, const float* second, size_t step, float* mono, size_t frames) {
  for (size_t i = 0; i < frames; ++i) mono[i] = (first[step * i] + second[step * i]) * 0.5f;
}

// Cannot run in place: with both pointers equal, frame 0 would overwrite mono[1] before frame 1
// reads it.
void Duplicate(const float* mono, float* stereo, size_t frames) {
  for (size_t i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
}

void StereoToMono(const float* stereo, float* mono, int32_t frames) {
  // The test must come before the cast, since a negative count would become a huge size_t.
  if (frames > 0) Mix(stereo, stereo + 1, 2, mono, size_t(frames));
}

void MonoToStereo(const float* mono, float* stereo, int32_t frames) {
  if (frames > 0) Duplicate(mono, stereo, size_t(frames));
}

void StereoToMonoPlanar(const float* first, const float* second, float* mono, int32_t frames) {
  if (frames > 0) Mix(first, second, 1, mono, size_t(frames));
}

void MonoToStereoPlanar(const float* mono, float* first, float* second, int32_t frames) {
  // The signed index ends the loop at once for a zero or negative count, so no separate test is
  // needed.
  for (int32_t i = 0; i < frames; ++i) first[i] = second[i] = mono[i];
}

void ConvertS24BeStereoToMono12(const uint8_t* packet, float* mono) {
  for (int i = 0; i < kLiveStereoFrames; ++i) {
    // Both words are exact as floats; their sum rounds once; the scale is exact.
    const auto left = static_cast<float>(Load24InWord<true>(packet + 6 * i));
    const auto right = static_cast<float>(Load24InWord<true>(packet + 6 * i + 3));
    // The factor joins the decode scale 2^-31 and the fold's 0.5. Code 0x400000 in both channels
    // is 2^30 + 2^30 = 2^31, which gives 0.5.
    mono[i] = (left + right) * 0x1p-32f;
  }
}

void ConvertMonoToS24BeStereo12(const float* mono, uint8_t* packet) {
  for (int i = 0; i < kLiveStereoFrames; ++i) {
    EncodePcmSample<kS24Be>(mono[i], packet + 6 * i);
    // Copying the three encoded bytes gives the right channel the same code without a second
    // encode.
    std::memcpy(packet + 6 * i + 3, packet + 6 * i, 3);
  }
}

// Copies the used channels of each PCM frame into the packed byte scratch, or back.
template <size_t kBytes, size_t kUsed>
void Gather(AudioFormatConverter& c, const uint8_t* pcm) {
  uint8_t* packed = c.byteScratch.data();
  const size_t stride = size_t(c.channels) * kBytes, frames = c.frames;
  const uint8_t* frame = pcm + size_t(c.offset) * kBytes;
  // With 8 channels of S24, offset 2 and a pair used, the stride is 24 bytes, reading starts at
  // byte 6, and 6 bytes per frame land back to back in the scratch.
  for (size_t i = 0; i < frames; ++i) std::memcpy(packed + i * kUsed * kBytes, frame + i * stride, kUsed * kBytes);
}

// The inverse of Gather. It writes just the used bytes of a frame, so the neighbouring channels in
// the caller's buffer keep their content.
template <size_t kBytes, size_t kUsed>
void Scatter(const AudioFormatConverter& c, uint8_t* pcm) {
  const uint8_t* packed = c.byteScratch.data();
  const size_t stride = size_t(c.channels) * kBytes, frames = c.frames;
  uint8_t* frame = pcm + size_t(c.offset) * kBytes;
  for (size_t i = 0; i < frames; ++i) std::memcpy(frame + i * stride, packed + i * kUsed * kBytes, kUsed * kBytes);
}

constexpr bool IsStrided(LayoutClass layout) {
  return layout == LayoutClass::kStridedSingle || layout == LayoutClass::kStridedPair ||
         layout == LayoutClass::kStridedPairMono || layout == LayoutClass::kStridedSingleStereo;
}

// PCM channels that a strided class takes from each frame.
constexpr size_t UsedChannelsOf(LayoutClass layout) {
  // Meant for strided classes: kPairMono would get 1 here although it reads two channels.
  return layout == LayoutClass::kStridedPair || layout == LayoutClass::kStridedPairMono ? 2 : 1;
}

// Decode always comes before the fold or the duplication; encode after it.
template <LayoutClass kLayout, int Format>
void FromWorker(AudioFormatConverter& c, const uint8_t* pcm, float* out) {
  constexpr size_t kBytes = SampleBytes(Format);
  const size_t frames = c.frames;
  if constexpr (kLayout == LayoutClass::kPlain) {
    DecodeBlock<Format>(pcm, out, frames * c.usedChannels);
  } else {
    if constexpr (IsStrided(kLayout)) {
      Gather<kBytes, UsedChannelsOf(kLayout)>(c, pcm);
      // From here on the samples are contiguous, so the code below is shared with the layouts that
      // are not strided.
      pcm = c.byteScratch.data();
    }
    if constexpr (kLayout == LayoutClass::kStridedSingle || kLayout == LayoutClass::kStridedPair) {
      DecodeBlock<Format>(pcm, out, frames * UsedChannelsOf(kLayout));
    } else if constexpr (kLayout == LayoutClass::kPairMono || kLayout == LayoutClass::kStridedPairMono) {
      float* stereo = c.floatScratch.data();
      DecodeBlock<Format>(pcm, stereo, 2 * frames);
      Mix(stereo, stereo + 1, 2, out, frames);
    } else {
      // One float per frame is decoded here, half of what the scratch holds for the stereo case
      // above.
      float* mono = c.floatScratch.data();
      DecodeBlock<Format>(pcm, mono, frames);
      Duplicate(mono, out, frames);
    }
  }
}

template <LayoutClass kLayout, int Format>
void ToWorker(AudioFormatConverter& c, const float* in, uint8_t* pcm) {
  constexpr size_t kBytes = SampleBytes(Format);
  const size_t frames = c.frames;
  if constexpr (kLayout == LayoutClass::kPlain) {
    EncodeBlock<Format>(in, pcm, frames * c.usedChannels);
  } else {
    // Layouts that are not strided encode straight into the caller's buffer; strided ones encode
    // into the scratch, and Scatter then spreads it.
    uint8_t* packed = IsStrided(kLayout) ? c.byteScratch.data() : pcm;
    if constexpr (kLayout == LayoutClass::kStridedSingle || kLayout == LayoutClass::kStridedPair) {
      EncodeBlock<Format>(in, packed, frames * UsedChannelsOf(kLayout));
    } else if constexpr (kLayout == LayoutClass::kPairMono || kLayout == LayoutClass::kStridedPairMono) {
      float* stereo = c.floatScratch.data();
      Duplicate(in, stereo, frames);
      EncodeBlock<Format>(stereo, packed, 2 * frames);
    } else {
      float* mono = c.floatScratch.data();
      Mix(in, in + 1, 2, mono, frames);
      EncodeBlock<Format>(mono, packed, frames);
    }
    if constexpr (IsStrided(kLayout)) Scatter<kBytes, UsedChannelsOf(kLayout)>(c, pcm);
  }
}

// The frame count of the converter is not looked at: 12 frames are converted whatever it says, so
// this pair fits only a 12-frame converter.
void LiveStereoFrom(AudioFormatConverter&, const uint8_t* pcm, float* out) { ConvertS24BeStereoToMono12(pcm, out); }
void LiveStereoTo(AudioFormatConverter&, const float* in, uint8_t* pcm) { ConvertMonoToS24BeStereo12(in, pcm); }

template <int... kIndex>
constexpr FormatKernels MakeKernels(std::integer_sequence<int, kIndex...>) {
  FormatKernels k{};
  ((k.decode[kIndex] = &DecodeBlock<kIndex + 1>), ...);
  ((k.encode[kIndex] = &EncodeBlock<kIndex + 1>), ...);
  k.stereoToMono = &StereoToMono;
  k.monoToStereo = &MonoToStereo;
  k.stereoToMonoPlanar = &StereoToMonoPlanar;
  k.monoToStereoPlanar = &MonoToStereoPlanar;
  k.convertS24BeStereoToMono12 = &ConvertS24BeStereoToMono12;
  k.convertMonoToS24BeStereo12 = &ConvertMonoToS24BeStereo12;
  // The layout cannot be deduced from an argument, hence the explicit operator() calls below. A
  // layout class without such a call would keep the null pointers from k{}.
  auto fill = [&]<LayoutClass kLayout>() {
    constexpr int kRow = static_cast<int>(kLayout);
    ((k.from[kRow][kIndex] = &FromWorker<kLayout, kIndex + 1>), ...);
    ((k.to[kRow][kIndex] = &ToWorker<kLayout, kIndex + 1>), ...);
  };
  fill.template operator()<LayoutClass::kPlain>();
  fill.template operator()<LayoutClass::kStridedSingle>();
  fill.template operator()<LayoutClass::kStridedPair>();
  fill.template operator()<LayoutClass::kPairMono>();
  fill.template operator()<LayoutClass::kStridedPairMono>();
  fill.template operator()<LayoutClass::kSingleStereo>();
  fill.template operator()<LayoutClass::kStridedSingleStereo>();
  k.liveStereoFrom = &LiveStereoFrom;
  k.liveStereoTo = &LiveStereoTo;
  return k;
}

}  // namespace

// constinit makes the compiler build the table, so code that runs during static initialisation can
// already use it.
constinit const FormatKernels kFormatKernels = MakeKernels(std::make_integer_sequence<int, kAudioFormatCount>{});

}  // namespace brelvox::BRELVOX_ISA_NS
