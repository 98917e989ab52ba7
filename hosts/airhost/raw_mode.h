// Raw mode: headerless interleaved stereo float chunks from a descriptor,
// processed, to another descriptor (or an auxiliary output's samples).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hosts/airhost/processing_worker.h"

namespace airhost {

struct RawIoDescriptors {
  int32_t input = -1;
  int32_t output = -1;
  int32_t auxiliary = -1;
  const float* auxiliaryBuffer = nullptr;
  uint32_t auxiliarySamples = 0;
};

class RawStreamMode : public ProcessingWorker {
 public:
  // Builds the first instance and waits for it.
  explicit RawStreamMode(InstanceCallback callback);
  ~RawStreamMode() override = default;

  // Descriptors carry bytes unchanged on this platform; always 0.
  int32_t SetDescriptors(int32_t input, int32_t output, int32_t auxiliary);
  void SetAuxiliaryBuffer(const float* buffer, uint32_t samples);
  // File mode: the input is read and processed several chunks at a time
  // (the same output bytes, fewer calls); live mode takes one chunk at a time.
  void SetFileMode(bool on) { fileMode = on; }
  // -1 without an instance or after a read or write failure; else 0, at the
  // end of the input or once the stop flag is set.
  int32_t Run(std::atomic<bool>* stopFlag) override;

 private:
  int32_t RunChunks(const std::atomic<bool>& stop);

  std::unique_ptr<RawIoDescriptors> descriptors;
  bool fileMode = false;
};

}  // namespace airhost
