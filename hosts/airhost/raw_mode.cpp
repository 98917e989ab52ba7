/*
 * Streams raw audio from a descriptor through the instance to an output, an auxiliary output or
 * both. The constructor waits for the first instance; descriptors and auxiliary buffer must be set
 * before Run. Run works chunk by chunk in the instance's own buffers, or in file mode leaves the
 * loop to RunChunks, which handles several chunks per read in buffers it allocates. Both return 0
 * at the end of input or on a stop, and -1 on a failure.
 */
#include "hosts/airhost/raw_mode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "hosts/airhost/raw_io.h"

namespace airhost {

RawStreamMode::RawStreamMode(InstanceCallback callback)
    : ProcessingWorker(std::move(callback)), descriptors(std::make_unique<RawIoDescriptors>()) {
  CreateFirstInstance(0);
}

int32_t RawStreamMode::SetDescriptors(int32_t input, int32_t output, int32_t auxiliary) {
  descriptors->input = input;
  descriptors->output = output;
  descriptors->auxiliary = auxiliary;
  return 0;
}

// Keeps the pointer, not the samples: the buffer must stay valid while Run writes from it.
void RawStreamMode::SetAuxiliaryBuffer(const float* buffer, uint32_t samples) {
  descriptors->auxiliaryBuffer = buffer;
  descriptors->auxiliarySamples = samples;
}

namespace {

// Frames read and processed at once in file mode.
constexpr uint32_t kFileModeFrames = 1536;

struct FreeFloats {
  void operator()(float* p) const { std::free(p); }
};
using Floats = std::unique_ptr<float[], FreeFloats>;

// Null when there is no memory for them.
Floats AlignedFloats(size_t count) {
  // The size is rounded up to a multiple of the alignment, as aligned_alloc asks: 100 floats are
  // 400 bytes and become 448.
  return Floats(static_cast<float*>(std::aligned_alloc(64, (count * sizeof(float) + 63) / 64 * 64)));
}

// Each chunk's auxiliary samples, gathered for one write.
struct AuxiliaryGather {
  const float* source;
  float* destination;
  size_t samples;
};

// The source holds one chunk and each call copies it to that chunk's own place: with 480 samples,
// chunk 2 starts at float 960.
void GatherAuxiliary(void* context, int chunk) {
  const auto& g = *static_cast<const AuxiliaryGather*>(context);
  std::memcpy(g.destination + size_t(chunk) * g.samples, g.source, g.samples * sizeof(float));
}

}  // namespace

int32_t RawStreamMode::RunChunks(const std::atomic<bool>& stop) {
  const uint32_t frames = uint32_t(brelvoxa_GetProcessChunkFrames(instance->instance));
  // Chunks of 512 frames give 3 per read; chunks above 1536 frames would give 0, so at least one
  // is taken.
  const uint32_t chunks = std::max<uint32_t>(1, kFileModeFrames / frames);
  // A frame is two floats, 8 bytes, so 512 frames take 4096.
  const size_t chunkBytes = 8 * size_t{frames};
  const RawIoDescriptors& io = *descriptors;
  const bool auxiliary = io.auxiliary >= 0 && io.auxiliaryBuffer && io.auxiliarySamples > 0;
  Floats in = AlignedFloats(2 * size_t{frames} * chunks);
  Floats out = AlignedFloats(2 * size_t{frames} * chunks);
  Floats gathered = auxiliary ? AlignedFloats(size_t{io.auxiliarySamples} * chunks) : nullptr;
  if (!in || !out || (auxiliary && !gathered)) {
    BVX_LOG(brelvox::kError) << "Out of memory for the file mode's buffers";
    return -1;
  }
  AuxiliaryGather gather{io.auxiliaryBuffer, gathered.get(), io.auxiliarySamples};
  while (!stop.load(std::memory_order_relaxed)) {
    size_t filled = 0;
    const ReadResult read = ReadFull(io.input, in.get(), chunkBytes * chunks, stop, &filled);
    if (read == ReadResult::kFailed) return -1;
    if (read == ReadResult::kStopped) return 0;
    // Whole chunks only: if input ends after 10000 bytes, 4096-byte chunks give 2, and the
    // remaining 1808 bytes are dropped.
    const int32_t count = int32_t(filled / chunkBytes);
    if (count > 0) {
      brelvoxa_ProcessAudioChunks(instance->instance, in.get(), out.get(), count,
                                  auxiliary ? &GatherAuxiliary : nullptr, &gather);
      if (io.output >= 0 && !WriteAll(io.output, out.get(), chunkBytes * size_t(count), stop))
        return stop.load() ? 0 : -1;
      if (auxiliary && !WriteAll(io.auxiliary, gathered.get(), gather.samples * sizeof(float) * size_t(count), stop))
        return stop.load() ? 0 : -1;
    }
    // Tested after the writes, so that the last whole chunks still get out.
    if (read == ReadResult::kEnded) return 0;
  }
  return 0;
}

int32_t RawStreamMode::Run(std::atomic<bool>* stopFlag) {
  if (!instance) return -1;
  if (fileMode) {
    // Called for the thread's floating-point mode alone; RunChunks uses its own buffers.
    BeginProcessing();
    return RunChunks(*stopFlag);
  }
  const auto [handle, in, out, frames] = BeginProcessing();
  const std::atomic<bool>& stop = *stopFlag;
  const size_t chunkBytes = 8 * size_t{frames};
  const RawIoDescriptors& io = *descriptors;
  const size_t auxiliaryBytes = io.auxiliaryBuffer && io.auxiliarySamples > 0 ? 4 * size_t(io.auxiliarySamples) : 0;
  while (!stop.load(std::memory_order_relaxed)) {
    switch (ReadFull(io.input, in, chunkBytes, stop)) {
      case ReadResult::kFull:
        break;
      case ReadResult::kFailed:
        return -1;
      // End of input or a stop; a partly read chunk is not processed.
      default:
        return 0;
    }
    brelvoxa_ProcessAudio(handle, in, out);
    // A write cut short by a stop request counts as a normal end; otherwise it is a failure.
    if (io.output >= 0 && !WriteAll(io.output, out, chunkBytes, stop)) return stop.load() ? 0 : -1;
    if (io.auxiliary >= 0 && auxiliaryBytes > 0 && !WriteAll(io.auxiliary, io.auxiliaryBuffer, auxiliaryBytes, stop)) {
      return stop.load() ? 0 : -1;
    }
  }
  return 0;
}

}  // namespace airhost
