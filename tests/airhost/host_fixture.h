// Instances and buffers for the airhost tests, made through the C interface.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capi/brelvoxa.h"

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
class AlignedFloats {
 public:
  explicit AlignedFloats(size_t count)
      : size_(count), data_(static_cast<float*>(std::aligned_alloc(64, (count * sizeof(float) + 63) / 64 * 64 + 64))) {
    std::memset(data_, 0, (count * sizeof(float) + 63) / 64 * 64 + 64);
  }
  ~AlignedFloats() { std::free(data_); }
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;
  float* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  float* data_;
};

}  // namespace airhost::test
