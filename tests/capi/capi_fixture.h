// Instances made through the C interface for the tests: an owning handle
// released with brelvoxa_ExitProcess, and the option map it is made from.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brelvoxa.h"

namespace brelvox::test {

struct ExitProcessDeleter {
  void operator()(brelvoxa_instance* instance) const { brelvoxa_ExitProcess(instance); }
};
using InstanceHandle = std::unique_ptr<brelvoxa_instance, ExitProcessDeleter>;

struct ParametersDeleter {
  void operator()(brelvoxa_parameters* parameters) const { brelvoxa_FreeParameters(parameters); }
};
using ParametersHandle = std::unique_ptr<brelvoxa_parameters, ParametersDeleter>;

inline ParametersHandle MakeParameters(const std::vector<std::pair<std::string, std::string>>& options = {}) {
  ParametersHandle parameters(brelvoxa_NewParameters());
  for (const auto& [key, value] : options) brelvoxa_SetParameter(parameters.get(), key.c_str(), value.c_str());
  return parameters;
}

// An instance on volatile memory with the given chunk size and options.
inline InstanceHandle MakeInstance(int32_t frames = 64,
                                   const std::vector<std::pair<std::string, std::string>>& options = {}) {
  ParametersHandle parameters = MakeParameters(options);
  return InstanceHandle(brelvoxa_InitProcess3(nullptr, parameters.get(), frames));
}

}  // namespace brelvox::test
