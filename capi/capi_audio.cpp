// Audio entry points: one chunk through an instance, the audio geometry, the
// delay, and the queued interface. The processing functions run on the host's
// audio thread: they log through the ring only and never lock or allocate.
#include <cstdint>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "core/aligned.h"
#include "formats/sample_formats.h"

using namespace brelvox;
using capi::FromHandle;
using capi::OnInstance;

namespace {

// Turns the host's C handles into calls on an instance. Direct processing goes to the instance's
// Processing() object, one chunk or a run of chunks at a time, while the add, pad and get calls
// work on the queues behind AudioIo(). Arguments are checked at this edge, and a refused call logs
// its reason and leaves the host's output untouched. With the queue, the host adds frames, fetches
// output, then offers again whatever the add call returned as not taken.
constexpr int32_t kPossibleChunkSizes[] = {32, 48, 64, 128, 240, 256, 0};
constexpr char kWithoutPayload[] = " without valid payload buffer";

// The count queries check through the ring but report exceptions through the
// default logger.
template <class Work>
uint32_t CountQuery(const char* function, brelvoxa_instance* handle, Work&& work) {
  // The null handle has to be caught before OnInstance, which is given the default route here for
  // whatever it reports.
  if (!handle) {
    LogCheckFailure(Via::kRing, function, capi::kWithoutInstance);
    return 0;
  }
  return OnInstance(function, Via::kDefault, handle, uint32_t{0}, uint32_t{0}, work);
}

}  // namespace

extern "C" {

// Each pointer falls back on its own, so a host may pass its input with a null output and read the
// result from brelvoxa_GetBufferOut.
BRELVOXA_API void brelvoxa_ProcessAudio(brelvoxa_instance* handle, const float* input, float* output) {
  constexpr const char* kName = "brelvoxa_ProcessAudio";
  OnInstance(kName, Via::kRing, handle, [&](CInstance& instance) {
    const float* in = input ? input : instance.BufferIn();
    float* out = output ? output : instance.BufferOut();
    // Checked after the fallback, so the test covers the pointers really used. An address such as
    // 0x1010 is refused: it is a multiple of 16 but not of 64.
    if (!IsAligned64(in) || !IsAligned64(out)) return LogCheckFailure(Via::kRing, kName, " with unaligned pointers");
    instance.Processing().ProcessAudio(in, out);
  });
}

BRELVOXA_API void brelvoxa_ProcessAudioChunks(brelvoxa_instance* handle, const float* input, float* output,
                                              int32_t chunks, brelvoxa_chunk_done done, void* context) {
  constexpr const char* kName = "brelvoxa_ProcessAudioChunks";
  OnInstance(kName, Via::kRing, handle, [&](CInstance& instance) {
    // There is no fallback to the instance's buffers here, because they hold 256 frames and a run
    // can be longer: 8 chunks of 64 frames need 512.
    if (!input || !output) return LogCheckFailure(Via::kRing, kName, kWithoutPayload);
    // Checking the start of each block covers its later chunks too. A stereo float frame takes 8
    // bytes and the permitted chunk sizes are multiples of 8 frames, so 48 frames take 384 bytes,
    // which is 6 x 64.
    if (!IsAligned64(input) || !IsAligned64(output))
      return LogCheckFailure(Via::kRing, kName, " with unaligned pointers");
    instance.Processing().ProcessAudioChunks(input, output, chunks, done, context);
  });
}

BRELVOXA_API void brelvoxa_ProcessAudio_Planar(brelvoxa_instance* handle, const float* const* input,
                                               float* const* output) {
  constexpr const char* kName = "brelvoxa_ProcessAudio_Planar";
  OnInstance(kName, Via::kRing, handle, [&](CInstance& instance) {
    // The order matters: the pointer arrays are tested before their elements are read. Alignment
    // is not tested, since planes may start at any float address.
    if (!input || !output || !input[0] || !input[1] || !output[0] || !output[1])
      return LogCheckFailure(Via::kRing, kName, kWithoutPayload);
    // Local copies of the plane pointers, so processing uses the very pointers just checked even
    // if the host's arrays change.
    const float* const in[2] = {input[0], input[1]};
    float* const out[2] = {output[0], output[1]};
    instance.Processing().ProcessAudioPlanar(in, out);
  });
}

// This is the buffer brelvoxa_ProcessAudio reads when its input is null, so a host can fill it
// first and then pass null.
BRELVOXA_API float* brelvoxa_GetBufferIn(brelvoxa_instance* handle) {
  if (!handle) {
    LogCheckFailure(Via::kRing, "brelvoxa_GetBufferIn", capi::kWithoutInstance);
    return nullptr;
  }
  return FromHandle(handle)->BufferIn();
}

BRELVOXA_API float* brelvoxa_GetBufferOut(brelvoxa_instance* handle) {
  if (!handle) {
    LogCheckFailure(Via::kRing, "brelvoxa_GetBufferOut", capi::kWithoutInstance);
    return nullptr;
  }
  return FromHandle(handle)->BufferOut();
}

// The instance's own chunk size, which can differ from the fixed 64 that
// brelvoxa_GetChunkSizeInFrames reports.
BRELVOXA_API int32_t brelvoxa_GetProcessChunkFrames(brelvoxa_instance* handle) {
  constexpr const char* kName = "brelvoxa_GetProcessChunkFrames";
  if (!handle) {
    LogCheckFailure(Via::kDefault, kName, capi::kWithoutInstance);
    return 0;
  }
  return Barrier(kName, Via::kDefault, int32_t{0}, [&] { return FromHandle(handle)->Processing().IoFrameCount(); });
}

BRELVOXA_API int32_t brelvoxa_GetEstimatedDelay(brelvoxa_instance* handle) {
  return OnInstance("brelvoxa_GetEstimatedDelay", Via::kDefault, handle, int32_t{0}, int32_t{0},
                    [](CInstance& instance) { return capi::DelayFrames(instance, ""); });
}

// Static storage: the caller reads up to the closing 0 and must not free it.
BRELVOXA_API const int32_t* brelvoxa_GetPossibleChunkSizeInFrames(void) { return kPossibleChunkSizes; }
BRELVOXA_API int32_t brelvoxa_GetChunkSizeInFrames(void) { return 64; }
BRELVOXA_API int32_t brelvoxa_GetSampleRate(void) { return 48000; }
BRELVOXA_API int32_t brelvoxa_GetChannelCount(void) { return 2; }
BRELVOXA_API int32_t brelvoxa_GetAudioInputCount(void) { return 1; }
BRELVOXA_API int32_t brelvoxa_GetAudioOutputCount(void) { return 1; }

BRELVOXA_API uint32_t brelvoxa_AddAudio(brelvoxa_instance* handle, const void* payload, uint32_t frames,
                                        int32_t format) {
  constexpr const char* kName = "brelvoxa_AddAudio";
  if (!handle) {
    LogCheckFailure(Via::kRing, kName, capi::kWithoutInstance);
    // Nothing was taken, so all the frames go back to the host.
    return frames;
  }
  // Frames not yet taken, kept current while chunks are processed: after an
  // exception the host offers exactly these again.
  uint32_t untaken = frames;
  // The early returns in this lambda leave untaken at its starting value, so a null payload or an
  // invalid format also reports all frames as not taken.
  OnInstance(kName, Via::kRing, handle, [&](CInstance& instance) {
    if (!payload) return LogCheckFailure(Via::kRing, kName, kWithoutPayload);
    if (!IsAudioFormat(format)) {
      BVX_RTLOG(kError) << kName << " with invalid format " << format;
      return;
    }
    instance.AudioIo().AddAudio(payload, frames, format, untaken);
  });
  // If 100 frames are offered and the call ends early after 64 were taken, 36 comes back, the tail
  // of the payload.
  return untaken;
}

// With chunks of 64 frames and 40 waiting, 24 frames of silence are added and 24 is returned.
BRELVOXA_API uint32_t brelvoxa_AddPadAudio(brelvoxa_instance* handle) {
  return OnInstance("brelvoxa_AddPadAudio", Via::kRing, handle, uint32_t{0}, uint32_t{0},
                    [](CInstance& instance) { return instance.AudioIo().AddPadAudio(); });
}

BRELVOXA_API uint32_t brelvoxa_GetAudio(brelvoxa_instance* handle, void* payload, uint32_t frames, int32_t format) {
  constexpr const char* kName = "brelvoxa_GetAudio";
  // The return type is spelled out because the plain 0 of the refusals is an int, and deduction
  // needs the same type from every return.
  return OnInstance(kName, Via::kRing, handle, uint32_t{0}, uint32_t{0}, [&](CInstance& instance) -> uint32_t {
    if (!payload) {
      LogCheckFailure(Via::kRing, kName, kWithoutPayload);
      return 0;
    }
    if (!IsAudioFormat(format)) {
      BVX_RTLOG(kError) << kName << " with invalid format " << format;
      return 0;
    }
    return instance.AudioIo().GetAudio(payload, frames, format);
  });
}

BRELVOXA_API uint32_t brelvoxa_GetOutputCount(brelvoxa_instance* handle) {
  return CountQuery("brelvoxa_GetOutputCount", handle,
                    [](CInstance& instance) { return instance.AudioIo().OutputCount(); });
}

BRELVOXA_API uint32_t brelvoxa_GetMaxPacketFrame(brelvoxa_instance* handle) {
  // The limit is a class constant, yet a null handle still gets 0 from CountQuery.
  return CountQuery("brelvoxa_GetMaxPacketFrame", handle, [](CInstance&) { return CAudioIoBlock::kOutputFrames; });
}

}  // extern "C"
