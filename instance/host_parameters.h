// The option map handed to the host: the store followed by what the host
// attaches before an instance is created.
#pragma once

#include <memory>

#include "core/brelvoxa_types.h"
#include "core/options.h"

namespace brelvox {

class CPreset_Provider_Custom;

struct CHostParameters {
  CParameters options;
  std::shared_ptr<CPreset_Provider_Custom> presetProvider;
  const brelvoxa_tracing_provider* tracingProvider = nullptr;
  brelvoxa_activity_id tracingActivity{};
};

inline CHostParameters* FromHandle(brelvoxa_parameters* handle) { return reinterpret_cast<CHostParameters*>(handle); }
inline brelvoxa_parameters* ToHandle(CHostParameters* parameters) {
  return reinterpret_cast<brelvoxa_parameters*>(parameters);
}

}  // namespace brelvox
