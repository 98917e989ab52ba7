// RadioText Plus: the tag groups of RadioText (RT+) and enhanced RadioText
// (eRT+), and the text of a received tag group for the group log.
#pragma once

#include <cstdint>

#include "core/fixed_text.h"
#include "rds/group_encoder.h"

namespace brelvox {

// The next RT+ (kind 33, 13A) or eRT+ (kind 37, 11A) tag group, from the
// field spans of the text being sent. Invalid while RT+ is off or the
// application has no group type. A tag goes out only when its start fits 6
// bits and its length marker fits 6 bits in slot 1 or 5 bits in slot 2; item
// toggle is the A/B flag of the tagged text, item running is set while the
// queue holds a tag.
RdsGroupOption RdsBuildRtPlusGroup(RdsEncoderState& state, const RdsEncoderSettings& settings,
                                   RdsEncoderStatus& status);
RdsGroupOption RdsBuildErtPlusGroup(RdsEncoderState& state, const RdsEncoderSettings& settings,
                                    RdsEncoderStatus& status);

// Appends " (TGL)" / " (RUN)" for the item toggle and running bits, then the
// tags: " TAG #<type>[<start>:<length marker>]", or " NO ITEM".
void RtPlusTagText(FixedText& out, uint16_t b, uint16_t c, uint16_t d);

}  // namespace brelvox
