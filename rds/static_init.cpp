#include "rds/static_init.h"

#include <mutex>

#include "rds/group_sequence.h"
#include "rds/rds_charset.h"
#include "rds/rds_country.h"
#include "rds/text/field_registry.h"

namespace brelvox {

namespace {

constexpr StaticInitStep kSteps[] = {
    {"FillMetadataFieldRegistry", [] { return CMetadataFieldRegistry::Build(); }},
    {"FillRdsGroupKindMap", FillRdsGroupKindMap},
    {"BuildRdsCountryIndex", BuildRdsCountryIndex},
    {"BuildEbuReverseMap", BuildEbuReverseMap},
};

}  // namespace

std::span<const StaticInitStep> RdsStaticInitSteps() { return kSteps; }

bool StaticInitializeRdsTables() {
  static std::once_flag once;
  static bool result = false;
  std::call_once(once, [] {
    result = true;
    for (const StaticInitStep& step : kSteps)
      if (!(result = step.run())) break;
  });
  return result;
}

}  // namespace brelvox
