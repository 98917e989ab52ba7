#include "core/module_path.h"

#include <dlfcn.h>

#include <cstdlib>

namespace brelvox {

std::filesystem::path GetLibraryModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&GetLibraryModulePath), &info) == 0 || !info.dli_fname || !*info.dli_fname)
    return {};
  // realpath allocates a buffer of the path's own length: no cut at any size.
  char* resolved = realpath(info.dli_fname, nullptr);
  if (!resolved) return {};
  std::filesystem::path path(resolved);
  std::free(resolved);
  return path;
}

}  // namespace brelvox
