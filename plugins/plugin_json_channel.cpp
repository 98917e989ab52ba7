#include "plugins/plugin_json_channel.h"

#include <utility>

#include "plugins/plugin.h"

namespace brelvox {

PluginJsonChannel::PluginJsonChannel(std::shared_ptr<CPlugin> plugin) : plugin_(std::move(plugin)) {
  name = plugin_->Name();
}

PluginJsonChannel::~PluginJsonChannel() { Close(); }

void PluginJsonChannel::Close() {
  if (void* handle = std::exchange(handle_, nullptr)) plugin_->CloseJsonHandle(handle);
}

std::string PluginJsonChannel::Exchange(std::string_view request) {
  if (!handle_) handle_ = plugin_->OpenJsonHandle();
  return plugin_->ProcessJsonText(handle_, std::string(request));
}

}  // namespace brelvox
