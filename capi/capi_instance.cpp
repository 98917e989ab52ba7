// Instance creation and release, and the library's exit handler.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "capi/library_state.h"
#include "capi/web_server.h"
#include "core/log_callback.h"
#include "core/log_ring.h"
#include "core/text.h"
#include "dsp/blocks.h"
#include "instance/host_parameters.h"
#include "instance/processing.h"
#include "instance/static_init.h"
#include "instance/update_thread.h"
#include "plugins/plugin.h"
#include "plugins/plugin_library.h"
#include "presets/provider_custom.h"
#include "presets/provider_directory.h"
#include "presets/provider_memory.h"
#include "services/library_setup.h"

using namespace brelvox;
using capi::FromHandle;
using capi::OnInstance;

namespace brelvox::capi {
namespace {

// Creates and releases instances and decides when the library may clean up after itself. Creation
// checks the options, runs the one static initialisation, builds the instance, and then attaches
// tracing, storage, plugins and stored state in that order. Release stops web servers, plugins and
// update thread, then waits for the loop to end. If the loop does not end in time, the instance is
// left to its update thread as an orphan. The orphan count, guarded by this mutex, tells the exit
// handler whether such threads may still be running.
std::mutex g_libraryMutex;
std::condition_variable g_libraryCondition;
int32_t g_orphans = 0;
// 1 from the first creation until the exit handler has claimed the cleanup, then 0 again. It says
// that the hooks were registered, not that static initialisation succeeded.
std::atomic<uint8_t> g_initialised{0};
std::once_flag g_pinned;

// Keeps this library loaded for the rest of the process.
void PinLibrary() {
  Dl_info info{};
  // The address of a function in this library leads to the path under which the library was
  // loaded.
  if (dladdr(reinterpret_cast<void*>(&ShutdownLibrary), &info) == 0 || !info.dli_fname) return;
  // RTLD_NOLOAD finds the library already in memory instead of loading another, and RTLD_NODELETE
  // marks it so that a later dlclose cannot unmap it. An orphaned thread would otherwise lose the
  // code it is running.
  if (!dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
    BVX_LOG(kWarn) << "Cannot pin the library: " << dlerror();
}

}  // namespace

void RaiseOrphanCount() {
  {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    ++g_orphans;
  }
  // Runs after the lock is released, so the loader calls and the logging do not hold up threads
  // that need the count.
  std::call_once(g_pinned, PinLibrary);
}

void LowerOrphanCount() {
  {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    --g_orphans;
  }
  g_libraryCondition.notify_all();
}

int32_t OrphanCount() {
  std::lock_guard<std::mutex> lock(g_libraryMutex);
  return g_orphans;
}

void ShutdownLibrary() {
  int32_t orphans;
  {
    std::unique_lock<std::mutex> lock(g_libraryMutex);
    // Orphans get at most two seconds to finish. With none left the predicate holds at once and
    // there is no delay.
    g_libraryCondition.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(2),
                                  [] { return g_orphans <= 0; });
    orphans = g_orphans;
  }
  uint8_t expected = 1;
  // The handler is registered both with the plugins and with atexit. Only the call that turns 1
  // into 0 goes on, so the cleanup is not repeated.
  if (!g_initialised.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  if (orphans > 0) {
    // An orphaned update thread may still run the event loop or plugin code.
    BVX_LOG(kWarn) << "orphaned instances still running, library cleanup skipped";
    // Logging still goes on in the orphaned threads, so the host's callback is detached even
    // though the rest of the cleanup is skipped. The warning above comes first so that the
    // callback can still receive it.
    log::CLogCallbackAppender::Instance().SetCallback(nullptr, log::DefaultLevel());
    return;
  }
  log::CLogCallbackAppender::Instance().SetCallback(nullptr, log::DefaultLevel());
  services::LibraryCleanupB();
  LibraryCleanupHook();
}

}  // namespace brelvox::capi

namespace {

constexpr int kUnknownFileLength = 1800;

// VQ_EXITPROCESS_WAIT_MS, read once: a positive integer, else 10000.
int ExitWaitMs() {
  static const int ms = [] {
    const char* text = std::getenv("VQ_EXITPROCESS_WAIT_MS");
    const int value = text ? std::atoi(text) : 0;
    // atoi gives 0 for text without a number, so "abc", "0" and "-5" all end up as 10000, while
    // "500" gives 500.
    return value > 0 ? value : 10000;
  }();
  return ms;
}

// FILE_MODE: -1 for live mode (absent or empty), else the seconds; nullopt
// after logging why the text is refused.
std::optional<int32_t> ReadFileMode(const CParameters& options) {
  const std::optional<std::string> text = options.Find("FILE_MODE");
  if (!text || text->empty()) return -1;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 follows the C prefixes: "90" is 90, "0x10" is 16 and "010" is 8. Text left over, as in
  // "90s", is refused by the test on end.
  const long long value = std::strtoll(text->c_str(), &end, 0);
  if (end == text->c_str() || *end != 0 || errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
    BVX_LOG(kError) << "FILE_MODE needs a number of seconds";
    return std::nullopt;
  }
  if (value < 0) {
    BVX_LOG(kError) << "FILE_MODE needs a positive number of seconds";
    return std::nullopt;
  }
  if (value == 0) {
    BVX_LOG(kVerb3) << "FILE_MODE with unknown length, using " << kUnknownFileLength << " seconds";
    return kUnknownFileLength;
  }
  BVX_LOG(kVerb3) << "FILE_MODE with " << static_cast<int32_t>(value) << " seconds";
  return static_cast<int32_t>(value);
}

// The first creation of the process registers the exit handler; every
// creation gets the outcome of the one static initialisation.
bool OneTimeInitialization() {
  uint8_t expected = 0;
  if (capi::g_initialised.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    // Set before any instance exists, so the count raised in brelvoxa_ExitProcess can be lowered
    // when an orphan is released.
    SetOrphanReleasedHook(&capi::LowerOrphanCount);
    plugins::SetPluginExitHandler(&capi::ShutdownLibrary);
    std::atexit(&capi::ShutdownLibrary);
  }
  return StaticInitializeOnce();
}

// Frees the unfinished instance when CreateInstance returns early or throws; release() at its end
// takes the instance out of this care.
struct InstanceDeleter {
  void operator()(CInstance* instance) const { delete instance; }
};

brelvoxa_instance* CreateInstance(const char* storage, brelvoxa_parameters* handle, int32_t frames) {
  const bool hasStorage = storage != nullptr && storage[0] != 0;
  if (hasStorage && !IsWellFormedUtf8(storage)) throw std::range_error("Cannot convert character sequence");
  if (!handle) {
    BVX_LOG(kFatal) << "brelvoxa_InitProcess called without parameters";
    return nullptr;
  }
  const CHostParameters& parameters = *FromHandle(handle);
  const std::string header = parameters.options.Find("LOG_HEADER").value_or("");
  // Set before the remaining checks, so their log lines already carry the instance's header.
  log::SetThreadLogTag(header.c_str());
  log::EnsureLogging();
  const std::optional<int32_t> fileMode = ReadFileMode(parameters.options);
  if (!fileMode) return nullptr;
  // 0 asks for the default. Other values must be in the list that ChunkSizeIndex knows: 128
  // passes, 100 is refused.
  if (frames == 0) frames = 64;
  if (ChunkSizeIndex(frames) < 0) {
    BVX_LOG(kFatal) << "Can not create the process instance with " << frames << " frames per chunk (allowed:"
                    << "32,48,64,128,240,256" << ")";
    return nullptr;
  }
  if (*fileMode >= 0)
    BVX_LOG(kVerb) << "TEVORA BRELVOXA Version 2.0.2 " << " (File mode)";
  else
    BVX_LOG(kVerb) << "TEVORA BRELVOXA Version 2.0.2 ";
  if (!OneTimeInitialization()) {
    BVX_LOG(kFatal) << "Static initialization failed, aborting";
    return nullptr;
  }
  std::unique_ptr<CInstance, InstanceDeleter> instance(new CInstance(header.c_str(), *fileMode, parameters, frames));
  CProcessingInstance& processing = instance->Processing();
  if (!processing.CurrentChain()) {
    BVX_LOG(kFatal) << "Error creating the process, aborting";
    return nullptr;
  }
  if (parameters.tracingProvider) {
    processing.AudioTrace().provider = parameters.tracingProvider;
    processing.LoopTrace().provider = parameters.tracingProvider;
    // The activity goes to the loop trace only; the audio trace gets its own through
    // brelvoxa_SetInstanceTracingProcessActivity.
    SetTraceActivityId(processing.LoopTrace(), parameters.tracingActivity);
  }
  std::shared_ptr<CPreset_Provider> storageProvider;
  // A preset provider from the host wins over the storage path. The path is then not checked as a
  // state directory but still reaches the plugins through setup.storageDir.
  if (parameters.presetProvider) {
    BVX_LOG(kVerb3) << "Using software passed preset provider";
    storageProvider = parameters.presetProvider;
  } else if (hasStorage) {
    auto directory = std::make_shared<CPreset_Provider_Directory>();
    if (!directory->CheckStateDirectory(std::filesystem::path(storage))) {
      BVX_LOG(kFatal) << "Error accessing the save path directory, aborting";
      return nullptr;
    }
    storageProvider = std::move(directory);
  } else {
    BVX_LOG(kWarn) << "No storage path, will work on volatile memory";
    storageProvider = std::make_shared<CPreset_Provider_Memory>();
  }
  // An absent STORAGE_RO leaves the provider's own setting alone, such as the read_only value
  // given to brelvoxa_SetPresetManager.
  if (std::optional<bool> readOnly = parameters.options.GetBool("STORAGE_RO")) storageProvider->SetReadOnly(*readOnly);
  processing.SetStorage(std::move(storageProvider));
  PluginLoadSetup setup;
  setup.frames = frames;
  if (hasStorage) setup.storageDir = storage;
  // The host's preset manager reaches the plugins as its ten values.
  PluginPresetManager presetManager;
  if (const std::shared_ptr<CPreset_Provider_Custom>& provider = parameters.presetProvider) {
    const HostPresetCallbacks& c = provider->Callbacks();
    // All eight signatures are stored as one pointer type; the receiver must cast each back to its
    // real type before calling it.
    auto as = [](auto callback) { return reinterpret_cast<tevora_preset_callback>(callback); };
    // The position is the only thing that identifies a callback, so this order must match what the
    // plugins expect.
    const tevora_preset_callback callbacks[8] = {as(c.readFile),  as(c.releaseFileText), as(c.writeFile),
                                                 as(c.fileExists), as(c.listFiles),      as(c.releaseFileList),
                                                 as(c.removeFile), as(c.renameFile)};
    std::copy(std::begin(callbacks), std::end(callbacks), presetManager.callbacks);
    presetManager.flag = provider->HostReadOnly() ? 1 : 0;
    presetManager.context = provider->Context();
    setup.presetManager = &presetManager;
  }
  setup.tracingProvider = parameters.tracingProvider;
  setup.tracingActivity = parameters.tracingActivity;
  if (!processing.LoadPlugins(PluginHostTable(), setup)) return nullptr;
  // Comes last because storage must be attached and the plugins loaded before saved state is
  // applied.
  processing.LoadStoredState();
  return capi::ToHandle(instance.release());
}

}  // namespace

extern "C" {

BRELVOXA_API brelvoxa_instance* brelvoxa_InitProcess3(const char* storage, brelvoxa_parameters* parameters,
                                                      int32_t frames) {
  return Barrier("brelvoxa_InitProcess3", Via::kDefault, static_cast<brelvoxa_instance*>(nullptr),
                 [&] { return CreateInstance(storage, parameters, frames); });
}

BRELVOXA_API brelvoxa_instance* brelvoxa_InitProcess2(const char* storage, brelvoxa_parameters* parameters) {
  return Barrier("brelvoxa_InitProcess2", Via::kDefault, static_cast<brelvoxa_instance*>(nullptr),
                 [&] { return brelvoxa_InitProcess3(storage, parameters, 64); });
}

BRELVOXA_API brelvoxa_instance* brelvoxa_InitProcess(const char* storage) {
  return Barrier("brelvoxa_InitProcess", Via::kDefault, static_cast<brelvoxa_instance*>(nullptr), [&] {
    // The default parameters live only for this call and are freed on return, also when creation
    // fails.
    std::unique_ptr<brelvoxa_parameters, void (*)(brelvoxa_parameters*)> defaults(brelvoxa_NewParameters(),
                                                                                 &brelvoxa_FreeParameters);
    return defaults ? brelvoxa_InitProcess2(storage, defaults.get()) : nullptr;
  });
}

BRELVOXA_API int32_t brelvoxa_TerminateProcess(brelvoxa_instance* handle) {
  return OnInstance("brelvoxa_TerminateProcess", Via::kDefault, handle, int32_t{-1}, int32_t{-1},
                    [](CInstance& instance) {
                      const int32_t result = instance.Processing().TerminatePlugins();
                      // Stored after the plugins have ended; brelvoxa_ExitProcess reads it with
                      // acquire and then does not end them again.
                      instance.Terminated().store(1, std::memory_order_release);
                      return result;
                    });
}

BRELVOXA_API void brelvoxa_ExitProcess(brelvoxa_instance* handle) {
  OnInstance("brelvoxa_ExitProcess", Via::kDefault, handle, [&](CInstance& instance) {
    if (capi::IWebServerEntry* web = capi::WebServerEntry()) web->StopInstanceServers(handle);
    if (!instance.Terminated().load(std::memory_order_acquire)) brelvoxa_TerminateProcess(handle);
    brelvoxa_StopUpdateThread(handle);
    bool ended;
    {
      std::unique_lock<std::mutex> lock(instance.LoopMutex());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ExitWaitMs());
      // The state is read with LoopMutex held. None counts as finished too, so an instance whose
      // loop was never started does not wait.
      ended = instance.LoopCondition().wait_until(lock, deadline, [&] {
        const UpdateLoopState state = instance.LoopStateLocked();
        return state == UpdateLoopState::None || state == UpdateLoopState::Ended;
      });
    }
    if (!ended) {
      // Counted first: the update thread lowers the count as soon as it may
      // free the instance.
      capi::RaiseOrphanCount();
      // True means the update thread now owns the instance, so nothing here may touch it again.
      // False means the loop ended after the time-out: the count is taken back and this thread
      // releases the instance below.
      if (instance.LeaveToUpdateThread()) {
        BVX_LOG(kError) << "brelvoxa_ExitProcess timeout waiting thread stopped: instance ORPHANED (will free "
                           "itself when its update thread ends)";
        return;
      }
      capi::LowerOrphanCount();  // the loop ended meanwhile
    }
    ReleaseInstance(&instance);
  });
}

}  // extern "C"
