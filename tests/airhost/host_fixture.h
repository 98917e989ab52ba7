// Instances and buffers for the airhost tests, made through the C interface.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capi/brelvoxa.h"
#include "core/aligned.h"

namespace airhost::test {

struct ExitProcessDeleter {
  void operator()(brelvoxa_instance* instance) const { brelvoxa_ExitProcess(instance); }
};
using InstanceHandle = std::unique_ptr<brelvoxa_instance, ExitProcessDeleter>;

// An instance on volatile memory without an update loop.
inline InstanceHandle MakeInstance(int32_t frames,
                                   const std::vector<std::pair<std::string, std::string>>& options = {}) {
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  for (const auto& [key, value] : options) brelvoxa_SetParameter(parameters, key.c_str(), value.c_str());
  InstanceHandle instance(brelvoxa_InitProcess3(nullptr, parameters, frames));
  brelvoxa_FreeParameters(parameters);
  return instance;
}

// Zeroed floats on a 64-byte boundary, as the C interface asks for.
using brelvox::AlignedFloats;

}  // namespace airhost::test
