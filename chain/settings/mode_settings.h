// The first step of every settings pass: which blocks the preset mode offers
// (published on the owner), the `setup` status block that tells clients
// which blocks, meters and stereo-link controls to show, the display
// switches of the live record that name an unavailable block (cleared), the
// output routing and the view selection.
#pragma once

#include "chain/settings/io_settings.h"
#include "chain/settings/settings_link.h"

namespace brelvox {

// dmpxBound: the "DMPX" auxiliary output is bound. Returns the blocks the
// body runs by the mode.
ModeBlocks ApplyModeSettings(const StageSettingsLink& link, bool dmpxBound, OutputRouting& routing);

}  // namespace brelvox
