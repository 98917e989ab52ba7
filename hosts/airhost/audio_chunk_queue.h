// Regroups stereo packets of any frame count and wire format into whole
// chunks of the instance, processes them through the C interface and keeps
// the processed frames until they are fetched. One thread; nothing here
// locks or allocates after construction.
#pragma once

#include <cstdint>

#include "capi/brelvoxa.h"
#include "core/frame_ring.h"

namespace airhost {

class AudioChunkQueue {
 public:
  static constexpr uint32_t kInputFrames = 256;
  static constexpr uint32_t kOutputFrames = 4096;

  // Takes frames of format from source, processing every chunk they complete
  // on instance as far as the output ring has room for it. Returns the number
  // of frames at the end of source that were not taken.
  uint32_t AddAudio(brelvoxa_instance* instance, const void* source, uint32_t frames, int32_t format);
  // Writes up to frames processed frames in format; returns how many.
  uint32_t GetAudio(void* destination, uint32_t frames, int32_t format);
  uint32_t OutputFramesAvailable() const { return outputRing.Count(); }
  uint32_t InputFramesWaiting() const { return inputRing.Count(); }

 private:
  // Converts frames of source into conversionScratch and pushes them; chunk
  // is the chunk size they wait for.
  void Store(const uint8_t* source, uint32_t frames, int32_t format, uint32_t chunk);

  brelvox::FrameRing<kInputFrames> inputRing;
  brelvox::FrameRing<kOutputFrames> outputRing;
  // The chunk size of the last store: the waiting frames are fewer than it.
  uint32_t storedUnderChunk = 0;
  alignas(64) float conversionScratch[size_t{kOutputFrames} * 2] = {};
};

}  // namespace airhost
