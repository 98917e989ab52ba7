// The queued audio interface of an instance: packets of any frame count and
// sample format in, regrouped into whole chunks that are processed on the
// caller's thread, processed frames kept until the host fetches them. One
// thread at a time; nothing here locks, allocates or waits after
// construction.
#pragma once

#include <cstdint>

#include "core/frame_ring.h"
#include "formats/audio_converter.h"

namespace brelvox {

class CCloudProcessing;

class CAudioIoBlock {
 public:
  static constexpr uint32_t kInputFrames = 256;
  static constexpr uint32_t kOutputFrames = 4096;

  // frames is the owner's chunk size, at most kInputFrames.
  CAudioIoBlock(CCloudProcessing& owner, uint32_t frames);
  virtual ~CAudioIoBlock();
  CAudioIoBlock(const CAudioIoBlock&) = delete;
  CAudioIoBlock& operator=(const CAudioIoBlock&) = delete;

  // Takes the payload's frames (format 1..8, checked by the caller) as far
  // as the output ring has room for the chunks they complete. untaken is the
  // count of frames at the end of the payload not taken so far: it is kept
  // current while chunks are processed, so that a caller who catches an
  // exception knows what was taken. Returns the final value.
  uint32_t AddAudio(const void* payload, uint32_t frames, int32_t format, uint32_t& untaken);
  // Completes the waiting partial chunk with silence and processes it; the
  // silent frames added. 0 when nothing waits or when the output ring has no
  // room for a chunk (then nothing changes).
  uint32_t AddPadAudio();
  // Writes min(frames, OutputCount()) frames; the rest of the payload is
  // left as it was. Returns the frames written.
  uint32_t GetAudio(void* payload, uint32_t frames, int32_t format);
  uint32_t OutputCount() const;
  uint32_t InputCount() const;

 private:
  struct Block;
  void ProcessChunk(const float* in);

  CCloudProcessing& owner_;
  Block* block_;
  CAudioConverterHolder converter_;
};

}  // namespace brelvox
