/*
 * Copies the library's flat, null-ended text array into pairs of strings; the local guard gives
 * the array back on every way out, also when an allocation throws.
 */
#include "hosts/airhost/metadata_list.h"

namespace airhost {

std::vector<TextPair> ListSupportedMetadata(brelvoxa_instance* instance) {
  std::vector<TextPair> result;
  char** list = brelvoxa_GetMetadataInfos(instance);
  if (!list) return result;
  struct GiveBack {
    brelvoxa_instance* instance;
    char** list;
    ~GiveBack() { brelvoxa_FreeMetadataInfos(instance, list); }
  } giveBack{instance, list};
  for (char** entry = list; entry[0] && entry[1]; entry += 2) result.emplace_back(entry[0], entry[1]);
  return result;
}

}  // namespace airhost
