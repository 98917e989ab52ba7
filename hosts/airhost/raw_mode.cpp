#include "hosts/airhost/raw_mode.h"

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

void RawStreamMode::SetAuxiliaryBuffer(const float* buffer, uint32_t samples) {
  descriptors->auxiliaryBuffer = buffer;
  descriptors->auxiliarySamples = samples;
}

int32_t RawStreamMode::Run(std::atomic<bool>* stopFlag) {
  if (!instance) return -1;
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
      default:
        return 0;
    }
    brelvoxa_ProcessAudio(handle, in, out);
    if (io.output >= 0 && !WriteAll(io.output, out, chunkBytes, stop)) return stop.load() ? 0 : -1;
    if (io.auxiliary >= 0 && auxiliaryBytes > 0 && !WriteAll(io.auxiliary, io.auxiliaryBuffer, auxiliaryBytes, stop)) {
      return stop.load() ? 0 : -1;
    }
  }
  return 0;
}

}  // namespace airhost
