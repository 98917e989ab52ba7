// The stored outputs of the fixed filter designs (see stored_filter_tables.cpp).
#pragma once

#include "dsp/encoder_filters.h"
#include "dsp/hilbert_design.h"

namespace brelvox {

extern const HilbertTaps301 kStoredHilbertTaps301;
extern const OutputLowpassTaps111 kStoredOutputLowpassTaps111;
extern const Fir203Coefficients kStoredClipperLowpass[kClipperLowpassCount];

}  // namespace brelvox
