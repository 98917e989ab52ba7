// Loading the plugins of an instance: the load list, the search, the checks
// against the instance, the options, the storage directory, the creation and
// the registration.
#include "plugins/plugin_loader.h"
#include "plugins/description_merge.h"
#include "plugins/vars_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "core/credentials.h"
#include "core/log.h"
#include "core/module_path.h"
#include "core/text.h"
#include "plugins/plugin.h"
#include "plugins/plugin_host.h"

namespace brelvox {

namespace {

// The taps of the chain's 48 kHz stereo audio (all but the MPX tap).
constexpr uint8_t kAudioTaps = 0x1f;

constexpr const char* kReservedNames[] = {"processorname", "settings",    "preset",      "vu",
                                          "saved",         "factory",     "presetinfo",  "undoredo",
                                          "history",       "status",      "presetlist",  "factorylist",
                                          "presetfilters"};

// Splits text at every separator, skipping empty pieces.
std::vector<std::string> Pieces(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool UnsafePathPiece(const std::string& text) {
  return text.empty() || text == "." || text.find('/') != std::string::npos || text.find("..") != std::string::npos;
}

// An activity identifier of zero bytes only is none.
bool ActivitySet(const brelvoxa_activity_id& id) {
  return std::any_of(std::begin(id.bytes), std::end(id.bytes), [](uint8_t byte) { return byte != 0; });
}

std::string FlagsHex(uint16_t flags) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", flags);
  return text;
}


}  // namespace

PluginEntry::PluginEntry(const std::string& name, const std::string& library)
    : name(name), library(library.empty() ? name : library) {}

PluginEntry::PluginEntry(const std::string& name, const std::string& library, const std::string& option)
    : PluginEntry(name, library) {
  const size_t equals = option.find('=');
  if (equals == std::string::npos) {
    std::cerr << " option " << option << " needs key=value format" << std::endl;
    std::exit(1);
  }
  options[option.substr(0, equals)] = option.substr(equals + 1);
}

std::vector<PluginEntry> ParsePluginList(const std::string& text) {
  std::vector<PluginEntry> entries;
  int unnamed = 0;
  for (const std::string& piece : Pieces(text, '|')) {
    const size_t equals = piece.find('=');
    std::string name, library;
    if (equals != std::string::npos) {
      name = piece.substr(0, equals);
      library = piece.substr(equals + 1);
    } else {
      library = piece;
      name = "plug" + std::to_string(++unnamed);
    }
    PluginEntry entry(name, library);
    if (UnsafePathPiece(entry.name) || UnsafePathPiece(entry.library)) {
      BVX_LOG(kError) << "TEVORA_PLUGINS entry '" << piece
                      << "' refused: a name or library must not be empty or '.', nor contain '/' or '..'";
      continue;
    }
    // The name keys the plugin's section of every state answer.
    if (!IsWellFormedUtf8(entry.name)) {
      BVX_LOG(kError) << "TEVORA_PLUGINS entry '" << SanitizeUtf8(piece) << "' refused: the name is not UTF-8";
      continue;
    }
    const std::string extension = std::filesystem::path(entry.library).extension().string();
    if (extension == ".so" || extension == ".dll")
      BVX_LOG(kError) << "TEVORA_PLUGINS does not accept full library name, only short : tevora.zevodo.so -> zevodo";
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool CredentialGranted(const std::string& secrets, const std::string& name, const std::string& key) {
  for (const std::string& piece : Pieces(secrets, '|'))
    if (piece == name + "=" + key) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The host's side.

std::vector<PluginEntry> StandardPlugins() {
  const std::string silent = std::string(kSilentIfMissing) + "=1";
  return {PluginEntry("lumeral", "lumeral", silent), PluginEntry("zevodo", "zevodo"),
          PluginEntry("direr", "direr", silent),     PluginEntry("stream", "stream"),
          PluginEntry("roriveri", "roriveri"),       PluginEntry("vadiro", "vadiro"),
          PluginEntry("tevoraip", "tevoraip", silent)};
}

bool CPluginHost::NameRefused(const std::string& name) const {
  if (std::find(std::begin(kReservedNames), std::end(kReservedNames), name) != std::end(kReservedNames)) {
    BVX_LOG(kError) << "Adding plugin " << name << ": this name is reserved";
    return true;
  }
  for (const std::shared_ptr<CPlugin>& other : plugins_)
    if (other->Name() == name) {
      BVX_LOG(kError) << "Adding plugin " << name << ": there is already a plugin with this name";
      return true;
    }
  return false;
}

bool CPluginHost::AddPlugin(const std::shared_ptr<CPlugin>& plugin) {
  if (NameRefused(plugin->Name())) return false;
  plugins_.push_back(plugin);
  return true;
}

bool CPluginHost::LoadPlugins(const HostInterfaceTable* host, const PluginLoadSetup& setup) {
  // A. The load list: the requested plugins, then the defaults.
  const CParameters& options = owner_.Options();
  std::vector<PluginEntry> entries = ParsePluginList(options.Find("TEVORA_PLUGINS").value_or(""));
  std::set<std::string> names;
  for (const PluginEntry& entry : entries) names.insert(entry.name);
  const std::set<std::string> requested = names;
  if (options.Find("TEVORA_PLUGINS_NODEFAULT").value_or("").empty()) {
    for (PluginEntry& entry : owner_.DefaultPlugins()) {
      if (!names.insert(entry.name).second) {
        BVX_LOG(kWarn) << "Trying to install twice the plugin " << entry.name;
        continue;
      }
      entries.push_back(std::move(entry));
    }
  }
  if (entries.empty()) return true;

  // The directories searched: the library's own, then the configured one.
  std::vector<std::filesystem::path> directories;
  if (std::filesystem::path own = GetLibraryModulePath(); !own.empty()) directories.push_back(own.parent_path());
  if (std::optional<std::string> dir = options.Find("TEVORA_PLUGINS_DIR"); dir && !dir->empty()) {
    if (std::filesystem::path(*dir).is_absolute())
      directories.emplace_back(*dir);
    else
      BVX_LOG(kWarn) << "TEVORA_PLUGINS_DIR must be an absolute path, ignored: " << *dir;
  }
  std::string searched;
  for (const std::filesystem::path& dir : directories) searched += (searched.empty() ? "" : ", ") + dir.string();

  const std::map<std::string, std::string> instanceOptions = options.Entries();
  const std::string secrets = options.Find("TEVORA_PLUGINS_SECRETS").value_or("");
  for (const PluginEntry& entry : entries) {
    const std::string file = "tevora." + entry.library + ".so";
    auto plugin =
        std::make_shared<CPlugin>(entry.name, entry.extra_options, entry.flags, entry.insert_pos_override, host);
    bool loaded = false;
    for (const std::filesystem::path& dir : directories)
      if ((loaded = plugin->LoadLibrary(file, dir))) break;
    if (!loaded) {
      if (requested.count(entry.name))
        BVX_LOG(kWarn) << "Can not load requested plugin " << entry.name << " (" << file
                       << "), searched in: " << searched;
      else if (!entry.options.count(kSilentIfMissing))
        BVX_LOG(kVerb3) << "Can not load plugin " << file << ", searched in: " << searched;
      continue;
    }
    const PluginFunctionTable& table = *plugin->Table();
    BVX_LOG(kInfo) << "Loaded plugin " << file << " name='" << table.name << "' version=" << table.version_text;
    if (!plugin->AcceptHost()) {
      BVX_LOG(kInfo) << "Plugin " << file << " refused to be hosted by us, skipped";
      continue;
    }
    if (owner_.FileMode() && !(table.flags & TEVORA_FLAG_FILE)) {
      BVX_LOG(kInfo) << "Plugin " << file << " does not support file mode, skipped";
      continue;
    }
    if (!owner_.FileMode() && !(table.flags & TEVORA_FLAG_LIVE)) {
      BVX_LOG(kInfo) << "Plugin " << file << " does not support live mode (flags=" << FlagsHex(table.flags)
                     << "), skipped";
      continue;
    }
    int32_t ratio = 1;
    if (table.flags & TEVORA_FLAG_RATE_MULTIPLE) {
      if (table.sample_rate < 48000 || table.sample_rate % 48000 != 0) {
        BVX_LOG(kWarn) << "Plugin " << file << " samplerate not compatible, skipped";
        continue;
      }
      ratio = table.sample_rate / 48000;
    } else if (table.sample_rate != 48000) {
      BVX_LOG(kWarn) << "Plugin " << file << " has not same samplerate, skipped";
      continue;
    }
    if (!(table.flags & TEVORA_FLAG_ANY_CHANNELS) && table.channels != 2) {
      BVX_LOG(kWarn) << "Plugin " << file << " has not same number of channels, skipped";
      continue;
    }
    const int32_t frames = ratio * setup.frames;
    const std::vector<int32_t> counts = plugin->SupportedFrameCounts();
    std::string possible;
    for (int32_t count : counts) possible += std::to_string(count) + ",";
    if (std::find(counts.begin(), counts.end(), frames) == counts.end()) {
      BVX_LOG(kWarn) << "Plugin " << file << " does not support chunk size " << frames << " (possible:" << possible
                     << "), skipped";
      continue;
    }
    BVX_LOG(kInfo) << "Plugin " << file << " Selecting processing frames per chunk=" << frames
                   << " possible:" << possible;

    // A refused name is refused before anything is made for it: a second
    // entry of one name would be created on the first one's storage
    // directory, a reserved one would leave a directory in the store.
    if (NameRefused(entry.name)) {
      BVX_LOG(kFatal) << "Can not init plugin " << file << " failed init";
      continue;
    }
    // Options: the instance's (credentials only where granted), the entry's, LOG_HEADER last.
    for (const auto& [key, value] : instanceOptions) {
      if (value.empty()) continue;
      if (IsCredentialKey(key)) {
        if (!CredentialGranted(secrets, entry.name, key)) continue;
        BVX_LOG(kWarn) << "Plugin " << entry.name << " receives the credential option " << key;
      }
      plugin->SetOption(key, value);
    }
    for (const auto& [key, value] : entry.options)
      if (!value.empty() && key != kSilentIfMissing) plugin->SetOption(key, value);
    plugin->SetOption("LOG_HEADER", owner_.InstanceName() + "{" + entry.name + "} ");

    std::string dir;
    if (setup.presetManager) {
      plugin->SetPresetManager(*setup.presetManager);
    } else if (!setup.storageDir.empty()) {
      dir = (std::filesystem::path(setup.storageDir) / entry.name).string();
      std::error_code error;
      if (!std::filesystem::exists(dir, error)) {
        BVX_LOG(kInfo) << "Path " << dir << " does not exist, creating";
        std::filesystem::create_directories(dir, error);
        if (error || !std::filesystem::is_directory(dir, error)) {
          BVX_LOG(kError) << "Can not create storage directory '" << dir << "' for plugin " << entry.name;
          dir.clear();
        }
      }
    }
    if (!plugin->CreateInstance(dir, frames)) {
      BVX_LOG(kFatal) << "Can not init plugin " << file << " failed init";
      continue;
    }
    if ((plugin->GetInsertPos() & kAudioTaps) && plugin->BlockFloats() > 2 * size_t(setup.frames))
      BVX_LOG(kWarn) << "Plugin " << file << " works on " << frames << " frames of " << table.channels
                     << " channels, more than a block of its audio taps holds: it is not called there";
    if (setup.tracingProvider) plugin->SetTraceProvider(setup.tracingProvider);
    if (ActivitySet(setup.tracingActivity)) plugin->SetActivityId(setup.tracingActivity);
    std::string vars = plugin->GetVarsXml();
    if (std::string error; !ValidatePluginVarsXml(vars, error)) {
      BVX_LOG(kWarn) << "Plugin " << file << " refused: incompatible vars.xml (" << error << "), skipped";
      continue;
    }
    plugin->SetVarsXml(std::move(vars));
    if (!AddPlugin(plugin)) {
      BVX_LOG(kFatal) << "Can not init plugin " << file << " failed init";
      continue;
    }
    loadedPlugins_.push_back(plugin);
    if (plugin->HasJsonInterface()) owner_.SetUndoIncludesPlugins(true);
    RecomputePluginTapMasks();
  }
  std::optional<std::string> description = MergePluginDescriptions(owner_.BuiltInDescription(), loadedPlugins_);
  if (!description) {
    BVX_LOG(kFatal) << "Can not init process with plugins";
    return false;
  }
  owner_.SetProcessDescription(std::move(*description));
  owner_.AddPluginAuxiliaryOutputs();
  return true;
}

// ---------------------------------------------------------------------------
// The host's loops over its plugins, in load order.

void CPluginHost::AttachPluginServices(const std::shared_ptr<services::CEventServices>& services) {
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_) plugin->AttachServices(services);
}

void CPluginHost::NotifyPluginsStopping() {
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_) plugin->OnUpdateThreadStopping();
}

void CPluginHost::NotifyPluginsStopped() {
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_) plugin->OnUpdateThreadStop();
}

int32_t CPluginHost::TerminatePlugins() {
  int32_t result = 0;
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_) {
    const int32_t own = plugin->Terminate();
    if (own < 0 && result == 0) result = own;
  }
  return result;
}

void CPluginHost::ReleasePlugins() {
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_) plugin->Release();
}

void CPluginHost::SetPluginsBlockActivity(const brelvoxa_activity_id& activity) {
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_) plugin->SetBlockActivityId(activity);
}

}  // namespace brelvox
