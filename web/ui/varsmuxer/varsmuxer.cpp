#include "web/ui/varsmuxer/varsmuxer.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "web/server/web_log.h"
#include "web/ui/vars/xml.h"

namespace brelvox::varsmuxer {
namespace {

struct MuxVarsHolder {
  vars::Process process;
  std::optional<std::string> err;
  std::optional<std::string> output;
};

using Entry = std::variant<std::shared_ptr<MuxVarsHolder>, std::shared_ptr<vars::MergeConfig>>;

// Both kinds of handle, issued from one counter.
class HandleTable {
 public:
  uintptr_t Add(Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uintptr_t handle = next_++;
    entries_.emplace(handle, std::move(entry));
    return handle;
  }

  template <typename T>
  std::shared_ptr<T> Find(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return nullptr;
    const std::shared_ptr<T>* found = std::get_if<std::shared_ptr<T>>(&it->second);
    return found ? *found : nullptr;
  }

  // Takes the entry out of the table when it is of that kind.
  template <typename T>
  bool Remove(uintptr_t handle) {
    Entry removed;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || !std::holds_alternative<std::shared_ptr<T>>(it->second)) return false;
    removed = std::move(it->second);  // released after the lock
    entries_.erase(it);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uintptr_t, Entry> entries_;
  uint64_t next_ = 1;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives to the end of the process
  return *table;
}

void InvalidHandle(const char* function) { web::WebLog(kError, "%s with invalid handle", function); }

template <typename T>
std::shared_ptr<T> Lookup(uintptr_t handle, const char* function) {
  std::shared_ptr<T> found = Table().Find<T>(handle);
  if (!found) InvalidHandle(function);
  return found;
}

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace
}  // namespace brelvox::varsmuxer

using namespace brelvox;
using varsmuxer::Lookup;
using varsmuxer::MuxVarsHolder;
using varsmuxer::Table;

extern "C" {

uintptr_t MuxVarsCreate(const char* xml) {
  auto holder = std::make_shared<MuxVarsHolder>();
  try {
    holder->process = vars::ReadProcess(varsmuxer::Text(xml));
  } catch (const std::exception& e) {
    web::WebLog(kError, "MuxVarsCreate: XML error %v", e);
    return 0;
  }
  try {
    holder->process.Initialize("");
  } catch (const std::exception& e) {
    web::WebLog(kError, "MuxVarsCreate: Initialize error %v", e);
    return 0;
  }
  return Table().Add(std::move(holder));
}

int32_t MuxVarsAdd(uintptr_t handle, const char* name, const char* xml, uintptr_t config) {
  std::shared_ptr<MuxVarsHolder> holder = Lookup<MuxVarsHolder>(handle, "MuxVarsAdd");
  if (!holder) return -1;
  holder->err.reset();
  try {
    vars::Process source = vars::ReadProcess(varsmuxer::Text(xml));
    source.Initialize(varsmuxer::Text(name));
    std::shared_ptr<vars::MergeConfig> found = Lookup<vars::MergeConfig>(config, "MuxVarsAdd");
    if (!found) throw vars::VarsError("MuxVarsAdd with invalid handle");
    const vars::MergeConfig copy = *found;
    holder->process.MergePosition(source, copy);
  } catch (const std::exception& e) {
    holder->err = e.what();
    return -1;
  }
  return 0;
}

const char* MuxVarsError(uintptr_t handle) {
  std::shared_ptr<MuxVarsHolder> holder = Lookup<MuxVarsHolder>(handle, "MuxVarsError");
  return holder && holder->err ? holder->err->c_str() : nullptr;
}

const char* MuxVarsGet(uintptr_t handle) {
  std::shared_ptr<MuxVarsHolder> holder = Lookup<MuxVarsHolder>(handle, "MuxVarsGet");
  if (!holder) return nullptr;
  std::string text;
  try {
    text = vars::MarshalXML(holder->process);
  } catch (const std::exception&) {
    text.clear();
  }
  holder->output = std::move(text);
  return holder->output->c_str();
}

void MuxVarsDelete(uintptr_t handle) {
  if (!Table().Remove<MuxVarsHolder>(handle)) varsmuxer::InvalidHandle("MuxVarsDelete");
}

uintptr_t MuxConfigNew(void) { return Table().Add(std::make_shared<vars::MergeConfig>()); }

void MuxConfigDelete(uintptr_t config) {
  if (!Table().Remove<vars::MergeConfig>(config)) varsmuxer::InvalidHandle("MuxConfigDelete");
}

void MuxConfigSetPos(uintptr_t config, int32_t pos) {
  if (std::shared_ptr<vars::MergeConfig> c = Lookup<vars::MergeConfig>(config, "MuxConfigSetPos")) c->Pos = pos;
}

void MuxConfigAddOption(uintptr_t config, const char* name, const char* value) {
  std::shared_ptr<vars::MergeConfig> c = Lookup<vars::MergeConfig>(config, "MuxConfigAddOption");
  if (!c) return;
  const std::string option = varsmuxer::Text(name), text = varsmuxer::Text(value);
  if (option == "Flavor") {
    c->Flavor = text;
  } else if (option == "WorkOnly") {
    c->NoPresetBar = c->NoStatusBar = c->NoVuTable = c->NoChannelBar = c->NoOptions = true;
  } else if (option == "NoOptions") {
    c->NoOptions = true;
  } else if (option == "NoVuTable") {
    c->NoVuTable = true;
  } else if (option == "TitlePrefix") {
    c->TitlePrefix = text;
  } else if (option == "TitleSuffix") {
    c->TitleSuffix = text;
  } else if (option == "WorkspaceID") {
    c->WorkspaceID = text;
  } else if (option == "NoPresetBar") {
    c->NoPresetBar = true;
  } else if (option == "NoStatusBar") {
    c->NoStatusBar = true;
  } else if (option == "NoChannelBar") {
    c->NoChannelBar = true;
  } else {
    web::WebLog(kWarn, "Unexpected Merge Config option '%s'", option);
  }
}

}  // extern "C"
