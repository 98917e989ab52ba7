// The process-wide registry of plugin libraries: each library file is loaded
// once per process, under whichever absolute path (or link) names it first,
// entered through TEVORA_Plugin_Init, its
// function table checked, its logging connected and its StaticInit run. A
// failed load is remembered too and never retried. Libraries are never
// unloaded; at the library's shutdown every StaticTerminate runs once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "plugins/tevora_plugin.h"

namespace brelvox::plugins {

struct PluginLibrary {
  void* module = nullptr;
  std::string name;  // the path, also the registry key
  const PluginFunctionTable* table = nullptr;
};

// The library at path (absolute, UTF-8), loaded at the first call and cached
// with its result; empty when it could not be loaded. A missing file logs
// nothing; every other failure logs one WARN starting with the path. Only a
// regular file (symlinks resolved) owned by root or this process's user and
// not writable by group or others, in directories not writable by group or
// others, is loaded.
std::shared_ptr<PluginLibrary> LoadPluginLibrary(const std::string& path);

// StaticTerminate of every loaded library in path order, then an empty registry.
void UnloadPluginLibraries();

// The library's exit handler (which ends in UnloadPluginLibraries). Every
// successful load registers it again with atexit, so that at exit it runs
// before the static destructors of the libraries loaded so far; the handler
// does its work once.
void SetPluginExitHandler(void (*handler)());

// The log function handed to every plugin: DEBUG records are dropped, others
// are written at their severity.
void ForwardPluginLog(int32_t severity, const char* text);

// The first member that a table lacks for its version ("version" for version
// 0, the first member its size does not cover, or a null entry or text the
// host needs), or null for a usable table.
const char* MissingPluginMember(const PluginFunctionTable& table);

// The version that gates the members: 8 for any version above.
inline uint8_t GateVersion(const PluginFunctionTable& table) { return table.version > 8 ? 8 : table.version; }

// True when the table's size covers the member that ends at offset end.
inline bool TableCovers(const PluginFunctionTable& table, size_t end) { return table.size >= end; }

// The version's member when the table covers it, else null.
#define BRELVOX_PLUGIN_ENTRY(table, member)                                                              \
  (::brelvox::plugins::TableCovers((table), offsetof(PluginFunctionTable, member) + sizeof((table).member)) \
       ? (table).member                                                                                  \
       : nullptr)

}  // namespace brelvox::plugins
