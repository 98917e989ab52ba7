// What the server knows of its processing side, shared by every handler:
// the instance's information and the options of its vars XML, published as
// one immutable record that each connect replaces whole.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "web/server/process_options.h"

namespace brelvox::web {

class JsonManager;

// The "_info" answer; members the answer lacks keep these defaults.
struct ProcessInfo {
  std::string product;
  std::string version;
  std::string title;
  std::string default_name;
  std::string preset_extension;
  bool use_presets = true;
  bool use_undoredo = true;
  bool devmode = false;
  std::vector<std::string> modules{""};
  std::map<std::string, ProcessInfo> module_infos;
};

struct ProcessRecord {
  ProcessInfo info;
  ProcessXmlOptions options;
};

class GlobalData {
 public:
  GlobalData(std::string version = {}, std::string project = {});

  // The option "_#${SOFTWARE_VERSION}" and "_#${SOFTWARE_PROJECT}".
  const std::string& WebServerVersion() const { return version_; }
  const std::string& WebServerProject() const { return project_; }

  // The record of the last good read (the defaults before one); never null,
  // never changed after it is published.
  std::shared_ptr<const ProcessRecord> Process() const;
  void Publish(std::shared_ptr<const ProcessRecord> record);
  // The module names of "_modules_".
  std::vector<std::string> Modules() const { return Process()->info.modules; }

 private:
  std::string version_;
  std::string project_;
  mutable std::mutex mx_;
  std::shared_ptr<const ProcessRecord> record_;
};

// The defaults sent with "_info", and the answer read over them.
std::string InfoRequest();
// False when the answer has no "_info" object.
bool ReadInfoAnswer(const std::string& answer, ProcessInfo& info);

// Reads "_info" and the vars XML's options and publishes them as one new
// record; the error (logged at ERROR), "" on success.
std::string LoadProcessInfo(JsonManager& manager, GlobalData& global, const std::string& log_header);

}  // namespace brelvox::web
