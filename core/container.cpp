#include "core/container.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace brelvox {

namespace {

bool EntryExists(const std::string& path) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

const bool g_runningInContainer = DetectRunningInContainer();

}  // namespace

bool DetectRunningInContainer(const char* root) {
  if (std::getenv("KUBERNETES_SERVICE_HOST")) return true;
  std::string prefix = root ? root : "";
  return EntryExists(prefix + "/.dockerenv") || EntryExists(prefix + "/run/.containerenv");
}

bool RunningInContainer() { return g_runningInContainer; }

}  // namespace brelvox
