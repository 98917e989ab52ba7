// A loadable module holding its own copy of GetLibraryModulePath: where it
// says the module lies, wherever the test puts the file.
#include <string>

#include "core/module_path.h"

extern "C" __attribute__((visibility("default"))) const char* ModulePathProbe() {
  static const std::string path = brelvox::GetLibraryModulePath().string();
  return path.c_str();
}
