#include "rds/static_init.h"

#include <mutex>

#include "metadata/field_registry.h"
#include "rds/group_sequence.h"
#include "rds/rds_charset.h"
#include "rds/rds_country.h"

namespace brelvox {

bool StaticInitializeRdsTables() {
  static std::once_flag once;
  static bool result = false;
  std::call_once(once, [] {
    result = CMetadataFieldRegistry::Build() && FillRdsGroupKindMap() && BuildRdsCountryIndex() &&
             BuildEbuReverseMap();
  });
  return result;
}

}  // namespace brelvox
