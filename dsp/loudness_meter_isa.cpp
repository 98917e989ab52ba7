/*
 * Binds the shared measuring code to the meter's own settings and record. A step feeds
 * LoudnessAccumulate, which calls back into LoudnessBlockUpdate whenever 9600 frames are complete;
 * the table also offers that update by itself.
 */
#include "dsp/loudness_meter.h"

#include <algorithm>

#include "dsp/loudness_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

void LoudnessBlockUpdate(LoudnessMeterState& state, const LoudnessMeterSettings& settings,
                         LoudnessMeterRecord& record) {
  // The rings hold 1200 entries; a window beyond them would read outside.
  LoudnessSubBlockClose(state, std::clamp(settings.longTermBlocks, 0, kLoudnessRingEntries), settings.historyUnit,
                        record);
}

// A block may straddle a sub-block boundary: with 40 frames of room left, its first 40 complete
// the sub-block and the rest open the next.
template <int N>
void LoudnessMeterStep(const StereoBlock<N>& block, const StereoBlock192<N>& peakBlock, LoudnessMeterState& state,
                       const LoudnessMeterSettings& settings, LoudnessMeterRecord& record) {
  LoudnessAccumulate<N>(block, peakBlock, state, settings.kWeightingFloat,
                        [&] { LoudnessBlockUpdate(state, settings, record); });
}

template <int N>
constexpr LoudnessMeterKernels<N> MakeLoudnessMeterKernels() {
  return {&LoudnessMeterStep<N>};
}

}  // namespace

constinit const LoudnessMeterKernelTable kLoudnessMeterKernels{BRELVOX_PER_CHUNK_SIZE(MakeLoudnessMeterKernels),
                                                               &LoudnessBlockUpdate};

}  // namespace brelvox::BRELVOX_ISA_NS
