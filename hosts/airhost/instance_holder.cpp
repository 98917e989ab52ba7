/*
 * Builds a running library instance from the host's settings and tears it down again.
 * CreateInstance picks a chunk size, fills a parameter map, starts the instance and its update
 * thread, then the web server if a port is set, and finally binds the auxiliary output. What it
 * acquires is kept in an InstanceHolder, so an early null return or an exception is cleaned up by
 * the destructor. The auxiliary buffer is reported through the record that the settings point to,
 * not through the return value.
 */
#include "hosts/airhost/instance_holder.h"

#include <filesystem>
#include <new>
#include <system_error>
#include <string_view>

#include "core/log.h"
#include "hosts/airhost/metadata_list.h"
#include "hosts/airhost/secrets.h"

namespace airhost {

using brelvox::kError;
using brelvox::kFatal;
using brelvox::kInfo;
using brelvox::kVerb;
using brelvox::kVerb2;
using brelvox::kVerb3;

namespace {

constexpr uint32_t kDefaultChunkFrames = 64;
constexpr int32_t kReadyTimeoutMs = 5000;
constexpr int32_t kWebServerStopMs = 1000;
constexpr uint32_t kBaseRate = 48000;

uint32_t DefaultChunkFrames(bool log) {
  if (log) BVX_LOG(kInfo) << "Using default frames per chunk=" << kDefaultChunkFrames;
  return kDefaultChunkFrames;
}

uint32_t NoGoodRatio(bool log) {
  if (log) BVX_LOG(kInfo) << "Did not find a good frames per chunk ratio";
  return DefaultChunkFrames(log);
}

// Runs on holder.updateThread and holds the holder by reference, so the holder must outlive it;
// the destructor ensures this by joining.
void UpdateThreadBody(InstanceHolder& holder, uint16_t jsonPort) {
  holder.OnUpdateThreadStart();
  brelvoxa_StartUpdateThread(holder.instance, jsonPort);
  holder.OnUpdateThreadEnd();
}

// Returns false both when no instance was made and when the update thread isn't ready within 5000
// ms. In the second case the instance and thread exist already, and the caller must let the
// holder's destructor stop them.
bool StartInstance(InstanceHolder& holder, const std::string& storage, uint16_t jsonPort, uint32_t frames) {
  holder.instance = brelvoxa_InitProcess3(storage.c_str(), holder.optionMap, int32_t(frames));
  if (!holder.instance) return false;
  // Metadata can only be set on an existing instance, hence the pending list; it is applied before
  // the update thread starts.
  for (const auto& [key, value] : holder.pendingMetadata) brelvoxa_SetMetadata(holder.instance, key.c_str(), value.c_str());
  holder.pendingMetadata.clear();
  holder.updateThread = std::thread(UpdateThreadBody, std::ref(holder), jsonPort);
  return brelvoxa_WaitUpdateThreadReady(holder.instance, kReadyTimeoutMs) >= 0;
}

// Checks only the ports that were asked for: bit 1 of the status stands for HTTP, bit 2 for HTTPS.
// With both ports set, a status of 1 fails; with only the HTTP port set, it passes.
bool WebServerStarted(const InstanceHolder& holder, int32_t httpPort, int32_t httpsPort) {
  if (holder.webServerId == -1) return false;
  const int32_t status = brelvoxa_Webserver_Status(holder.webServerId);
  if (httpPort != 0 && (status & 1) == 0) return false;
  if (httpsPort != 0 && (status & 2) == 0) return false;
  return true;
}

struct AuxiliaryOutput {
  std::string id;
  std::string name;
  uint32_t sampleRate;
  uint32_t channels;
  float* buffer;
};

// Copies the entries so that the library's list can be freed here, also when a copy throws. The
// strings become own copies, with null turned into empty text, but of the sample buffer only the
// pointer is taken.
std::vector<AuxiliaryOutput> ListAuxiliaryOutputs(brelvoxa_instance* instance) {
  std::vector<AuxiliaryOutput> outputs;
  brelvoxa_aux_output_info** infos = brelvoxa_GetAuxiliaryAudioOutputInfos(instance);
  if (!infos) return outputs;
  try {
    for (brelvoxa_aux_output_info** info = infos; *info; ++info) {
      outputs.push_back({(*info)->id ? (*info)->id : "", (*info)->name ? (*info)->name : "", (*info)->sample_rate,
                         (*info)->channels, (*info)->buffer});
    }
  } catch (...) {
    brelvoxa_FreeAuxiliaryAudioInfos(infos);
    throw;
  }
  brelvoxa_FreeAuxiliaryAudioInfos(infos);
  return outputs;
}

void ClearAuxiliarySlots(const HostSettings& settings) {
  if (!settings.auxiliary) return;
  settings.auxiliary->buffer = nullptr;
  settings.auxiliary->samplesPerChunk = 0;
}

// Lists the outputs and binds the requested one into the settings' slots.
void ChooseAuxiliaryOutput(const HostSettings& settings, brelvoxa_instance* instance, uint32_t frames) {
  const std::vector<AuxiliaryOutput> outputs = ListAuxiliaryOutputs(instance);
  if (outputs.empty()) return;
  BVX_LOG(kVerb2) << "Supported auxiliary outputs:";
  for (const AuxiliaryOutput& output : outputs) {
    BVX_LOG(kVerb2) << " + " << output.id << "[" << output.name << "] " << output.channels << "-ch @"
                    << output.sampleRate << "Hz ptr=" << static_cast<const void*>(output.buffer);
  }
  // The outputs are logged above even when none was requested.
  if (!settings.auxiliaryRequested) return;
  if (settings.auxiliary) {
    std::string& available = settings.auxiliary->available;
    available.clear();
    for (const AuxiliaryOutput& output : outputs) {
      available += (available.empty() ? "" : ", ") + output.id + " " + std::to_string(output.sampleRate) + " Hz " +
                   std::to_string(output.channels) + "-ch";
    }
  }
  // The first output of the name: the one the library activates and binds.
  for (const AuxiliaryOutput& output : outputs) {
    if (output.id != settings.auxiliaryId) continue;
    const uint32_t samples = AuxiliarySamplesPerChunk(frames, output.sampleRate, output.channels);
    // The order matters: activation is tried only once the buffer and the sample count are known
    // to be usable.
    if (!output.buffer || samples == 0 || brelvoxa_ActivateAuxiliaryAudioID(instance, output.id.c_str()) != 0) {
      BVX_LOG(kError) << "Auxiliary output ID '" << output.id << "' can not be used";
      ClearAuxiliarySlots(settings);
      return;
    }
    BVX_LOG(kVerb) << "Using auxiliary audio ouput " << output.id << "[" << output.name << "] " << " with "
                   << samples / (output.channels ? output.channels : 1) << " frames" << " of " << output.channels << " channels" << " at "
                   << output.sampleRate << "Hz";
    if (settings.auxiliary) {
      settings.auxiliary->buffer = output.buffer;
      settings.auxiliary->samplesPerChunk = samples;
    }
    return;
  }
}

}  // namespace

// The web server goes first because it was started on the instance, then the update thread is told
// to stop and joined, since it runs inside the instance until then. Only after that may the
// instance itself go. The parameter map is freed even if no instance was ever made.
InstanceHolder::~InstanceHolder() {
  if (instance) {
    if (webServerId != -1) {
      brelvoxa_Webserver_Stop(webServerId, kWebServerStopMs);
      webServerId = -1;
    }
    if (updateThread.joinable()) {
      brelvoxa_StopUpdateThread(instance);
      updateThread.join();
    }
    brelvoxa_ExitProcess(instance);
    instance = nullptr;
  }
  if (optionMap) brelvoxa_FreeParameters(optionMap);
}

// Dividing before multiplying by the channels keeps whole frames: 64 frames at 24000 Hz in stereo
// give 32 frames, so 64 samples, and at 16000 Hz mono 21.33 is cut to 21. The 64-bit product
// avoids overflow, which 32 bits would reach at 48000 Hz from 89479 frames. A zero rate or channel
// count gives 0, which ChooseAuxiliaryOutput rejects.
uint32_t AuxiliarySamplesPerChunk(uint32_t frames, uint32_t sampleRate, uint32_t channels) {
  return uint32_t(uint64_t{frames} * sampleRate / kBaseRate * channels);
}

// Prefers an exact match, then the largest smaller size that divides the request, then the first
// larger size that is a multiple of it, else 64. If the library offered 64, 128 and 192, a request
// for 256 would give 128, and one for 96 would give 192, as 64 doesn't divide 96.
uint32_t ChooseChunkFrames(uint32_t frames, bool log) {
  if (frames == 0) return DefaultChunkFrames(log);
  std::vector<uint32_t> sizes;
  if (const int32_t* list = brelvoxa_GetPossibleChunkSizeInFrames()) {
    for (; *list != 0; ++list) sizes.push_back(uint32_t(*list));
  }
  if (sizes.empty()) return NoGoodRatio(log);
  std::vector<uint32_t> smaller;
  for (uint32_t size : sizes) {
    // Relies on the library's list being in ascending order; otherwise an exact match further on
    // would be missed.
    if (size > frames) break;
    if (size == frames) {
      if (log) BVX_LOG(kInfo) << "Selecting processing frames per chunk=" << frames;
      return frames;
    }
    smaller.push_back(size);
  }
  for (auto it = smaller.rbegin(); it != smaller.rend(); ++it) {
    if (frames % *it == 0) {
      if (log) BVX_LOG(kInfo) << "Selecting processing frames per chunk=" << *it << " (direct divider)";
      return *it;
    }
  }
  for (uint32_t size : sizes) {
    if (size > frames && size % frames == 0) {
      if (log) BVX_LOG(kInfo) << "Selecting processing frames per chunk=" << size << " (direct multiple)";
      return size;
    }
  }
  return NoGoodRatio(log);
}

std::shared_ptr<InstanceHolder> CreateInstance(const HostSettings& settings, int32_t frames) {
  // The configured packet size takes precedence over the frame count passed by the caller; 0 keeps
  // the caller's.
  if (settings.framesPerOutputPacket != 0) frames = settings.framesPerOutputPacket;
  const uint32_t chunkFrames = ChooseChunkFrames(uint32_t(frames));
  auto holder = std::make_shared<InstanceHolder>();
  holder->optionMap = brelvoxa_NewParameters();
  if (!holder->optionMap) throw std::bad_alloc();
  brelvoxa_parameters* map = holder->optionMap;
  // Zero is a given duration and is passed on; only negative values mean unset.
  if (settings.duration >= 0) brelvoxa_SetParameter(map, "FILE_MODE", std::to_string(settings.duration).c_str());
  if (!settings.stateFileName.empty()) brelvoxa_SetParameter(map, "STATE_FILENAME", settings.stateFileName.c_str());
  if (!settings.onAirFileName.empty()) brelvoxa_SetParameter(map, "STATE_ONAIR", settings.onAirFileName.c_str());
  if (settings.storageReadOnly) brelvoxa_SetParameter(map, "STORAGE_RO", "1");
  if (settings.stateReadOnly) brelvoxa_SetParameter(map, "STATE_RO", "1");
  if (!settings.jsonBindAddress.empty()) brelvoxa_SetParameter(map, "JSON_BIND_ADDRESS", settings.jsonBindAddress.c_str());
  for (const auto& [key, value] : settings.optionPairs) {
    BVX_LOG(kVerb3) << "Adding parameter " << key << "=" << LoggedParameterValue(key, value);
    brelvoxa_SetParameter(map, key.c_str(), value.c_str());
  }
  for (const auto& [key, value] : settings.metadataPairs) {
    BVX_LOG(kVerb3) << "Adding metadata " << key << "=" << LoggedParameterValue(key, value);
    // Kept in the holder because no instance exists yet; StartInstance applies the pairs.
    holder->pendingMetadata.emplace_back(key, value);
  }
  if (settings.tracing) brelvoxa_SetInstanceTracing(map, settings.tracing, settings.activity);
  if (!StartInstance(*holder, settings.storageDirectory.string(), settings.jsonPort, chunkFrames)) {
    // Checked only after a failed start, to explain a likely cause. The error_code overload keeps
    // the check itself from throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(settings.storageDirectory, error)) {
      BVX_LOG(kError) << "Storage directory " << settings.storageDirectory.string()
                      << " does not exist: create it, or give another with -D (--store) or STATE_DIR";
    }
    BVX_LOG(kFatal) << "Error creating the process, aborting";
    return nullptr;
  }
  if (settings.httpPort != 0 || settings.httpsPort != 0) {
    holder->webServerId = brelvoxa_Webserver(settings.httpPort, settings.httpsPort, holder->instance);
    if (!WebServerStarted(*holder, settings.httpPort, settings.httpsPort)) {
      BVX_LOG(kFatal) << "Error starting web server, aborting";
      // Dropping the holder here also shuts down the instance that is already running.
      return nullptr;
    }
  }
  // Asks the instance for its metadata fields only if the default logger would print them.
  if (brelvox::log::LoggerIfPasses(brelvox::log::kDefaultLogger, kVerb2)) {
    const TextPairs fields = ListSupportedMetadata(holder->instance);
    BVX_LOG(kVerb2) << "Supported metadata:";
    for (const auto& [name, description] : fields) BVX_LOG(kVerb2) << description << ": " << name;
  }
  // Uses the chosen chunk size, not the requested frame count, because the sample count is per
  // processing chunk. A failure here leaves the slots cleared but still returns the instance.
  ChooseAuxiliaryOutput(settings, holder->instance, chunkFrames);
  return holder;
}

InstanceCallback MakeInstanceCallback(const HostSettings& settings) {
  // The callback owns a copy of the settings, but the auxiliary and tracing members are plain
  // pointers, so what they point to must outlive every call.
  return [own = settings](int32_t frames) mutable { return CreateInstance(own, frames); };
}

}  // namespace airhost
