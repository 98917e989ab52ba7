// The settings of airhost: what the entry collects from the environment and
// the command line, and the record the instance-creation callback keeps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "capi/brelvoxa.h"

namespace airhost {

using TextPair = std::pair<std::string, std::string>;

enum class RunMode { kRtp, kRaw, kTest };

// What the instance side needs of the settings; both records below hold it.
struct InstanceOptions {
  uint16_t framesPerOutputPacket = 0;  // 0: same as received
  int32_t duration = -1;               // seconds; -1: not given
  std::string stateFileName;
  std::string onAirFileName;
  bool storageReadOnly = false;
  bool stateReadOnly = false;
  std::vector<TextPair> optionPairs;
  std::vector<TextPair> metadataPairs;
  std::filesystem::path storageDirectory;  // bytes, as given
  uint16_t jsonPort = 0;
  std::string jsonBindAddress = "127.0.0.1";  // dotted IPv4, set as "JSON_BIND_ADDRESS"
  int32_t httpPort = 0;
  int32_t httpsPort = 0;
  bool auxiliaryRequested = false;
  std::string auxiliaryId;
};

// Filled by ReadEnvironment and ParseCommandLine. Addresses are IPv4 in
// network byte order, as ResolveAddress delivers them; 0 means none.
struct HostOptions : InstanceOptions {
  uint32_t sourceAddress = 0;
  bool sourceIsLivewire = false;
  uint32_t inputBindAddress = 0;
  uint32_t outputBindAddress = 0;
  uint32_t destinationAddress = 0;
  bool destinationIsLivewire = false;
  uint16_t sourcePort = 5000;
  uint16_t destinationPort = 5004;
  uint8_t payloadType = 96;
  uint8_t outputPayloadType = 0;  // 0: same as the payload type
  int32_t sampleFormat = BRELVOXA_FORMAT_S16_BE;
  uint8_t channels = 2;
  RunMode mode = RunMode::kRtp;
  int32_t testNumber = -1;
  int32_t logLevel = 4;  // INFO
  std::vector<std::string> environmentLines;
};

// Where CreateInstance reports the requested auxiliary output; owned by the
// entry, written on the worker thread before the mode's construction returns.
struct AuxiliaryResult {
  float* buffer = nullptr;
  uint32_t samplesPerChunk = 0;
  // The instance's outputs, "ID RATE Hz N-ch" joined by ", ", for the error
  // that names an output that does not exist.
  std::string available;
};

// The copy of the settings that the instance-creation callback keeps.
struct HostSettings : InstanceOptions {
  AuxiliaryResult* auxiliary = nullptr;                // may be null
  const brelvoxa_tracing_provider* tracing = nullptr;  // may be null
  brelvoxa_activity_id activity{};
};

}  // namespace airhost
