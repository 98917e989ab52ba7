// The metadata fields an instance understands, as (first, second) text pairs.
#pragma once

#include <vector>

#include "capi/brelvoxa.h"
#include "hosts/airhost/host_options.h"

namespace airhost {

// Pairs of consecutive texts of the library's list, in order; a last text
// without a partner is dropped. Empty for a null list.
std::vector<TextPair> ListSupportedMetadata(brelvoxa_instance* instance);

}  // namespace airhost
