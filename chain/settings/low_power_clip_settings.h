// Settings of the Low Power clip section: band edge, ceiling, gain ahead of
// the clamp and the three residue passes (the section's own settings
// operation, dsp/final_clipper.h), and the HF limiter it runs.
#pragma once

#include "dsp/final_clipper.h"
#include "params/param_tree.h"

namespace brelvox {

// The clipper's record; its ceiling and drive follow the same split of the
// limiter drive as the limiter settings.
void ApplyLowPowerClipSettings(ClipperSettingsRecord& record, const ParamTree& tree);

}  // namespace brelvox
