// Field tables of the preset descriptions.
#pragma once

#include "core/preset_info.h"
#include "params/json_record.h"

namespace brelvox {

template <>
struct JsonFields<FactoryPresetInfo> {
  static constexpr auto kList =
      FieldList(Field("name", &FactoryPresetInfo::name), Field("displayname", &FactoryPresetInfo::displayname),
                Field("library", &FactoryPresetInfo::library), Field("tags", &FactoryPresetInfo::tags));
};

}  // namespace brelvox
