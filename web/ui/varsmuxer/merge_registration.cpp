// Hands the description merge's C functions to the plugin host, which sits
// below this layer.
#include "plugins/description_merge.h"
#include "web/ui/varsmuxer/varsmuxer.h"

namespace brelvox::vars {
namespace {

const DescriptionMergeFunctions kMerge{MuxVarsCreate,   MuxVarsAdd,      MuxVarsError,    MuxVarsGet,
                                       MuxVarsDelete,   MuxConfigNew,    MuxConfigDelete, MuxConfigSetPos,
                                       MuxConfigAddOption};

}  // namespace
}  // namespace brelvox::vars

// Named so that programs linking the library's objects statically pull this
// object in.
extern "C" const bool brelvox_description_merge_registered = [] {
  brelvox::SetDescriptionMerge(&brelvox::vars::kMerge);
  return true;
}();
