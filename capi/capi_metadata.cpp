// Metadata entry points.
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "capi/text_copy.h"

using namespace brelvox;
using capi::LogCheckFailure;
using capi::OnInstance;
using capi::Via;

extern "C" {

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
    std::unordered_map<std::string, std::optional<std::string>> entries;
    for (const char* const* pair = pairs; pair[0] != nullptr; pair += 2)
      entries.emplace(pair[0], pair[1] ? std::optional<std::string>(pair[1]) : std::nullopt);
    instance.Processing().SetMetadataMulti(entries);
  });
}

BRELVOXA_API char** brelvoxa_GetMetadataInfos(brelvoxa_instance* handle) {
  return OnInstance(
      "brelvoxa_GetMetadataInfos", Via::kDefault, handle, static_cast<char**>(nullptr), static_cast<char**>(nullptr),
      [](CInstance& instance) -> char** {
        const auto infos = instance.Processing().CollectMetadataInfos();
        if (infos.empty()) return nullptr;
        capi::TextList list(2 * infos.size());
        for (const auto& [name, description] : infos) {
          list.Add(name);
          list.Add(description);
        }
        return list.Release();
      },
      /*silent=*/true);
}

BRELVOXA_API void brelvoxa_FreeMetadataInfos(brelvoxa_instance* /*instance*/, char** infos) {
  capi::FreeTextList(infos);
}

}  // extern "C"
