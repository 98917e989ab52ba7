// Auxiliary output entry points.
#include <cstdlib>
#include <memory>
#include <new>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "capi/text_copy.h"

using namespace brelvox;
using capi::OnInstance;

namespace {

// Lists an instance's auxiliary outputs for the host, activates one by id and reports its delay.
// The list is made of separate C heap blocks: the pointer array, one record per output and two
// texts per record. The release function frees them all, and also serves as the clean-up for a
// list that is only partly built. The audio buffer in a record stays the instance's and is not
// freed.
void FreeInfo(brelvoxa_aux_output_info* info) {
  if (!info) return;
  std::free(const_cast<char*>(info->id));
  std::free(const_cast<char*>(info->name));
  std::free(info);
}

}  // namespace

extern "C" {

BRELVOXA_API void brelvoxa_FreeAuxiliaryAudioInfos(brelvoxa_aux_output_info** infos) {
  // Null is accepted because an instance without auxiliary outputs yields a null list.
  if (!infos) return;
  for (brelvoxa_aux_output_info** info = infos; *info; ++info) FreeInfo(*info);
  std::free(infos);
}

BRELVOXA_API brelvoxa_aux_output_info** brelvoxa_GetAuxiliaryAudioOutputInfos(brelvoxa_instance* handle) {
  using List = brelvoxa_aux_output_info**;
  return OnInstance(
      "brelvoxa_GetAuxiliaryAudioOutputInfos", Via::kDefault, handle, List{nullptr}, List{nullptr},
      [](CInstance& instance) -> List {
        const std::vector<AuxiliaryOutput>& outputs = instance.Processing().AuxiliaryOutputs();
        if (outputs.empty()) return nullptr;
        // The extra zeroed slot ends the list at every stage of building. With 3 outputs there are
        // 4 slots, and if the second record cannot be allocated, the deleter frees the first and
        // stops at the null after it.
        std::unique_ptr<brelvoxa_aux_output_info*[], void (*)(brelvoxa_aux_output_info**)> list(
            static_cast<List>(std::calloc(outputs.size() + 1, sizeof(brelvoxa_aux_output_info*))),
            &brelvoxa_FreeAuxiliaryAudioInfos);
        if (!list) throw std::bad_alloc();
        for (size_t i = 0; i < outputs.size(); ++i) {
          auto* info = static_cast<brelvoxa_aux_output_info*>(std::calloc(1, sizeof(brelvoxa_aux_output_info)));
          if (!info) throw std::bad_alloc();
          // Stored before the texts are copied, so an exception from CopyText still frees this
          // record; its unset text pointers are null, which free ignores.
          list[i] = info;
          info->id = capi::CopyText(outputs[i].name);
          info->name = capi::CopyText(outputs[i].description);
          info->sample_rate = outputs[i].sampleRate;
          info->channels = outputs[i].channels;
          info->buffer = outputs[i].buffer;
        }
        // Ownership passes to the caller here, so the deleter no longer runs.
        return list.release();
      },
      /*silent=*/true);
}

BRELVOXA_API int32_t brelvoxa_ActivateAuxiliaryAudioID(brelvoxa_instance* handle, const char* id) {
  constexpr const char* kName = "brelvoxa_ActivateAuxiliaryAudioID";
  // A null id fails without a log line, while a null handle goes on to OnInstance.
  if (handle && !id) return -1;
  return OnInstance(kName, Via::kDefault, handle, int32_t{-1}, int32_t{-1}, [&](CInstance& instance) {
    CProcessingInstance& processing = instance.Processing();
    // A refused activation returns before the settings pass, so the running settings are not
    // applied again for nothing.
    if (!processing.ActivateAuxiliaryOutput(id, true)) return 1;
    // The chain binds its outputs in the complete settings pass.
    processing.ApplyAllSettings();
    return 0;
  });
}

BRELVOXA_API int32_t brelvoxa_GetAuxiliaryAudioEstimatedDelay(brelvoxa_instance* handle, const char* id) {
  return OnInstance("brelvoxa_GetAuxiliaryAudioEstimatedDelay", Via::kDefault, handle, int32_t{0}, int32_t{0},
                    [&](CInstance& instance) { return capi::DelayFrames(instance, id ? id : ""); });
}

}  // extern "C"
