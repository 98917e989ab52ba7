#include "plugins/plugin_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/no_destructor.h"
#include "plugins/plugin_guard.h"

namespace brelvox::plugins {

void LogPluginException(std::string_view name, const char* entry, const char* text) noexcept {
  try {
    BVX_LOG(kError) << "Plugin '" << name << "' " << entry << ": unexpected exception: " << text;
  } catch (...) {
  }
}

namespace {

// Never destroyed: the library's exit handler unloads the plugins after
// statics made later than its registration are gone.
std::mutex& RegistryLock() {
  static NoDestructor<std::mutex> lock;
  return *lock;
}

std::map<std::string, std::shared_ptr<PluginLibrary>>& Registry() {
  static NoDestructor<std::map<std::string, std::shared_ptr<PluginLibrary>>> registry;
  return *registry;
}

// One member of the table: its name, where it ends, and from which version
// (and below which version) the host needs it.
struct Member {
  const char* name;
  size_t offset;
  size_t width;
  uint8_t from;
  uint8_t below;
};

#define BVX_MEMBER(m, from, below) \
  Member { #m, offsetof(PluginFunctionTable, m), sizeof(PluginFunctionTable::m), from, below }

constexpr Member kMembers[] = {
    BVX_MEMBER(name, 1, 255),
    BVX_MEMBER(version_text, 1, 255),
    BVX_MEMBER(StaticInit, 1, 255),
    BVX_MEMBER(StaticTerminate, 1, 255),
    BVX_MEMBER(AcceptHost, 1, 255),
    BVX_MEMBER(SetLogCallback, 1, 255),
    BVX_MEMBER(SetLogLevel, 1, 255),
    BVX_MEMBER(CreateConfig, 1, 255),
    BVX_MEMBER(FreeConfig, 1, 255),
    BVX_MEMBER(SetConfigValue, 1, 255),
    BVX_MEMBER(CreateInstance, 1, 2),
    BVX_MEMBER(TerminateInstance, 1, 255),
    BVX_MEMBER(DestroyInstance, 1, 255),
    BVX_MEMBER(SetMetadata, 1, 255),
    BVX_MEMBER(GetMetadataInfos, 1, 255),
    BVX_MEMBER(FreeMetadataInfos, 1, 255),
    BVX_MEMBER(AttachServices, 1, 255),
    BVX_MEMBER(OnUpdateThreadStopping, 1, 255),
    BVX_MEMBER(ProcessAudio, 1, 255),
    BVX_MEMBER(GetDelay, 1, 255),
    BVX_MEMBER(OpenJson, 1, 255),
    BVX_MEMBER(CloseJson, 1, 255),
    BVX_MEMBER(ProcessJson, 1, 255),
    BVX_MEMBER(FreeJsonAnswer, 1, 255),
    BVX_MEMBER(LoadState, 1, 255),
    BVX_MEMBER(SaveState, 1, 255),
    BVX_MEMBER(GetVarsXml, 1, 8),
    BVX_MEMBER(CreateInstanceFrames, 2, 255),
    BVX_MEMBER(SupportedFrameCounts, 2, 255),
    BVX_MEMBER(SetPresetManager, 2, 255),
    BVX_MEMBER(SetMetadataList, 3, 255),
    BVX_MEMBER(HasAudioOutput, 4, 255),
    BVX_MEMBER(OnUpdateThreadStop, 5, 255),
    BVX_MEMBER(SetTraceProvider, 6, 255),
    BVX_MEMBER(SetBlockActivityId, 6, 255),
    BVX_MEMBER(SetActivityId, 6, 255),
    BVX_MEMBER(GetInstanceVarsXml, 8, 255),
};
#undef BVX_MEMBER

// Where the members of each version end.
size_t VersionEnd(uint8_t version) {
  switch (version) {
    case 1: return offsetof(PluginFunctionTable, IsReady) + sizeof(PluginFunctionTable::IsReady);
    case 2: return offsetof(PluginFunctionTable, SetPresetManager) + sizeof(PluginFunctionTable::SetPresetManager);
    case 3: return offsetof(PluginFunctionTable, SetMetadataList) + sizeof(PluginFunctionTable::SetMetadataList);
    case 4: return offsetof(PluginFunctionTable, HasAudioOutput) + sizeof(PluginFunctionTable::HasAudioOutput);
    case 5:
      return offsetof(PluginFunctionTable, OnUpdateThreadStop) + sizeof(PluginFunctionTable::OnUpdateThreadStop);
    case 6:
    case 7: return offsetof(PluginFunctionTable, SetActivityId) + sizeof(PluginFunctionTable::SetActivityId);
    default: return sizeof(PluginFunctionTable);
  }
}

bool IsNull(const PluginFunctionTable& table, const Member& member) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&table) + member.offset;
  for (size_t i = 0; i < member.width; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

std::atomic<void (*)()> g_exitHandler{nullptr};

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Why a file may not be trusted as code: anyone but root or this process's
// user could have written it. Empty when it passes.
std::string UntrustedReason(const struct stat& info, const char* what) {
  const uid_t self = ::geteuid();
  if (info.st_uid != 0 && info.st_uid != self)
    return std::string(what) + " is owned by user " + std::to_string(info.st_uid);
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return std::string(what) + " is writable by group or others";
  return {};
}

// Checks a plugin file before it is mapped: the symlink resolved, a regular
// file and its directory (and the link's own directory) not writable by
// anyone else. Returns the path to load, or empty with the reason.
std::string TrustedPluginPath(const std::string& path, std::string& reason) {
  const auto directoryReason = [](const std::string& file) -> std::string {
    const std::string::size_type slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return "its directory " + dir + " can not be checked";
    return UntrustedReason(info, ("its directory " + dir).c_str());
  };
  if ((reason = directoryReason(path)).empty()) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
      reason = "it can not be resolved";
      return {};
    }
    struct stat info {};
    if (::stat(resolved, &info) != 0) {
      reason = "it can not be checked";
    } else if (!S_ISREG(info.st_mode)) {
      reason = "it is not a regular file";
    } else if ((reason = UntrustedReason(info, "the file")).empty() && path != resolved) {
      reason = directoryReason(resolved);
    }
    if (reason.empty()) return resolved;
  }
  return {};
}

// The load itself, with the registry locked; the warnings name the path.
std::shared_ptr<PluginLibrary> Load(const std::string& path) {
  if (!FileExists(path)) return nullptr;
  std::string reason;
  const std::string trusted = TrustedPluginPath(path, reason);
  if (trusted.empty()) {
    BVX_LOG(kWarn) << path << " is not loaded: " << reason;
    return nullptr;
  }
  void* module = ::dlopen(trusted.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) {
    const char* error = ::dlerror();
    if (FileExists(path))
      BVX_LOG(kWarn) << path << " exists but can not be loaded: " << (error ? error : "unknown error");
    return nullptr;
  }
  // The same file under another name (a link) is the library loaded already.
  for (const auto& [known, library] : Registry())
    if (library && library->module == module) return library;
  void* entry = ::dlsym(module, "TEVORA_Plugin_Init");
  if (!entry) {
    BVX_LOG(kWarn) << path << " TEVORA_Plugin_Init not found";
    return nullptr;
  }
  const auto init = reinterpret_cast<TEVORA_Plugin_Init_Function>(entry);
  const PluginFunctionTable* table =
      GuardPluginCall<const PluginFunctionTable*>(path, "TEVORA_Plugin_Init", nullptr, [&] { return init(); });
  if (!table) {
    BVX_LOG(kWarn) << path << ".TEVORA_Plugin_Init failed";
    return nullptr;
  }
  if (const char* missing = MissingPluginMember(*table)) {
    BVX_LOG(kWarn) << path << " function table lacks " << missing;
    return nullptr;
  }
  const log::Logger* logger = log::GetLogger(log::kDefaultLogger);
  const int32_t level = logger && logger->exists.load() ? logger->Level() : kInfo;
  GuardPluginVoid(path, "SetLogCallback", [&] { table->SetLogCallback(&ForwardPluginLog); });
  GuardPluginVoid(path, "SetLogLevel", [&] { table->SetLogLevel(level); });
  if (!GuardPluginCall<int32_t>(path, "StaticInit", 0, [&] { return table->StaticInit(); })) {
    BVX_LOG(kWarn) << path << ".StaticInit failed";
    return nullptr;
  }
  auto library = std::make_shared<PluginLibrary>();
  library->module = module;
  library->name = path;
  library->table = table;
  return library;
}

}  // namespace

const char* MissingPluginMember(const PluginFunctionTable& table) {
  if (table.version < 1) return "version";
  const uint8_t version = GateVersion(table);
  const size_t end = VersionEnd(version);
  for (const Member& member : kMembers) {
    if (member.offset + member.width > end) continue;
    if (!TableCovers(table, member.offset + member.width)) return member.name;
    if (version >= member.from && version < member.below && IsNull(table, member)) return member.name;
  }
  // A size short of the version's last member (IsReady, which may be null, included).
  if (!TableCovers(table, end)) return "size";
  return nullptr;
}

std::shared_ptr<PluginLibrary> LoadPluginLibrary(const std::string& path) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto& registry = Registry();
  if (auto it = registry.find(path); it != registry.end()) return it->second;
  std::shared_ptr<PluginLibrary> library = Load(path);
  registry.emplace(path, library);
  // The plugin's static destructors were registered while it loaded and
  // initialised; a handler registered after them runs before them.
  if (library) {
    if (void (*handler)() = g_exitHandler.load(std::memory_order_acquire)) std::atexit(handler);
  }
  return library;
}

void SetPluginExitHandler(void (*handler)()) { g_exitHandler.store(handler, std::memory_order_release); }

void UnloadPluginLibraries() {
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto& registry = Registry();
  for (auto& [path, library] : registry) {
    // A library under several names has module cleared after its first.
    if (!library || !library->module) continue;
    const PluginFunctionTable* table = library->table;
    GuardPluginVoid(path, "StaticTerminate", [&] { table->StaticTerminate(); });
    library->module = nullptr;
  }
  registry.clear();
}

void ForwardPluginLog(int32_t severity, const char* text) {
  if (severity == kDebug || !text) return;
  try {
    BVX_LOG(severity) << text;
  } catch (...) {
  }
}

}  // namespace brelvox::plugins
