/*
 * Collects stereo packets until a chunk is complete, runs the instance on it and queues the result
 * for GetAudio. Frames that do not fill a chunk wait as floats in the input ring. When AddAudio
 * returns a count above zero, the caller has to fetch output before those last frames can be
 * taken.
 */
#include "hosts/airhost/audio_chunk_queue.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"

namespace airhost {

namespace {
constexpr size_t kFrameFloats = 2;
}

void AudioChunkQueue::Store(const uint8_t* source, uint32_t frames, int32_t format, uint32_t chunk) {
  if (frames == 0) return;
  storedUnderChunk = chunk;
  brelvoxa_AudioConvertFrom(source, conversionScratch, frames * 2, format);
  inputRing.Push(conversionScratch, frames);
}

uint32_t AudioChunkQueue::AddAudio(brelvoxa_instance* instance, const void* source, uint32_t frames,
                                   int32_t format) {
  const uint32_t chunk = uint32_t(brelvoxa_GetProcessChunkFrames(instance));
  // Frames are stored only while fewer than a chunk wait, so a whole chunk
  // waiting is an error unless the chunk size shrank since.
  if (inputRing.Count() >= std::max(chunk, storedUnderChunk))
    BVX_RTLOG(brelvox::kError) << "AddAudio internal error: too much in queue";
  float* in = brelvoxa_GetBufferIn(instance);
  float* out = brelvoxa_GetBufferOut(instance);
  const size_t frameBytes = 2 * size_t(brelvoxa_GetBytesFromFormat(format));
  const uint8_t* next = static_cast<const uint8_t*>(source);
  uint32_t n = frames;
  if (inputRing.Count() + n < chunk) {
    Store(next, n, format, chunk);
    return 0;
  }
  for (;;) {
    // Room for the result is checked before anything is consumed, so stopping here leaves the
    // waiting and the remaining source frames untouched.
    if (outputRing.Count() + chunk > kOutputFrames) return n;
    const uint32_t waiting = inputRing.Count();
    if (waiting >= chunk) {
      inputRing.Pop(in, chunk);
    } else {
      // With a chunk of 64, 48 frames waiting and a packet of 48, 16 frames are taken here and the
      // other 32 are stored below.
      const uint32_t taken = chunk - waiting;
      inputRing.Pop(in, waiting);
      brelvoxa_AudioConvertFrom(next, conversionScratch, taken * 2, format);
      std::memcpy(in + size_t{waiting} * kFrameFloats, conversionScratch, size_t{taken} * kFrameFloats * sizeof(float));
      next += taken * frameBytes;
      n -= taken;
    }
    brelvoxa_ProcessAudio(instance, in, out);
    outputRing.Push(out, chunk);
    if (inputRing.Count() + n < chunk) {
      Store(next, n, format, chunk);
      return 0;
    }
  }
}

uint32_t AudioChunkQueue::GetAudio(void* destination, uint32_t frames, int32_t format) {
  // The count never exceeds the output ring's 4096 frames, which is what the scratch holds.
  const uint32_t count = frames < outputRing.Count() ? frames : outputRing.Count();
  outputRing.Pop(conversionScratch, count);
  brelvoxa_AudioConvertTo(conversionScratch, destination, count * 2, format);
  return count;
}

}  // namespace airhost
