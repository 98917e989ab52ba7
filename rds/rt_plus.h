// RadioText Plus: the tag groups of RadioText (RT+) and enhanced RadioText
// (eRT+), and the text of a received tag group for the group log.
#pragma once

#include <cstdint>

#include "core/fixed_text.h"

namespace brelvox {

// Appends " (TGL)" / " (RUN)" for the item toggle and running bits, then the
// tags: " TAG #<type>[<start>:<length marker>]", or " NO ITEM".
void RtPlusTagText(FixedText& out, uint16_t b, uint16_t c, uint16_t d);

}  // namespace brelvox
