/*
 * Hands the limiter, clipper and MPX parameters to the clip section's own settings operation.
 */
#include "chain/settings/low_power_clip_settings.h"

namespace brelvox {

void ApplyLowPowerClipSettings(ClipperSettingsRecord& record, const ParamTree& tree) {
  BandLimitedClipperSettings(record, tree.limiter, tree.clipper, tree.mpx);
}

}  // namespace brelvox
