// The tests' view of a loaded test plugin: its record of calls and its
// audio counters, reached with dlopen(RTLD_NOLOAD) and dlsym.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelvox::test {

inline std::string PluginDir() { return BRELVOX_PLUGIN_DIR; }
inline std::string PluginPath(const std::string& variant) { return PluginDir() + "/tevora." + variant + ".so"; }

struct PluginCall {
  std::string entry;
  uint64_t thread = 0;
  std::string args;
  int64_t ns = 0;
};

class TestPlug {
 public:
  // The variant must be loaded already (by the host).
  explicit TestPlug(const std::string& variant) {
    // RTLD_NOLOAD yields a handle only for a library already in the process, so this never brings
    // the plugin in by itself. A successful call still adds a reference, which the destructor
    // gives back.
    handle_ = dlopen(PluginPath(variant).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle_) throw std::runtime_error("test plugin not loaded: " + variant);
    record_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "testplug_record"));
    reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "testplug_reset"));
    counter_ = reinterpret_cast<int64_t (*)(const char*)>(dlsym(handle_, "testplug_counter"));
    mpx_ = reinterpret_cast<const float* (*)()>(dlsym(handle_, "testplug_last_mpx"));
  }
  // A throwing constructor runs no destructor, so handle_ is never null here.
  ~TestPlug() { dlclose(handle_); }
  // A copy would hold the same handle and close it a second time, dropping a reference it never
  // took.
  TestPlug(const TestPlug&) = delete;
  TestPlug& operator=(const TestPlug&) = delete;

  static bool IsLoaded(const std::string& variant) {
    void* handle = dlopen(PluginPath(variant).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  }
  // Clears the record of a variant that is loaded; one not loaded has none.
  static void ResetIfLoaded(const std::string& variant) {
    // The temporary TestPlug keeps its own reference until the end of the statement, so the plugin
    // stays mapped while Reset runs.
    if (IsLoaded(variant)) TestPlug(variant).Reset();
  }

  std::vector<PluginCall> Calls() const {
    std::vector<PluginCall> calls;
    std::istringstream lines(record_());
    std::string line;
    while (std::getline(lines, line)) {
      PluginCall call;
      // The first two bars and the last one delimit the fields, so the arguments may contain bars
      // themselves: "run|7|x|y|90" has bars at 3, 5, 7 and 9 and gives entry "run", thread 7, args
      // "x|y" and ns 90.
      const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.rfind('|');
      call.entry = line.substr(0, a);
      call.thread = std::stoull(line.substr(a + 1, b - a - 1));
      call.args = line.substr(b + 1, c - b - 1);
      call.ns = std::stoll(line.substr(c + 1));
      calls.push_back(call);
    }
    return calls;
  }
  // Entries in order, optionally only those named in the filter.
  std::vector<std::string> Entries(const std::vector<std::string>& filter = {}) const {
    std::vector<std::string> entries;
    for (const PluginCall& call : Calls()) {
      bool keep = filter.empty();
      // An empty filter leaves keep true from the start; otherwise one matching name is enough.
      for (const std::string& name : filter) keep = keep || name == call.entry;
      if (keep) entries.push_back(call.entry);
    }
    return entries;
  }
  int Count(const std::string& entry) const {
    int n = 0;
    for (const PluginCall& call : Calls()) n += call.entry == entry;
    return n;
  }
  std::vector<std::string> Args(const std::string& entry) const {
    std::vector<std::string> args;
    for (const PluginCall& call : Calls())
      if (call.entry == entry) args.push_back(call.args);
    return args;
  }
  void Reset() const { reset_(); }
  int64_t Counter(const char* name) const { return counter_(name); }
  // The pointer comes straight from the plugin, so use it only while this object keeps the plugin
  // loaded.
  const float* LastMpx() const { return mpx_(); }

 private:
  void* handle_ = nullptr;
  const char* (*record_)() = nullptr;
  void (*reset_)() = nullptr;
  int64_t (*counter_)(const char*) = nullptr;
  const float* (*mpx_)() = nullptr;
};

}  // namespace brelvox::test
