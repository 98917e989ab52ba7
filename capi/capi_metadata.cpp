// Metadata entry points.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "capi/text_copy.h"

using namespace brelvox;
using capi::OnInstance;

extern "C" {

// Passes metadata from the host to the processing part of an instance and lists the known
// variables back. Single values and lists go in through separate calls, and a null value for a
// single name takes its own path through SetMetadataValue. The listing is a flat text array that
// the host must return to brelvoxa_FreeMetadataInfos.
BRELVOXA_API void brelvoxa_SetMetadata(brelvoxa_instance* handle, const char* name, const char* value) {
  constexpr const char* kName = "brelvoxa_SetMetadata";
  if (!handle || !name) return LogCheckFailure(Via::kDefault, kName, " without valid instance or key");
  OnInstance(kName, Via::kDefault, handle, [&](CInstance& instance) {
    if (value)
      instance.Processing().ParseMetadataKey(name, value);
    else
      instance.Processing().SetMetadataValue(name);
  });
}

BRELVOXA_API void brelvoxa_SetMetadataMulti(brelvoxa_instance* handle, const char* const* pairs) {
  constexpr const char* kName = "brelvoxa_SetMetadataMulti";
  if (!handle || !pairs) return LogCheckFailure(Via::kDefault, kName, " without valid instance or list");
  OnInstance(kName, Via::kDefault, handle, [&](CInstance& instance) {
    MetadataValueMap values;
    // Names and values alternate and a null name ends the list. try_emplace keeps the first of
    // equal names: a, 1, a, 2, null stores 1 for a.
    for (const char* const* pair = pairs; pair[0] != nullptr; pair += 2) values.try_emplace(pair[0], pair[1]);
    instance.Processing().SetMetadataMulti(values);
  });
}

BRELVOXA_API char** brelvoxa_GetMetadataInfos(brelvoxa_instance* handle) {
  return OnInstance(
      "brelvoxa_GetMetadataInfos", Via::kDefault, handle, static_cast<char**>(nullptr), static_cast<char**>(nullptr),
      [](CInstance& instance) -> char** {
        const auto infos = instance.Processing().CollectMetadataInfos();
        if (infos.empty()) return nullptr;
        // Two entries per variable, name then description: 3 variables fill 6 entries, with the
        // names at 0, 2 and 4.
        capi::TextList list(2 * infos.size());
        for (const MetadataVariableInfo& info : infos) {
          list.Add(info.name);
          list.Add(info.description);
        }
        return list.Release();
      },
      /*silent=*/true);
}

BRELVOXA_API void brelvoxa_FreeMetadataInfos(brelvoxa_instance* /*instance*/, char** infos) {
  capi::FreeTextList(infos);
}

}  // extern "C"
