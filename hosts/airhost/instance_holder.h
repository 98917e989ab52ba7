// One processing instance of the library in the host: the settings it is
// made from, its creation on the worker thread, its update thread and its
// teardown in a fixed order when the last reference goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capi/brelvoxa.h"
#include "hosts/airhost/host_options.h"

namespace airhost {

using TextPairs = std::vector<TextPair>;

class InstanceHolder {
 public:
  InstanceHolder() = default;
  // Web server, update loop (stopped and joined), instance, option map.
  virtual ~InstanceHolder();
  InstanceHolder(const InstanceHolder&) = delete;
  InstanceHolder& operator=(const InstanceHolder&) = delete;

  virtual void OnUpdateThreadStart() {}
  virtual void OnUpdateThreadEnd() {}

  brelvoxa_parameters* optionMap = nullptr;
  brelvoxa_instance* instance = nullptr;
  std::thread updateThread;
  TextPairs pendingMetadata;
  int64_t webServerId = -1;
};

using InstanceCallback = std::function<std::shared_ptr<InstanceHolder>(int32_t frames)>;

// Frames per chunk for a packet frame count, logged at INFO unless log is false.
uint32_t ChooseChunkFrames(uint32_t frames, bool log = true);

// Creates, starts and lists a complete instance; empty when that failed.
std::shared_ptr<InstanceHolder> CreateInstance(const HostSettings& settings, int32_t frames);

// CreateInstance bound to its own copy of the settings.
InstanceCallback MakeInstanceCallback(const HostSettings& settings);

// Float samples per chunk of an auxiliary output: the chunk's frames at the
// output's rate, times its channels.
uint32_t AuxiliarySamplesPerChunk(uint32_t frames, uint32_t sampleRate, uint32_t channels);

}  // namespace airhost
