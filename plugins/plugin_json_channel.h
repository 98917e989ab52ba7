// The JSON channel to one plugin: a PluginClientContext over the plugin's
// JSON entries. Its JSON handle is opened by the first exchange and closed
// once when the channel goes (not at all when it never exchanged, nor after
// the plugin instance is gone, which takes its handles with it).
//
// Threads: the update thread, or the creating thread before the loop runs;
// one thread at a time, no lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/plugin_json.h"

namespace brelvox {

class CPlugin;

class PluginJsonChannel final : public PluginClientContext {
 public:
  // plugin may be a non-owning reference (the plugin's own channel).
  explicit PluginJsonChannel(std::shared_ptr<CPlugin> plugin);
  ~PluginJsonChannel() override;
  PluginJsonChannel(const PluginJsonChannel&) = delete;
  PluginJsonChannel& operator=(const PluginJsonChannel&) = delete;

  // The plugin's answer, empty when it gives none. Throws
  // PluginExchangeError when the plugin's entry threw.
  std::string Exchange(std::string_view request) override;
  // Closes the handle now (the plugin instance is about to go).
  void Close();

 private:
  std::shared_ptr<CPlugin> plugin_;
  void* handle_ = nullptr;
};

}  // namespace brelvox
