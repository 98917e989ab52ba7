// Helpers of the plugin taps: the non-finite check of a plugin's block and
// the rate limit of the lines the audio thread writes about a bypassed plugin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/delay_fraction.h"

namespace brelvox {

// True when the float sum of the samples, in order and rounded to float after
// every addition, is finite (no NaN, no magnitude above the largest float).
bool PluginBlockFinite(const float* samples, size_t count);

// The first line is written, then at most one an hour (an hour plus 999 999
// ns), each telling how many were suppressed since the one before.
struct HourlyLineState {
  int64_t lastTime = 0;  // monotonic ns of the last line, 0: never
  uint32_t logged = 0;
  uint32_t suppressed = 0;
  uint32_t shown = 0;
};

// sum + d, exact, reduced; 64-bit intermediates (0/1 is no delay).
DelayFraction AddPluginDelay(const DelayFraction& sum, const DelayFraction& d);

// Whether a line is written now; shown receives the count it tells.
bool AdmitHourlyLine(HourlyLineState& state, int64_t now, uint32_t& shown);

}  // namespace brelvox
