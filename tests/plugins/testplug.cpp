// The test plugin: one source, built in variants by compile definitions, that
// records every call it receives (entry, thread, arguments) for the tests.
//
// Definitions: TP_VERSION (default 6), TP_INSERT_POS (16), TP_FLAGS (3),
// TP_RATE (48000), TP_CHANNELS (2), TP_READS and TP_WRITES (1), TP_FRAME_COUNT
// (64, version 1), TP_FRAMES (the frame counts offered from version 2),
// TP_VARS_FILE (the description's file), TP_NO_ENTRY, TP_NULL_TABLE, TP_STATICINIT_FAIL, TP_NULL_ENTRY (ProcessAudio
// left null), TP_NULL_ISREADY.
//
// With TEVORA_FLAG_JSON in TP_FLAGS the plugin's tree is {"preset":{"level":
// x}} (0.25 at first, its factory value) and it answers "get", "change",
// "set" (x from 0 to 1), "setplugin",
// "setsaved" and "_info"; json_answer scripts every answer ("(null)": none), json_throw makes
// ProcessJson throw with its text, json_fail names a command answered with
// ERROR.
//
// Options: host_scenario and host_url (see Instance), gain, delay_samples, nan_every, overflow_every, has_audio_output,
// is_ready, throw_in and fail_in (an entry name), terminate_result, aux
// (offers "TESTAUX", or the name aux_id gives), aux_activate, aux_delay,
// aux_null_id, LOG_HEADER.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "plugins/tevora_plugin.h"

#ifndef TP_VERSION
#define TP_VERSION 6
#endif
#ifndef TP_INSERT_POS
#define TP_INSERT_POS 16
#endif
#ifndef TP_FLAGS
#define TP_FLAGS 3
#endif
#ifndef TP_RATE
#define TP_RATE 48000
#endif
#ifndef TP_CHANNELS
#define TP_CHANNELS 2
#endif
#ifndef TP_READS
#define TP_READS 1
#endif
#ifndef TP_WRITES
#define TP_WRITES 1
#endif
#ifndef TP_FRAME_COUNT
#define TP_FRAME_COUNT 64
#endif
#ifndef TP_FRAMES
// A bare comma list, since SupportedFrameCounts pastes it into an array initializer and adds the
// closing 0 itself. An override must have the same form.
#define TP_FRAMES 32, 48, 64, 128, 240, 256
#endif

namespace {

// ---------------------------------------------------------------------------
// The record of calls.

std::mutex g_recordLock;
// Shared by all instances in the process and guarded by g_recordLock.
std::vector<std::string> g_calls;  // "entry|thread|arguments|monotonic ns"
// Owns the text that testplug_record returns, so that pointer holds only until the next call of
// testplug_record.
std::string g_snapshot;
// Set by the first static destructor of this library: the host must end the
// library (StaticTerminate) before its statics are destroyed.
std::atomic<bool> g_staticsDestroyed{false};
// Statics of one source file are destroyed in reverse order of construction. Being declared after
// g_calls and g_snapshot, the watch sets its flag before those two are gone.
struct StaticsWatch {
  ~StaticsWatch() { g_staticsDestroyed.store(true); }
} g_staticsWatch;
tevora_log_function g_log = nullptr;
std::atomic<int64_t> g_staticInits{0};

uint64_t ThreadId() { return static_cast<uint64_t>(pthread_self()); }

// Monotonic time, so the distance between two records isn't disturbed by changes of the wall
// clock.
int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Locks and allocates, so the entries called around audio blocks, ProcessAudio and
// SetBlockActivityId, count in atomics instead of calling this. SetLogLevel(3) gives
// "SetLogLevel|thread|3|time".
void Record(const char* entry, const std::string& args) {
  std::lock_guard<std::mutex> lock(g_recordLock);
  g_calls.push_back(std::string(entry) + "|" + std::to_string(ThreadId()) + "|" + args + "|" + std::to_string(Now()));
}

// Building a std::string from a null pointer is undefined, so null becomes the visible word
// "(null)".
std::string Text(const char* text) { return text ? text : "(null)"; }

// Audio-thread counters: no allocation, no lock.
std::atomic<int64_t> g_processCalls[6];
// Counts the blocks that had at least one SetBlockActivityId since the block before.
std::atomic<int64_t> g_activityBeforeProcess{0};
std::atomic<int64_t> g_blockActivities{0};
// Counts input buffers that don't start on a 64-byte boundary.
std::atomic<int64_t> g_misaligned{0};
std::atomic<int64_t> g_mpxSamples{0};
// Holds at most the first 1024 samples of an MPX block, while g_mpxSamples keeps the full count. A
// block of 256 frames has 4 x 256 = 1024 samples and just fits.
float g_lastMpx[1024];
std::atomic<int64_t> g_lastFrames{0};

// Turns a single-bit tap into its bit number: 16 gives 4. A value that isn't one of the six lowest
// bits falls back to 0 and is counted together with tap 1.
int TapIndex(uint8_t tap) {
  for (int i = 0; i < 6; ++i)
    if (tap == (1u << i)) return i;
  return 0;
}

// ---------------------------------------------------------------------------
// Configuration and instances.

struct Config {
  std::unordered_map<std::string, std::string> options;
  std::vector<std::string> order;

  // The fallback serves only an absent key. An option set to an empty text returns that empty
  // text.
  std::string Get(const std::string& key, const std::string& fallback = "") const {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
  }
  // As atof does the conversion, a present option without a leading number gives 0, not the
  // fallback.
  double Number(const std::string& key, double fallback) const {
    auto it = options.find(key);
    return it == options.end() ? fallback : std::atof(it->second.c_str());
  }
};

struct Instance {
  // Borrowed: DestroyInstance doesn't delete it, FreeConfig does. Entries look options up in it
  // during the instance's life, so it must outlive them. It may be null, and then the defaults
  // apply.
  Config* config = nullptr;
  int32_t frames = 0;
  float gain = 1.0f;
  int delay = 0;
  int nanEvery = 0;
  int overflowEvery = 0;
  int64_t blocks = 0;
  std::vector<float> line;  // delay line, 2 x (delay + 1) floats
  // Index of the stereo pair written next, kept below delay + 1.
  size_t linePos = 0;
  // Set by SetBlockActivityId and taken back to 0 by the next ProcessAudio, so several calls
  // before one block count as one there.
  std::atomic<uint8_t> blockActivity{0};
  float aux[2048] = {};
  std::string auxId;  // aux_id, else "TESTAUX"
  // Points into auxId and aux of this same object, so an Instance has to stay at its address once
  // MakeInstance has filled it.
  tevora_aux_output auxOutput{};
  // The second element stays null and ends the list.
  tevora_aux_output* auxList[2] = {nullptr, nullptr};
  tevora_pair infos[2] = {};
  bool throwInAudio = false;
  int32_t hasAudioOutput = 1;
  double level = 0.25;
  // Host services (host_scenario): "trigger" fires a trigger from every
  // audio block; "drain" takes a run reference at the stopping notice and
  // gives it back when its HTTP request to host_url has reported.
  const HostInterfaceTable* host = nullptr;
  void* services = nullptr;
  // Created in AttachServices for the "trigger" scenario and given back in OnUpdateThreadStop.
  // Null in other scenarios, which ProcessAudio tests before firing.
  tevora_trigger* trigger = nullptr;
  tevora_http_request* request = nullptr;
};

// One JSON handle: what its client was last told by "change".
struct JsonHandle {
  Instance* inst = nullptr;
  int id = 0;
  // Starts outside the 0 to 1 that "set" accepts, so the first "change" on a new handle reports
  // the level.
  double reported = -1;
};
std::atomic<int> g_jsonHandles{0};

bool Is(const std::string& value, const char* entry) { return value == entry; }

// Raises an exception out of a plugin entry when throw_in names it. Callers record first, so the
// call shows in the record even when it throws. A null configuration never throws.
void MaybeThrow(const Config* cfg, const char* entry) {
  if (cfg && Is(cfg->Get("throw_in"), entry)) throw std::runtime_error(std::string("test throw in ") + entry);
}
bool Fails(const Config* cfg, const char* entry) { return cfg && Is(cfg->Get("fail_in"), entry); }
Config* ConfigOf(void* inst) { return static_cast<Instance*>(inst)->config; }

// ---------------------------------------------------------------------------
// Entries.

int32_t StaticInit() {
  Record("StaticInit", "");
  ++g_staticInits;
#ifdef TP_STATICINIT_FAIL
  return 0;
#else
  return 1;
#endif
}
void StaticTerminate() {
  // Ending the library this late can't be recorded, because g_calls is already being destroyed, so
  // the message goes to stderr and the process aborts to make the wrong order unmissable.
  if (g_staticsDestroyed.load()) {
    std::fputs("testplug: StaticTerminate after the library's static destructors\n", stderr);
    std::abort();
  }
  Record("StaticTerminate", "");
}
int32_t AcceptHost(const HostInterfaceTable* host) {
  Record("AcceptHost", host ? Text(host->name) : "(null)");
  return 1;
}
void SetLogCallback(tevora_log_function log) {
  Record("SetLogCallback", log ? "set" : "(null)");
  g_log = log;
}
void SetLogLevel(int32_t level) {
  Record("SetLogLevel", std::to_string(level));
  // Both lines are sent whatever level was passed, one with 10 and one with 2. Without an earlier
  // SetLogCallback nothing is sent.
  if (g_log) {
    g_log(10, "testplug debug line");
    g_log(2, "testplug error line");
  }
}
void* CreateConfig() {
  Record("CreateConfig", "");
  return new Config;
}
void FreeConfig(void* cfg) {
  Record("FreeConfig", "");
  delete static_cast<Config*>(cfg);
}
void SetConfigValue(void* cfg, const char* key, const char* value) {
  Record("SetConfigValue", Text(key) + "=" + Text(value));
  Config* config = static_cast<Config*>(cfg);
  // A repeated key keeps its last value here, while order receives the key each time.
  config->options[Text(key)] = Text(value);
  config->order.push_back(Text(key));
}

// Shared body of both creation entries. The entry argument decides only the recorded name:
// throw_in and fail_in use "CreateInstance" for either one. The caller owns the result and returns
// it through DestroyInstance.
void* MakeInstance(const HostInterfaceTable* host, const char* entry, const char* dir, void* cfg, int32_t frames) {
  Config* config = static_cast<Config*>(cfg);
  Record(entry, Text(dir) + "," + (config ? "cfg" : "(null)") + "," + std::to_string(frames));
  MaybeThrow(config, "CreateInstance");
  if (Fails(config, "CreateInstance")) return nullptr;
  Instance* inst = new Instance;
  inst->host = host;
  inst->config = config;
  inst->frames = frames;
  if (config) {
    // The numeric options are read once here, so that ProcessAudio needs no map lookup or string
    // copy for them.
    inst->gain = static_cast<float>(config->Number("gain", 1.0));
    inst->delay = static_cast<int>(config->Number("delay_samples", 0));
    inst->nanEvery = static_cast<int>(config->Number("nan_every", 0));
    inst->overflowEvery = static_cast<int>(config->Number("overflow_every", 0));
    inst->throwInAudio = config->Get("throw_in") == "ProcessAudio";
    inst->hasAudioOutput = static_cast<int32_t>(config->Number("has_audio_output", 1));
  }
  // One pair more than the delay, because a slot is written before the oldest one is read: a delay
  // of 2 needs 3 pairs, or 6 floats. With no delay the length is still 1, which keeps the modulo
  // in ProcessAudio valid.
  inst->line.assign(2 * static_cast<size_t>(inst->delay + 1), 0.0f);
  if (config) inst->auxId = config->Get("aux_id");
  // The name must be final before the next statement takes its c_str, as a later assignment could
  // move the text.
  if (inst->auxId.empty()) inst->auxId = "TESTAUX";
  inst->auxOutput = {config && config->Get("aux_null_id") == "1" ? nullptr : inst->auxId.c_str(),
                     "Test auxiliary output", 48000, 2, inst->aux};
  inst->auxList[0] = &inst->auxOutput;
  inst->infos[0] = {"station", "The station of the test plugin"};
  return inst;
}

void* CreateInstanceV1(const HostInterfaceTable* host, const char* dir, void* cfg) {
  return MakeInstance(host, "CreateInstance", dir, cfg, TP_FRAME_COUNT);
}
void* CreateInstanceFrames(const HostInterfaceTable* host, const char* dir, void* cfg, int32_t frames) {
  return MakeInstance(host, "CreateInstanceFrames", dir, cfg, frames);
}
// Only reports a result, from terminate_result or 0. The object stays alive until DestroyInstance.
int32_t TerminateInstance(void* inst) {
  Record("TerminateInstance", "");
  MaybeThrow(ConfigOf(inst), "TerminateInstance");
  return static_cast<int32_t>(ConfigOf(inst) ? ConfigOf(inst)->Number("terminate_result", 0) : 0);
}
void DestroyInstance(void* inst) {
  Record("DestroyInstance", "");
  delete static_cast<Instance*>(inst);
}
void SetMetadata(void* inst, const char* name, const char* value) {
  Record("SetMetadata", Text(name) + "=" + Text(value));
  MaybeThrow(ConfigOf(inst), "SetMetadata");
}
const tevora_pair* GetMetadataInfos(void* inst) {
  Record("GetMetadataInfos", "");
  return static_cast<Instance*>(inst)->infos;
}
// The pairs are part of the Instance, so there is nothing to release, and only the call is
// recorded.
void FreeMetadataInfos(void*, const tevora_pair*) { Record("FreeMetadataInfos", ""); }
std::atomic<int64_t> g_triggerRuns{0};
std::atomic<int64_t> g_triggerThread{0};
// Stays at -1 until a trigger has run, which tells "never ran" from the host's own answer.
std::atomic<int64_t> g_triggerPendingInside{-1};

void OnTrigger(void* context) {
  Instance* inst = static_cast<Instance*>(context);
  ++g_triggerRuns;
  g_triggerThread = static_cast<int64_t>(ThreadId());
  // Asked from within the callback, to show what the host reports as pending while the trigger is
  // being run.
  g_triggerPendingInside = inst->host->IsTriggerPending(inst->trigger);
}

void OnDrainHttp(void* context, int32_t result, int32_t status, const char* const*, const char*, int32_t,
                 const char*) {
  Instance* inst = static_cast<Instance*>(context);
  Record("DrainHttp", std::to_string(result) + "," + std::to_string(status));
  // Gives back the reference that OnUpdateThreadStopping took, after the result was recorded.
  inst->host->ReleaseRunRef(inst->services, 0);
}

std::string Scenario(const Instance* inst) { return inst->config ? inst->config->Get("host_scenario") : ""; }

void AttachServices(void* handle, void* services) {
  Record("AttachServices", services ? "services" : "(null)");
  Instance* inst = static_cast<Instance*>(handle);
  MaybeThrow(inst->config, "AttachServices");
  inst->services = services;
  if (Scenario(inst) == "trigger") inst->trigger = inst->host->NewTrigger(services, OnTrigger, inst);
}
void OnUpdateThreadStopping(void* handle) {
  Record("OnUpdateThreadStopping", "");
  Instance* inst = static_cast<Instance*>(handle);
  if (Scenario(inst) != "drain") return;
  // The reference is taken before the request starts. Otherwise a quick answer could release it in
  // OnDrainHttp before it had been added.
  inst->host->AddRunRef(inst->services, 1);
  inst->request = inst->host->NewHttpRequest(inst->services);
  inst->host->StartHttpRequestEx(inst->request, "GET", inst->config->Get("host_url").c_str(), nullptr, OnDrainHttp,
                                 inst);
}

// Unused when TP_NULL_ENTRY leaves it out of the table, hence the attribute.
[[maybe_unused]] void ProcessAudio(void* handle, const float* in, float* out, uint8_t tap) {
  Instance* inst = static_cast<Instance*>(handle);
  ++g_processCalls[TapIndex(tap)];
  if (inst->blockActivity.exchange(0, std::memory_order_relaxed)) ++g_activityBeforeProcess;
  if (reinterpret_cast<uintptr_t>(in) % 64 != 0) ++g_misaligned;
  // The MPX tap only observes: it copies the input and returns, so out isn't written and the block
  // count, trigger, delay and error options don't come into play. The loop stops at the end of
  // g_lastMpx.
  if (tap == TEVORA_INSERTPOS_MPX) {
    const int64_t samples = 4 * static_cast<int64_t>(inst->frames);
    for (int64_t i = 0; i < samples && i < 1024; ++i) g_lastMpx[i] = in[i];
    g_mpxSamples.store(samples);
    return;
  }
  if (inst->throwInAudio) throw std::runtime_error("audio throw");
  if (inst->trigger) inst->host->FireTrigger(inst->trigger);
  const int frames = inst->frames;
  g_lastFrames.store(frames);
  // Counted before the tests below, so the first block is number 1, and nan_every=4 hits blocks 4,
  // 8 and so on.
  ++inst->blocks;
  const size_t length = inst->line.size() / 2;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      // The input is read before out is written at the same index, so in and out may be the same
      // buffer.
      const float x = in[2 * i + c] * inst->gain;
      if (inst->delay > 0) {
        inst->line[2 * inst->linePos + c] = x;
        // The slot after the one just written holds the oldest pair. With a delay of 2 and 3
        // slots, frame 0 goes to slot 0, frames 0 and 1 read zeros from slots 1 and 2, and frame 2
        // writes slot 2 and reads slot 0, which is frame 0.
        out[2 * i + c] = inst->line[2 * ((inst->linePos + 1) % length) + c];
      } else {
        out[2 * i + c] = x;
      }
    }
    // Moves on once per frame, after both channels have used the same slot.
    if (inst->delay > 0) inst->linePos = (inst->linePos + 1) % length;
    // Copied before the faults below are put in, so the auxiliary output keeps the clean signal.
    // Each block starts again at the front of the buffer.
    inst->aux[2 * (i % 1024)] = out[2 * i];
    inst->aux[2 * (i % 1024) + 1] = out[2 * i + 1];
  }
  // Spoils a single sample, the second channel of frame 1, so one bad value in an otherwise good
  // block must be noticed.
  if (inst->nanEvery > 0 && inst->blocks % inst->nanEvery == 0) out[3] = std::numeric_limits<float>::quiet_NaN();
  // The value is still finite, but twice as much exceeds the range of a float. It overwrites the
  // whole block, including a NaN set just before.
  if (inst->overflowEvery > 0 && inst->blocks % inst->overflowEvery == 0)
    for (int i = 0; i < 2 * frames; ++i) out[i] = 3.0e38f;
}

int32_t GetDelay(void* inst) { return static_cast<Instance*>(inst)->delay; }
void* OpenJson(void* inst) {
  // The numbers start at 1 and run on across all instances, so an OpenJson record can be matched
  // with its CloseJson.
  JsonHandle* handle = new JsonHandle{static_cast<Instance*>(inst), ++g_jsonHandles};
  Record("OpenJson", std::to_string(handle->id));
  return handle;
}
void CloseJson(void* json) {
  JsonHandle* handle = static_cast<JsonHandle*>(json);
  Record("CloseJson", std::to_string(handle->id));
  delete handle;
}

std::string Compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

std::string Number(double x) { return Compact(rapidjson::Value(x)); }
std::string Level(double level) { return "{\"level\":" + Number(level) + "}"; }

// The answer to one request, before it is copied out.
std::string Answer(JsonHandle& handle, const char* request) {
  Instance& inst = *handle.inst;
  const Config* cfg = inst.config;
  // The scripted outcomes come before parsing, so they apply to malformed requests too. A
  // json_throw text wins over json_answer.
  if (cfg && !cfg->Get("json_throw").empty()) throw std::runtime_error(cfg->Get("json_throw"));
  // Tests for presence and not for content, so an empty json_answer is also given as the answer.
  if (cfg && cfg->options.count("json_answer")) return cfg->Get("json_answer");
  rapidjson::Document document;
  document.Parse(request);
  if (document.HasParseError() || !document.IsObject() || document.MemberCount() != 1)
    return "{\"ERROR\":\"bad request\"}";
  const std::string command = document.MemberBegin()->name.GetString();
  const rapidjson::Value& value = document.MemberBegin()->value;
  // Needs the parsed command name, so it can't refuse a malformed request.
  if (cfg && cfg->Get("json_fail") == command) return "{\"ERROR\":\"" + command + " refused\"}";
  const std::string preset = "{\"preset\":" + Level(inst.level) + "}";
  if (command == "get") {
    // A value that isn't an object asks for the whole tree. An object asks by member:
    // {"get":{"factory":null}} gives {"get":{"factory":{"level":0.25}}}, and unknown members are
    // left out.
    if (!value.IsObject()) return "{\"get\":" + preset + "}";
    std::string members;
    for (const auto& member : value.GetObject()) {
      const std::string key = member.name.GetString();
      std::string part;
      if (key == "preset") part = Level(inst.level);
      if (key == "factory") part = Level(0.25);
      if (part.empty()) continue;
      members += (members.empty() ? "\"" : ",\"") + key + "\":" + part;
    }
    return "{\"get\":{" + members + "}}";
  }
  if (command == "change") {
    // The last reported level belongs to the handle, so each client learns of a change once,
    // including a change it made itself.
    if (handle.reported == inst.level) return "{\"change\":{}}";
    handle.reported = inst.level;
    return "{\"change\":" + preset + "}";
  }
  if (command == "set") {
    const rapidjson::Value* level = nullptr;
    if (value.IsObject() && value.HasMember("preset") && value["preset"].IsObject() &&
        value["preset"].HasMember("level"))
      level = &value["preset"]["level"];
    // A missing, non-numeric or out-of-range level leaves the stored one as it was and gives the
    // error.
    if (level && level->IsNumber() && level->GetDouble() >= 0 && level->GetDouble() <= 1) {
      inst.level = level->GetDouble();
      return "{\"OK\":null}";
    }
    return "{\"ERROR\":{\"command\":\"set\",\"message\":\"level out of range\"}}";
  }
  if (command == "setplugin") {
    // Unlike "set" this takes a number without a range check, and it answers OK even if no level
    // was found.
    if (value.IsObject() && value.HasMember("preset") && value["preset"].IsObject() &&
        value["preset"].HasMember("level") && value["preset"]["level"].IsNumber())
      inst.level = value["preset"]["level"].GetDouble();
    return "{\"OK\":null}";
  }
  if (command == "setsaved") return "{\"OK\":null}";
  if (command == "_info") return "{\"_info\":{\"plugin\":\"testplug\",\"level\":" + Compact(rapidjson::Value(inst.level)) + "}}";
  return "{\"ERROR\":\"unknown command " + command + "\"}";
}

const char* ProcessJson(void* json, const char* request, int32_t*) {
  Record("ProcessJson", Text(request));
  const std::string answer = Answer(*static_cast<JsonHandle*>(json), request);
  // The copy from strdup outlives this call and is released by FreeJsonAnswer. The text "(null)"
  // becomes a real null pointer, for the case of no answer.
  return answer == "(null)" ? nullptr : strdup(answer.c_str());
}
// Uses free because strdup allocated the text.
void FreeJsonAnswer(const char* answer) { std::free(const_cast<char*>(answer)); }
int32_t LoadState(void* inst) {
  Record("LoadState", "");
  MaybeThrow(ConfigOf(inst), "LoadState");
  return Fails(ConfigOf(inst), "LoadState") ? 0 : 1;
}
int32_t SaveState(void* inst) {
  Record("SaveState", "");
  MaybeThrow(ConfigOf(inst), "SaveState");
  return Fails(ConfigOf(inst), "SaveState") ? 0 : 1;
}
// The description: the file TP_VARS_FILE names, or none.
const char* VarsXml() {
#ifdef TP_VARS_FILE
  // A function-local static: the file is read at the first request only, and the returned pointer
  // stays valid for later calls. A file that can't be opened gives an empty description.
  static const std::string text = [] {
    std::string content;
    if (FILE* file = std::fopen(TP_VARS_FILE, "rb")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, n);
      std::fclose(file);
    }
    return content;
  }();
  return text.c_str();
#else
  return "";
#endif
}
const char* GetVarsXml() {
  Record("GetVarsXml", "");
  return VarsXml();
}
[[maybe_unused]] int32_t IsReady(void* inst) {
  Record("IsReady", "");
  return static_cast<int32_t>(ConfigOf(inst) ? ConfigOf(inst)->Number("is_ready", 1) : 1);
}
const int32_t* SupportedFrameCounts() {
  // The 0 ends the list, as no length is handed over.
  static const int32_t counts[] = {TP_FRAMES, 0};
  return counts;
}
void SetPresetManager(void* cfg, const char* name, tevora_preset_callback cb1, tevora_preset_callback,
                      tevora_preset_callback, tevora_preset_callback, tevora_preset_callback, tevora_preset_callback,
                      tevora_preset_callback, tevora_preset_callback cb8, uint8_t flag, void* context) {
  // Longer texts are cut to 159 characters by snprintf. Of the eight callbacks only the first and
  // the last are recorded.
  char text[160];
  std::snprintf(text, sizeof text, "%s,%s,%s,%s,%d,%p", cfg ? "cfg" : "(null)", Text(name).c_str(),
                cb1 ? "cb1" : "-", cb8 ? "cb8" : "-", flag, context);
  Record("SetPresetManager", text);
}
void SetMetadataList(void* inst, const tevora_pair* values) {
  std::string args;
  // Runs to the first pair whose name is null, and accepts a null list. Two pairs are recorded as
  // "a=1;b=2;".
  for (const tevora_pair* p = values; p && p->first; ++p) args += Text(p->first) + "=" + Text(p->second) + ";";
  Record("SetMetadataList", args);
  MaybeThrow(ConfigOf(inst), "SetMetadataList");
}
int32_t HasAudioOutput(void* inst) { return static_cast<Instance*>(inst)->hasAudioOutput; }
void OnUpdateThreadStop(void* handle) {
  Record("OnUpdateThreadStop", "");
  Instance* inst = static_cast<Instance*>(handle);
  // The host table, or its later entries, may be absent, and then there is nothing to give back.
  if (!inst->host || !inst->host->FreeTrigger) return;
  // The exchange clears the member before the host frees the object, so neither a later block nor
  // a second stop finds the old pointer.
  inst->host->FreeTrigger(std::exchange(inst->trigger, nullptr));
  inst->host->FreeHttpRequest(std::exchange(inst->request, nullptr));
}
void SetTraceProvider(void*, const brelvoxa_tracing_provider* provider) {
  Record("SetTraceProvider", provider ? "provider" : "(null)");
}
void SetBlockActivityId(void* inst, brelvoxa_activity_id) {
  ++g_blockActivities;
  static_cast<Instance*>(inst)->blockActivity.store(1, std::memory_order_relaxed);
}
// Only the first byte of the identifier is recorded, as a decimal number.
void SetActivityId(void*, brelvoxa_activity_id activity) { Record("SetActivityId", std::to_string(activity.bytes[0])); }
tevora_aux_output* const* GetAuxOutputs(void* inst) {
  Record("GetAuxOutputs", "");
  Instance* i = static_cast<Instance*>(inst);
  MaybeThrow(i->config, "GetAuxOutputs");
  // The outputs are offered only if aux is exactly "1". The list itself is filled in every
  // instance.
  if (!i->config || i->config->Get("aux") != "1") return nullptr;
  return i->auxList;
}
void FreeAuxOutputs(void*, tevora_aux_output* const*) { Record("FreeAuxOutputs", ""); }
int32_t ActivateAuxOutput(void* inst, const char* id, int32_t on) {
  Record("ActivateAuxOutput", Text(id) + "," + std::to_string(on));
  return static_cast<int32_t>(ConfigOf(inst) ? ConfigOf(inst)->Number("aux_activate", 0) : 0);
}
int32_t HasAuxOutput(void*, const char*) { return 1; }
int32_t GetAuxOutputDelay(void* inst, const char*) {
  return static_cast<int32_t>(ConfigOf(inst) ? ConfigOf(inst)->Number("aux_delay", 0) : 0);
}
const char* GetInstanceVarsXml(void*) {
  Record("GetInstanceVarsXml", "");
  return VarsXml();
}

PluginFunctionTable MakeTable() {
  // Value-initialized, so an entry that isn't assigned below stays null. The TP_NULL_ variants
  // rely on this.
  PluginFunctionTable t{};
  t.size = sizeof(PluginFunctionTable);
  t.version = TP_VERSION;
  t.insert_pos = TP_INSERT_POS;
  t.flags = TP_FLAGS;
  t.name = "Test plugin";
  t.version_number = 0x01000000;
  t.version_text = "1.0.0";
  t.frame_count = TP_FRAME_COUNT;
  t.channels = TP_CHANNELS;
  t.reads_audio = TP_READS;
  t.writes_audio = TP_WRITES;
  t.sample_rate = TP_RATE;
  t.StaticInit = StaticInit;
  t.StaticTerminate = StaticTerminate;
  t.AcceptHost = AcceptHost;
  t.SetLogCallback = SetLogCallback;
  t.SetLogLevel = SetLogLevel;
  t.CreateConfig = CreateConfig;
  t.FreeConfig = FreeConfig;
  t.SetConfigValue = SetConfigValue;
  // Both creation entries are filled in whatever TP_VERSION says, so the host has to choose by the
  // version.
  t.CreateInstance = CreateInstanceV1;
  t.TerminateInstance = TerminateInstance;
  t.DestroyInstance = DestroyInstance;
  t.SetMetadata = SetMetadata;
  t.GetMetadataInfos = GetMetadataInfos;
  t.FreeMetadataInfos = FreeMetadataInfos;
  t.AttachServices = AttachServices;
  t.OnUpdateThreadStopping = OnUpdateThreadStopping;
#ifndef TP_NULL_ENTRY
  t.ProcessAudio = ProcessAudio;
#endif
  t.GetDelay = GetDelay;
  t.OpenJson = OpenJson;
  t.CloseJson = CloseJson;
  t.ProcessJson = ProcessJson;
  t.FreeJsonAnswer = FreeJsonAnswer;
  t.LoadState = LoadState;
  t.SaveState = SaveState;
  t.GetVarsXml = GetVarsXml;
#ifndef TP_NULL_ISREADY
  t.IsReady = IsReady;
#endif
  t.CreateInstanceFrames = CreateInstanceFrames;
  t.SupportedFrameCounts = SupportedFrameCounts;
  t.SetPresetManager = SetPresetManager;
  t.SetMetadataList = SetMetadataList;
  t.HasAudioOutput = HasAudioOutput;
  t.OnUpdateThreadStop = OnUpdateThreadStop;
  t.SetTraceProvider = SetTraceProvider;
  t.SetBlockActivityId = SetBlockActivityId;
  t.SetActivityId = SetActivityId;
  t.GetAuxOutputs = GetAuxOutputs;
  t.FreeAuxOutputs = FreeAuxOutputs;
  t.ActivateAuxOutput = ActivateAuxOutput;
  t.HasAuxOutput = HasAuxOutput;
  t.GetAuxOutputDelay = GetAuxOutputDelay;
  t.GetInstanceVarsXml = GetInstanceVarsXml;
  return t;
}

// Built once when the library is loaded. The host receives its address, so it must stay in place
// until the library is unloaded.
const PluginFunctionTable g_table = MakeTable();

}  // namespace

extern "C" {

#ifndef TP_NO_ENTRY
__attribute__((visibility("default"))) const PluginFunctionTable* TEVORA_Plugin_Init(void) {
  Record("TEVORA_Plugin_Init", "");
#ifdef TP_NULL_TABLE
  return nullptr;
#else
  return &g_table;
#endif
}
#endif

// The calls so far, one line each: "entry|thread|arguments|monotonic ns".
__attribute__((visibility("default"))) const char* testplug_record(void) {
  // The lock covers building the snapshot, so calls recorded meanwhile on other threads are either
  // wholly in it or not at all.
  std::lock_guard<std::mutex> lock(g_recordLock);
  g_snapshot.clear();
  for (const std::string& call : g_calls) g_snapshot += call + "\n";
  return g_snapshot.c_str();
}

__attribute__((visibility("default"))) void testplug_reset(void) {
  std::lock_guard<std::mutex> lock(g_recordLock);
  g_calls.clear();
  // Clears the per-block counters. The trigger results, the number of StaticInit calls, the last
  // frame count and the copied MPX samples keep their values.
  for (std::atomic<int64_t>& count : g_processCalls) count = 0;
  g_activityBeforeProcess = 0;
  g_blockActivities = 0;
  g_misaligned = 0;
  g_mpxSamples = 0;
}

// Audio-side counters: "process<tap>", "activity_before_process",
// "block_activities", "misaligned", "mpx_samples", "frames", "static_inits".
__attribute__((visibility("default"))) int64_t testplug_counter(const char* name) {
  const std::string key = name;
  // The name carries the tap's bit value and not its index: "process16" reads g_processCalls[4].
  for (int i = 0; i < 6; ++i)
    if (key == "process" + std::to_string(1 << i)) return g_processCalls[i].load();
  if (key == "activity_before_process") return g_activityBeforeProcess.load();
  if (key == "block_activities") return g_blockActivities.load();
  if (key == "misaligned") return g_misaligned.load();
  if (key == "mpx_samples") return g_mpxSamples.load();
  if (key == "frames") return g_lastFrames.load();
  if (key == "static_inits") return g_staticInits.load();
  if (key == "trigger_runs") return g_triggerRuns.load();
  if (key == "trigger_thread") return g_triggerThread.load();
  if (key == "trigger_pending_inside") return g_triggerPendingInside.load();
  // An unknown name gives -1, which is also what "trigger_pending_inside" holds before a trigger
  // has run.
  return -1;
}

// The last MPX block (4N samples) the plugin saw.
__attribute__((visibility("default"))) const float* testplug_last_mpx(void) { return g_lastMpx; }

}  // extern "C"
